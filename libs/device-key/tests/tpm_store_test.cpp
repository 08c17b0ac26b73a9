// The device key store over the real TPM provider (a software TPM of its own
// per test) and the real software provider, sharing one key folder.
#include <gtest/gtest.h>

#include <fstream>

#include "quorbel/base/codec.hpp"
#include "quorbel/device_key/device_key.hpp"
#include "quorbel/platform/testing/fake_key_storage.hpp"
#include "quorbel/testing/swtpm.hpp"
#include "quorbel/testing/temp_folder.hpp"

namespace quorbel::device_key {
namespace {

namespace fs = std::filesystem;
namespace p = platform;

constexpr char kTpmStoreName[] = "Quorbel.Personal.1765800000123456700";

base::P256Point point_of_jwk(const auth::PublicJwk& jwk) {
  base::P256Point point{0x04};
  const auto x = base::base64url_decode(jwk.x).value();
  const auto y = base::base64url_decode(jwk.y).value();
  std::copy(x.begin(), x.end(), point.begin() + 1);
  std::copy(y.begin(), y.end(), point.begin() + 33);
  return point;
}

class TpmStore : public ::testing::Test {
 protected:
  void SetUp() override { QUORBEL_START_SWTPM(tpm_); }

  // A store as a fresh process would build it on a machine whose TPM is the
  // software TPM.
  DeviceKeyStore new_store() const {
    return DeviceKeyStore(p::make_tpm_presence(tpm_.tcti()),
                          p::make_tpm_key_storage(keys(), tpm_.tcti()),
                          p::make_software_key_storage(keys()));
  }
  // The same folder on a machine without a TPM.
  DeviceKeyStore software_only_store() const {
    auto presence = std::make_shared<p::testing::FakeTpmPresence>();
    presence->script_status(p::kTbsETpmNotFound);
    return DeviceKeyStore(presence, p::make_tpm_key_storage(keys(), tpm_.tcti()),
                          p::make_software_key_storage(keys()));
  }
  fs::path keys() const { return root_.path() / "keys"; }
  fs::path tpm_file() const { return keys() / (std::string(kTpmStoreName) + ".tpm"); }

  quorbel::testing::TempFolder root_;
  quorbel::testing::SoftwareTpm tpm_{root_.path() / "tpm"};
};

TEST_F(TpmStore, KeysAreMadeInTheTpmFirstAndSignVerifiably) {
  auth::PublicJwk created;
  {
    const DeviceKeyStore store = new_store();
    EXPECT_FALSE(store.tpm_unusable_reason().value().has_value());
    auto key = store.create_device_key(kTpmStoreName);
    ASSERT_TRUE(key.has_value()) << key.error().text();
    EXPECT_EQ(key->kind(), KeyKind::Tpm);
    created = export_public_jwk(*key).value();
  }
  EXPECT_TRUE(fs::is_regular_file(tpm_file()));
  EXPECT_FALSE(fs::exists(keys() / kTpmStoreName));

  auto opened = new_store().open_device_key(kTpmStoreName);
  ASSERT_TRUE(opened.has_value()) << opened.error().text();
  ASSERT_TRUE(opened->has_value());
  DeviceKey key = std::move(**opened);
  EXPECT_EQ(key.kind(), KeyKind::Tpm);
  EXPECT_EQ(export_public_jwk(key).value(), created);
  // Creating the name again gives the same key.
  EXPECT_EQ(export_public_jwk(new_store().create_device_key(kTpmStoreName).value()).value(),
            created);
  // Refused where the caller must never get an older key.
  EXPECT_TRUE(p::is_status(
      new_store().create_device_key(kTpmStoreName, IfKeyExists::Refuse).error(), p::kNteExists));

  for (const std::string& message : {std::string(), std::string("eyJhbGciOiJFUzI1NiJ9.e30")}) {
    const auto signature = sign_with_device_key(key, base::as_bytes(message));
    ASSERT_TRUE(signature.has_value()) << signature.error().text();
    EXPECT_TRUE(base::p256_verify(point_of_jwk(created), base::as_bytes(message), *signature));
  }
  ASSERT_TRUE(delete_device_key(std::move(key)).has_value());
  EXPECT_FALSE(fs::exists(tpm_file()));
  EXPECT_FALSE(new_store().open_device_key(kTpmStoreName).value().has_value());
}

TEST_F(TpmStore, OneNameCanLiveInBothStoresAndTheTpmsComesFirst) {
  const auto software = software_only_store().create_device_key(kTpmStoreName);
  ASSERT_TRUE(software.has_value()) << software.error().text();
  ASSERT_EQ(software->kind(), KeyKind::Software);
  const auth::PublicJwk software_jwk = export_public_jwk(*software).value();

  auto tpm_key = new_store().create_device_key(kTpmStoreName);
  ASSERT_TRUE(tpm_key.has_value()) << tpm_key.error().text();
  EXPECT_EQ(tpm_key->kind(), KeyKind::Tpm);
  EXPECT_NE(export_public_jwk(*tpm_key).value(), software_jwk);
  EXPECT_TRUE(fs::exists(keys() / kTpmStoreName));
  EXPECT_TRUE(fs::exists(tpm_file()));

  EXPECT_EQ(new_store().open_device_key(kTpmStoreName).value()->kind(), KeyKind::Tpm);
  ASSERT_TRUE(delete_device_key(std::move(*tpm_key)).has_value());
  auto left = new_store().open_device_key(kTpmStoreName);
  ASSERT_TRUE(left.has_value() && left->has_value());
  EXPECT_EQ((*left)->kind(), KeyKind::Software);
  EXPECT_EQ(export_public_jwk(**left).value(), software_jwk);
}

TEST_F(TpmStore, AKeyWhoseFileWasRemovedIsNoLongerFound) {
  ASSERT_TRUE(new_store().create_device_key(kTpmStoreName).has_value());
  fs::remove(tpm_file());
  auto opened = new_store().open_device_key(kTpmStoreName);
  ASSERT_TRUE(opened.has_value()) << opened.error().text();
  EXPECT_FALSE(opened->has_value());
}

TEST_F(TpmStore, ATpmThatWentAwayFailsItsKeysAndGivesNoReasonToFallBackSilently) {
  auto key = new_store().create_device_key(kTpmStoreName);
  ASSERT_TRUE(key.has_value()) << key.error().text();
  tpm_.stop();
  // The open key cannot sign; its name is held but cannot be opened, and the
  // software store is not asked.
  const auto signature = sign_with_device_key(*key, base::as_bytes("m"));
  ASSERT_FALSE(signature.has_value());
  EXPECT_TRUE(p::is_status(signature.error(), p::kNteDeviceNotReady));
  auto opened = new_store().open_device_key(kTpmStoreName);
  ASSERT_FALSE(opened.has_value());
  EXPECT_TRUE(p::is_status(opened.error(), p::kNteDeviceNotReady));
  // A TPM that answers nothing is no TPM: new keys are made in software.
  EXPECT_EQ(new_store().tpm_unusable_reason().value(), kNoTpm);

  ASSERT_TRUE(tpm_.start());
  EXPECT_TRUE(sign_with_device_key(*key, base::as_bytes("m")).has_value());
}

TEST_F(TpmStore, AFailingTpmCheckEndsCreationWithoutFallingBackToSoftware) {
  // The kernel shows a TPM whose version cannot be read.
  const fs::path sysfs = root_.path() / "sys" / "class" / "tpm";
  fs::create_directories(sysfs / "tpm0" / "tpm_version_major");
  const DeviceKeyStore store(p::make_sysfs_tpm_presence(sysfs),
                             p::make_tpm_key_storage(keys(), tpm_.tcti()),
                             p::make_software_key_storage(keys()));
  ASSERT_FALSE(store.tpm_unusable_reason().has_value());
  ASSERT_FALSE(store.create_device_key(kTpmStoreName).has_value());
  EXPECT_FALSE(fs::exists(keys() / kTpmStoreName));
  EXPECT_FALSE(fs::exists(tpm_file()));
}

}  // namespace
}  // namespace quorbel::device_key
