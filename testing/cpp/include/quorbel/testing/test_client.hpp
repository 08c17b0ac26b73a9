// Clients installed as the installer does: copied, signed with the test
// binary's signing root and given the product's client group, set-group-id.
// For the suites that link quorbel_platform_testing.
#pragma once

#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <string>

#include "quorbel/platform/testing/code_signing.hpp"

namespace quorbel::testing {

// The signing root of every program one test binary installs.
inline platform::testing::TestSigning& test_signing() {
  static platform::testing::TestSigning shared;
  return shared;
}

struct ClientInstall {
  // The group the file gets with the set-group-id bit; none leaves both out.
  const char* client_group = nullptr;
  // Zero bytes appended before signing.
  std::size_t padding = 0;
};

inline void install_signed(const std::filesystem::path& from, const std::filesystem::path& to,
                           const ClientInstall& how = {}) {
  std::filesystem::copy_file(from, to);
  if (how.padding > 0)
    std::ofstream(to, std::ios::binary | std::ios::app) << std::string(how.padding, '\0');
  ASSERT_TRUE(
      platform::testing::sign_file(to, test_signing().signer, test_signing().root.cert_pem));
  if (how.client_group == nullptr)
    return;
  const group* client_group = ::getgrnam(how.client_group);
  ASSERT_NE(client_group, nullptr) << "the group " << how.client_group << " is missing";
  // chown first: it clears the set-group-id bit.
  ASSERT_EQ(::chown(to.c_str(), static_cast<uid_t>(-1), client_group->gr_gid), 0);
  ASSERT_EQ(::chmod(to.c_str(), 02755), 0);
}

}  // namespace quorbel::testing
