// The device key store over the real software provider and this build's TPM
// provider, in a temporary key folder.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "quorbel/base/codec.hpp"
#include "quorbel/device_key/device_key.hpp"
#include "quorbel/platform/testing/fake_key_storage.hpp"
#include "quorbel/testing/temp_folder.hpp"

namespace quorbel::device_key {
namespace {

namespace fs = std::filesystem;
namespace p = platform;

constexpr char kPersonalName[] = "Quorbel.Personal.1765800000123456700";

class SoftwareStore : public ::testing::Test {
 protected:
  // A store as a fresh process would build it: new provider objects over the
  // same key folder, and a machine without a TPM.
  DeviceKeyStore new_store() const {
    auto presence = std::make_shared<p::testing::FakeTpmPresence>();
    presence->script_status(p::kTbsETpmNotFound);
    return DeviceKeyStore(presence, p::make_tpm_key_storage(keys()),
                          p::make_software_key_storage(keys()));
  }
  fs::path keys() const { return root_.path() / "data" / "keys"; }

  quorbel::testing::TempFolder root_;
};

TEST_F(SoftwareStore, KeysSurviveTheStoreAndSignVerifiably) {
  auth::PublicJwk created_jwk;
  {
    auto key = new_store().create_device_key(kPersonalName);
    ASSERT_TRUE(key.has_value()) << key.error().text();
    EXPECT_EQ(key->kind(), KeyKind::Software);
    created_jwk = export_public_jwk(*key).value();
  }
  EXPECT_TRUE(fs::is_regular_file(keys() / kPersonalName));

  const DeviceKeyStore store = new_store();
  auto opened = store.open_device_key(kPersonalName);
  ASSERT_TRUE(opened.has_value()) << opened.error().text();
  ASSERT_TRUE(opened->has_value());
  DeviceKey key = std::move(**opened);
  EXPECT_EQ(key.kind(), KeyKind::Software);
  const auth::PublicJwk jwk = export_public_jwk(key).value();
  EXPECT_EQ(jwk, created_jwk);

  // Creating the same name again gives the same key.
  EXPECT_EQ(export_public_jwk(store.create_device_key(kPersonalName).value()).value(), created_jwk);

  base::P256Point point{0x04};
  const auto x = base::base64url_decode(jwk.x).value();
  const auto y = base::base64url_decode(jwk.y).value();
  std::copy(x.begin(), x.end(), point.begin() + 1);
  std::copy(y.begin(), y.end(), point.begin() + 33);
  const std::string message = "eyJhbGciOiJFUzI1NiJ9.eyJzdWIiOiJkZXZpY2UifQ";
  const auto signature = sign_with_device_key(key, base::as_bytes(message));
  ASSERT_TRUE(signature.has_value()) << signature.error().text();
  EXPECT_TRUE(base::p256_verify(point, base::as_bytes(message), *signature));

  ASSERT_TRUE(delete_device_key(std::move(key)).has_value());
  EXPECT_FALSE(fs::exists(keys() / kPersonalName));
  auto gone = new_store().open_device_key(kPersonalName);
  ASSERT_TRUE(gone.has_value());
  EXPECT_FALSE(gone->has_value());
}

TEST_F(SoftwareStore, ATpmWhoseDeviceCannotBeOpenedGivesAReasonAndSoftwareKeys) {
  // A TPM 2.0 as the kernel shows it, whose device node this account cannot
  // reach (here: it is missing; an account outside the TPM's group fares the
  // same).
  const fs::path sysfs = root_.path() / "sys" / "class" / "tpm";
  fs::create_directories(sysfs / "tpm0");
  std::ofstream(sysfs / "tpm0" / "tpm_version_major") << "2\n";
  const std::string tcti = "device:" + (root_.path() / "dev" / "tpmrm0").string();
  const DeviceKeyStore store(p::make_sysfs_tpm_presence(sysfs),
                             p::make_tpm_key_storage(keys(), tcti),
                             p::make_software_key_storage(keys()));

  EXPECT_EQ(store.tpm_unusable_reason().value(), kTpmNoP256);
  auto key = store.create_device_key(kPersonalName);
  ASSERT_TRUE(key.has_value()) << key.error().text();
  EXPECT_EQ(key->kind(), KeyKind::Software);
  auto opened = store.open_device_key(kPersonalName);
  ASSERT_TRUE(opened.has_value() && opened->has_value());
  EXPECT_EQ((*opened)->kind(), KeyKind::Software);
}

TEST_F(SoftwareStore, AnUnreadableKeyFileIsAFailureNotAMissingKey) {
  fs::create_directories(keys());
  std::ofstream(keys() / kPersonalName) << "not a key";
  auto opened = new_store().open_device_key(kPersonalName);
  ASSERT_FALSE(opened.has_value());
  EXPECT_EQ(opened.error().text(),
            std::string("the key file ") + kPersonalName + " is not a P-256 private key");
}

}  // namespace
}  // namespace quorbel::device_key
