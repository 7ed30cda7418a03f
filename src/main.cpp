#include <cstdio>

#include "buildinfo/buildinfo.h"

int main() {
  std::printf("Current manager CLI version: %s\n", buildinfo::kVersion);
  return 0;
}
