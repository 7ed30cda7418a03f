#!/usr/bin/env bash
# Configures ./build and builds the program and the sandbox, all the tour needs.
# With --all it builds everything else too: the tests, the fuzz replays and the benchmarks.
#
# Usage: scripts/build.sh [--all]
set -euo pipefail
cd "$(dirname "$0")/.."
targets=(--target zorv-manager-cli zorv-manager-sandbox)
case ${1:-} in
  --all) targets=() ;;
  '') ;;
  *)
    echo "usage: scripts/build.sh [--all]" >&2
    exit 2
    ;;
esac
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build "${targets[@]}"
