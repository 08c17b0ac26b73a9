/*
 * Each case builds a class/tpm folder under a fresh temporary root, reads it through
 * make_sysfs_tpm_presence and compares device_info with either a version or an error status. The
 * table runs from absent and misnamed entries, through the version file and what older kernels
 * offer instead, to several devices and a version that is no number.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <string>

#include "quorbel/platform/key_storage.hpp"
#include "quorbel/testing/temp_folder.hpp"

namespace quorbel::platform {
namespace {

namespace fs = std::filesystem;

struct PresenceCase {
  const char* what;
  // Files under the class folder and their contents ("/" alone: a folder).
  std::map<std::string, std::string> files;
  std::uint32_t version;    // when found
  KeyStorageStatus status;  // when not (kStatusSuccess otherwise)
};

TEST(TpmPresence, ReadsTheFirstTpmsMajorVersion) {
  // In the case of tpm10 and tpm2 the numbers must be compared as numbers: 2 comes before 10 and
  // gives TPM 2.0, while sorting the names as text would put tpm10 first and give TPM 1.2.
  const std::vector<PresenceCase> cases = {
      {"no class folder", {}, 0, kTbsETpmNotFound},
      {"empty class folder", {{"", "/"}}, 0, kTbsETpmNotFound},
      {"only other entries", {{"tpmrm0", "/"}, {"tpm", "/"}, {"tpmx", "/"}}, 0, kTbsETpmNotFound},
      {"TPM 2.0", {{"tpm0/tpm_version_major", "2\n"}}, kTpmVersion20, kStatusSuccess},
      {"TPM 1.2", {{"tpm0/tpm_version_major", "1\n"}}, kTpmVersion12, kStatusSuccess},
      {"older kernel, TPM 1.2",
       {{"tpm0/caps", "TCG version: 1.2\n"}},
       kTpmVersion12,
       kStatusSuccess},
      {"older kernel, TPM 1.2 device caps",
       {{"tpm0/device/caps", "TCG version: 1.2\n"}},
       kTpmVersion12,
       kStatusSuccess},
      {"older kernel, TPM 2.0", {{"tpm0/dev", "10:224\n"}}, kTpmVersion20, kStatusSuccess},
      {"the lowest number counts",
       {{"tpm10/tpm_version_major", "1\n"}, {"tpm2/tpm_version_major", "2\n"}},
       kTpmVersion20,
       kStatusSuccess},
      {"unreadable version", {{"tpm0/tpm_version_major", "two\n"}}, 0, kTbsEInternalError},
  };
  for (const PresenceCase& c : cases) {
    SCOPED_TRACE(c.what);
    quorbel::testing::TempFolder root;
    const fs::path sysfs = root.path() / "class" / "tpm";
    for (const auto& [name, content] : c.files) {
      // An empty name yields the class folder itself, so {"", "/"} creates it with nothing inside,
      // while a case without files leaves it absent.
      const fs::path path = sysfs / name;
      if (content == "/") {
        fs::create_directories(path);
      } else {
        fs::create_directories(path.parent_path());
        // The temporary stream closes at the end of this statement, so the content is written out
        // before device_info reads it.
        std::ofstream(path) << content;
      }
    }
    auto info = make_sysfs_tpm_presence(sysfs)->device_info();
    if (c.status == kStatusSuccess) {
      // ASSERT ends the whole test here, because the lines below may only look into info when it
      // holds a value.
      ASSERT_TRUE(info.has_value()) << info.error().text();
      EXPECT_EQ(info->tpm_version, c.version);
      EXPECT_EQ(info->struct_version, 1u);
    } else {
      ASSERT_FALSE(info.has_value());
      EXPECT_TRUE(is_status(info.error(), c.status)) << info.error().text();
    }
  }
}

}  // namespace
}  // namespace quorbel::platform
