#pragma once

// What the token file holds after a save against a fake manager.

#include <string>

#include "fake_manager.h"

namespace e2e {

// The token file a save writes for the pair `access`/`refresh` issued by `manager`.
inline std::string savedTokens(const FakeManager& manager, const std::string& access,
                               const std::string& refresh) {
  return R"({"access_token":")" + access + R"(","refresh_token":")" + refresh + R"(","manager":")" +
         manager.address() + R"("})";
}

}  // namespace e2e
