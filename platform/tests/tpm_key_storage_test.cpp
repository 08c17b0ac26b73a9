// The TPM provider against a software TPM (swtpm) of its own per test, with
// OpenSSL's own verifier as the judge of its signatures.
#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ecdsa.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <sys/stat.h>
#include <tss2/tss2_tpm2_types.h>
#include <unistd.h>

#include <array>
#include <memory>
#include <string>

#include "../linux/tpm_connection.hpp"
#include "quorbel/base/codec.hpp"
#include "quorbel/base/crypto.hpp"
#include "quorbel/platform/key_storage.hpp"
#include "quorbel/testing/swtpm.hpp"
#include "quorbel/testing/temp_folder.hpp"

namespace quorbel::platform {
namespace {

namespace fs = std::filesystem;

constexpr char kTpmKeyName[] = "Quorbel.Machine.1765800000123456700";
// The TPM provider adds ".tpm" to the key name, which lets a software key of the same name live in
// the same folder.
constexpr char kFileName[] = "Quorbel.Machine.1765800000123456700.tpm";

using quorbel::testing::mode_of;
using quorbel::testing::SoftwareTpm;

// OpenSSL's verdict on an r||s signature of `digest` by the key of a public blob.
bool openssl_verifies(std::span<const std::uint8_t> blob, std::span<const std::uint8_t> digest,
                      std::span<const std::uint8_t> signature) {
  std::array<std::uint8_t, 65> point{0x04};
  // Skips the eight header bytes of the blob and copies X and Y, 64 bytes, behind the 0x04 that
  // marks an uncompressed point.
  std::copy(blob.begin() + 8, blob.begin() + 72, point.begin() + 1);
  std::unique_ptr<OSSL_PARAM_BLD, decltype(&OSSL_PARAM_BLD_free)> build(OSSL_PARAM_BLD_new(),
                                                                        OSSL_PARAM_BLD_free);
  // prime256v1 is OpenSSL's name for the P-256 curve.
  OSSL_PARAM_BLD_push_utf8_string(build.get(), OSSL_PKEY_PARAM_GROUP_NAME, "prime256v1", 0);
  OSSL_PARAM_BLD_push_octet_string(build.get(), OSSL_PKEY_PARAM_PUB_KEY, point.data(),
                                   point.size());
  std::unique_ptr<OSSL_PARAM, decltype(&OSSL_PARAM_free)> params(
      OSSL_PARAM_BLD_to_param(build.get()), OSSL_PARAM_free);
  std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> from(
      EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr), EVP_PKEY_CTX_free);
  // OpenSSL fills this plain pointer, and the unique_ptr below takes it over once the key has been
  // built.
  EVP_PKEY* raw = nullptr;
  if (EVP_PKEY_fromdata_init(from.get()) != 1 ||
      EVP_PKEY_fromdata(from.get(), &raw, EVP_PKEY_PUBLIC_KEY, params.get()) != 1)
    return false;
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(raw, EVP_PKEY_free);
  ECDSA_SIG* sig = ECDSA_SIG_new();
  // EVP_PKEY_verify expects a DER signature, but the storage returns r and s as two plain 32-byte
  // numbers, so they are repacked. The set0 call hands both numbers to sig, and freeing sig frees
  // them too.
  ECDSA_SIG_set0(sig, BN_bin2bn(signature.data(), 32, nullptr),
                 BN_bin2bn(signature.data() + 32, 32, nullptr));
  // Starting from a null pointer makes i2d_ECDSA_SIG allocate the buffer, which is why it is
  // released with OPENSSL_free below.
  unsigned char* der = nullptr;
  const int der_length = i2d_ECDSA_SIG(sig, &der);
  ECDSA_SIG_free(sig);
  std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> verify(
      EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr), EVP_PKEY_CTX_free);
  // This call checks the digest as given and does not hash it again. Only 1 means a valid
  // signature; a mismatch gives 0 and an error may give a negative value, so a test for non-zero
  // would accept errors.
  const bool ok = EVP_PKEY_verify_init(verify.get()) == 1 &&
                  EVP_PKEY_verify(verify.get(), der, static_cast<std::size_t>(der_length),
                                  digest.data(), digest.size()) == 1;
  OPENSSL_free(der);
  return ok;
}

class TpmKeyStorage : public ::testing::Test {
 protected:
  void SetUp() override { QUORBEL_START_SWTPM(tpm_); }

  fs::path folder() const { return root_.path() / "keys"; }

  // Takes the storage as a parameter because some tests open a second one, after a restart or on
  // another TPM.
  ProviderHandle open(KeyStorageProvider& storage) {
    auto provider = storage.open_storage_provider();
    EXPECT_TRUE(provider.has_value()) << provider.error().text();
    return provider.value_or(ProviderHandle{});
  }

  // Creates and persists a key; returns its handle.
  KeyHandle create(KeyStorageProvider& storage, ProviderHandle provider) {
    auto key = storage.create_persisted_key(provider, kAlgorithmEcdsaP256, kTpmKeyName);
    EXPECT_TRUE(key.has_value()) << key.error().text();
    if (!key)
      return {};
    auto finalized = storage.finalize_key(*key, kSilentFlag);
    EXPECT_TRUE(finalized.has_value()) << finalized.error().text();
    return *key;
  }

  std::array<std::uint8_t, kEccPublicP256BlobSize> exported(KeyStorageProvider& storage,
                                                            KeyHandle key) {
    std::array<std::uint8_t, kEccPublicP256BlobSize> blob{};
    auto length = storage.export_key(key, kBlobTypeEccPublic, blob);
    // A failed export counts as length 0 here, so it fails the comparison instead of reading a
    // missing value.
    EXPECT_EQ(length.value_or(0), blob.size());
    return blob;
  }

  // The order of these three members matters: tpm_ keeps its state below root_, and storage_ needs
  // the connection string of tpm_. They are destroyed in reverse, so the folder goes last. The
  // storage is built before SetUp starts the TPM, which works because it is not contacted until a
  // test uses it.
  quorbel::testing::TempFolder root_;
  SoftwareTpm tpm_{root_.path() / "tpm"};
  std::shared_ptr<KeyStorageProvider> storage_ = make_tpm_key_storage(folder(), tpm_.tcti());
};

TEST_F(TpmKeyStorage, KeysAreWrappedFilesOfTheirOwnAndSignVerifiably) {
  const ProviderHandle provider = open(*storage_);
  ASSERT_TRUE(storage_->is_algorithm_supported(provider, kAlgorithmEcdsaP256).has_value());
  const KeyHandle key = create(*storage_, provider);
  EXPECT_EQ(mode_of(folder()), 0700u);
  EXPECT_EQ(mode_of(folder() / kFileName), 0600u);
  // The software provider's file name stays free for a key of its own.
  EXPECT_FALSE(fs::exists(folder() / kTpmKeyName));
  // What lies on disk is no private key.
  const std::string file = quorbel::testing::read_text(folder() / kFileName);
  // The file must not parse as a plain PKCS#8 private key, the form in which anyone who can read
  // it could use it.
  EXPECT_FALSE(base::P256PrivateKey::from_pkcs8_der(base::as_bytes(file)).has_value());

  const auto blob = exported(*storage_, key);
  // The empty, short and 1000-byte messages all shrink to a 32-byte digest, so the TPM is given
  // the same input size each time.
  for (const std::string& message :
       {std::string(), std::string("a request"), std::string(1000, 'x')}) {
    const base::Sha256Digest digest = base::sha256(base::as_bytes(message));
    std::array<std::uint8_t, 64> signature{};
    auto length = storage_->sign_hash(key, digest, signature);
    ASSERT_TRUE(length.has_value()) << length.error().text();
    EXPECT_EQ(*length, 64u);
    EXPECT_TRUE(openssl_verifies(blob, digest, signature)) << message;
  }
  storage_->free_object(key.value);

  // A new provider object after the TPM restarted (a reboot) signs with the
  // same key.
  tpm_.stop();
  // The restarted TPM has lost whatever was loaded into it, so the key must come back from its
  // file alone.
  ASSERT_TRUE(tpm_.start());
  const auto again = make_tpm_key_storage(folder(), tpm_.tcti());
  const ProviderHandle reopened = open(*again);
  auto opened = again->open_key(reopened, kTpmKeyName);
  ASSERT_TRUE(opened.has_value()) << opened.error().text();
  // An equal public blob proves that the old key was loaded and no new one made in its place.
  EXPECT_EQ(exported(*again, *opened), blob);
  const base::Sha256Digest digest = base::sha256(base::as_bytes("after a reboot"));
  std::array<std::uint8_t, 64> signature{};
  ASSERT_TRUE(again->sign_hash(*opened, digest, signature).has_value());
  // Checks against the blob exported before the restart, so a signature by any other key would
  // fail.
  EXPECT_TRUE(openssl_verifies(blob, digest, signature));

  // Deleting removes the file; the name is then unknown.
  ASSERT_TRUE(again->delete_key(*opened).has_value());
  EXPECT_FALSE(fs::exists(folder() / kFileName));
  EXPECT_TRUE(is_status(again->open_key(reopened, kTpmKeyName).error(), kNteBadKeyset));
  again->free_object(reopened.value);
  storage_->free_object(provider.value);
}

TEST_F(TpmKeyStorage, NamesAnswerTheStatusesTheStoreBranchesOn) {
  const ProviderHandle provider = open(*storage_);
  // Before the key exists, its name gives the same status as it does after a deletion.
  EXPECT_TRUE(is_status(storage_->open_key(provider, kTpmKeyName).error(), kNteBadKeyset));
  const KeyHandle key = create(*storage_, provider);
  EXPECT_TRUE(
      is_status(storage_->create_persisted_key(provider, kAlgorithmEcdsaP256, kTpmKeyName).error(),
                kNteExists));
  EXPECT_TRUE(
      is_status(storage_->is_algorithm_supported(provider, "RSA").error(), kNteNotSupported));

  // The file removed under an open key: the key still signs (it is loaded
  // from what was read), deleting it finds nothing.
  fs::remove(folder() / kFileName);
  std::array<std::uint8_t, 64> signature{};
  EXPECT_TRUE(storage_->sign_hash(key, base::sha256(base::as_bytes("m")), signature).has_value());
  // Deleting works on the file, which is gone, so it reports an unknown key even though the handle
  // could still sign a moment ago. The test then releases the handle itself.
  EXPECT_TRUE(is_status(storage_->delete_key(key).error(), kNteBadKeyset));
  storage_->free_object(key.value);

  // A file that is no TPM key.
  quorbel::testing::write_text(folder() / kFileName, "not a key");
  // The file exists this time, so the answer has to be about its content and not the status for an
  // unknown name.
  EXPECT_EQ(storage_->open_key(provider, kTpmKeyName).error().text(),
            std::string("the key file ") + kFileName + " is not a TPM-held P-256 key");
  storage_->free_object(provider.value);
}

TEST_F(TpmKeyStorage, AFileCopiedToAnotherTpmIsUseless) {
  const ProviderHandle provider = open(*storage_);
  // The handles are released at once because this test needs only the key file they leave behind.
  storage_->free_object(create(*storage_, provider).value);
  storage_->free_object(provider.value);

  // The second TPM keeps its state in a folder of its own and so has different internal secrets,
  // which is what makes a key wrapped by the first one unusable.
  SoftwareTpm other(root_.path() / "other-tpm");
  ASSERT_TRUE(other.start());
  const fs::path elsewhere = root_.path() / "other-keys";
  fs::create_directories(elsewhere);
  // Gives the copy's folder the mode 0700, the same as the provider sets on its own folder.
  fs::permissions(elsewhere, fs::perms::owner_all);
  fs::copy_file(folder() / kFileName, elsewhere / kFileName);
  const auto storage = make_tpm_key_storage(elsewhere, other.tcti());
  const ProviderHandle there = open(*storage);
  auto opened = storage->open_key(there, kTpmKeyName);
  ASSERT_FALSE(opened.has_value());
  // A TPM 2.0 status (the wrapped key fails the other TPM's checks), not a
  // missing key that would send the store on to software.
  EXPECT_FALSE(is_status(opened.error(), kNteBadKeyset));
  // The code is a negative 64-bit value, and the mask keeps bits 16 to 31. For example, 0x8028009F
  // is stored as -2144862049, and masking it gives 0x80280000, the part shared by TPM 2.0
  // statuses.
  EXPECT_EQ(*opened.error().os_code() & 0xFFFF0000, 0x80280000) << opened.error().text();
  storage->free_object(there.value);
}

TEST_F(TpmKeyStorage, ATpmThatWentAwayIsNotReadyUntilItIsBack) {
  const ProviderHandle provider = open(*storage_);
  const KeyHandle key = create(*storage_, provider);
  const base::Sha256Digest digest = base::sha256(base::as_bytes("m"));
  std::array<std::uint8_t, 64> signature{};

  // The key handle stays open while the TPM is down, so signing, opening and the algorithm query
  // all meet a device that no longer answers.
  tpm_.stop();
  EXPECT_TRUE(is_status(storage_->sign_hash(key, digest, signature).error(), kNteDeviceNotReady));
  // The key file exists, so opening goes on to the TPM and reports it as not ready; without the
  // file the answer would be an unknown name.
  EXPECT_TRUE(is_status(storage_->open_key(provider, kTpmKeyName).error(), kNteDeviceNotReady));
  EXPECT_TRUE(is_status(storage_->is_algorithm_supported(provider, kAlgorithmEcdsaP256).error(),
                        kNteDeviceNotReady));
  // The presence check has a status of its own: for it, a TPM that cannot be reached counts as not
  // found.
  EXPECT_TRUE(is_status(make_tpm_presence(tpm_.tcti())->device_info().error(), kTbsETpmNotFound));

  ASSERT_TRUE(tpm_.start());
  // The handle from before the stop signs again without being reopened, so callers can simply
  // retry once the TPM is back.
  EXPECT_TRUE(storage_->sign_hash(key, digest, signature).has_value());
  const auto info = make_tpm_presence(tpm_.tcti())->device_info();
  ASSERT_TRUE(info.has_value()) << info.error().text();
  EXPECT_EQ(info->tpm_version, kTpmVersion20);
  storage_->free_object(key.value);
  storage_->free_object(provider.value);
}

TEST(TpmDevice, AMissingDeviceNodeIsNotFoundAndOnlyAskedWhenAKeyFileExists) {
  const quorbel::testing::TempFolder root;
  // The path lies in an empty temporary folder, so no device node can exist there, whatever the
  // machine has.
  const auto storage =
      make_tpm_key_storage(root.path() / "keys", "device:" + (root.path() / "tpmrm0").string());
  // Opening the provider succeeds without a device; only the calls that need the TPM report it
  // missing.
  const ProviderHandle provider = storage->open_storage_provider().value();
  EXPECT_TRUE(is_status(storage->is_algorithm_supported(provider, kAlgorithmEcdsaP256).error(),
                        kNteDeviceNotFound));
  // No file: the device is not asked, the name is unknown.
  EXPECT_TRUE(is_status(storage->open_key(provider, kTpmKeyName).error(), kNteBadKeyset));
  // Creating a key needs the TPM straight away, so the missing device shows here and not first at
  // finalizing.
  EXPECT_TRUE(
      is_status(storage->create_persisted_key(provider, kAlgorithmEcdsaP256, kTpmKeyName).error(),
                kNteDeviceNotFound));
  storage->free_object(provider.value);
}

TEST(TpmDevice, AnAccountThatMayNotOpenTheDeviceIsRefusedNotMissing) {
  if (::geteuid() != 0)
    GTEST_SKIP() << "switching to the account nobody needs root";
  // The folder is opened to 0755 so that the other account can pass through it. Otherwise the
  // refusal would come from the folder and prove nothing about the device's own mode.
  const quorbel::testing::TempFolder root;
  ::chmod(root.path().c_str(), 0755);
  // A node like /dev/tpmrm0: root's, mode 0660, of a group nobody is not in.
  const fs::path device = root.path() / "tpmrm0";
  // An ordinary file is enough, since access is refused when the node is opened, before any TPM
  // command is sent.
  quorbel::testing::write_text(device, "");
  ::chmod(device.c_str(), 0660);
  // The account is changed in a child process because the parent still needs its root rights
  // afterwards.
  const pid_t child = ::fork();
  if (child == 0) {
    // The group is changed while the process is still root. Exit code 2 means the switch failed,
    // and 1 means the connection opened or gave another status than kNtePerm.
    if (::setgid(65534) != 0 || ::setuid(65534) != 0)
      ::_exit(2);
    auto connection = tpm::Connection::open("device:" + device.string());
    ::_exit(!connection && is_status(connection.error(), kNtePerm) ? 0 : 1);
  }
  // An exit code of 0 is the child's only way to say that it was refused with the right status.
  EXPECT_EQ(quorbel::testing::wait_exit(child), 0);
}

TEST(TpmStatus, TheStacksCodesBecomeTheStatusesCallersBranchOn) {
  struct Case {
    TSS2_RC rc;
    KeyStorageStatus status;
  };
  // Codes with a parameter number keep just their base: TPM2_RC_INTEGRITY for parameter 1 is
  // 0x1DF, and without the parameter bits it is 0x9F, giving 0x8028009F. TPM2_RC_LOCKOUT is 0x921
  // and carries no such number, so it stays whole. The last entry arrives through the resource
  // manager, whose layer bits are dropped as well.
  const Case cases[] = {
      {TPM2_RC_CURVE | TPM2_RC_P | TPM2_RC_2, kNteNotSupported},
      {TPM2_RC_SCHEME | TPM2_RC_P | TPM2_RC_1, kNteNotSupported},
      {TPM2_RC_ASYMMETRIC, kNteNotSupported},
      {TPM2_RC_COMMAND_CODE, kNteNotSupported},
      {TPM2_RC_RETRY, kNteDeviceNotReady},
      {TPM2_RC_TESTING, kNteDeviceNotReady},
      {TSS2_TCTI_RC_IO_ERROR, kNteDeviceNotReady},
      {TSS2_TCTI_RC_NO_CONNECTION, kNteDeviceNotReady},
      {TSS2_ESYS_RC_MEMORY, kNteNoMemory},
      {TSS2_ESYS_RC_BAD_REFERENCE, kNteInternalError},
      // Any other TPM response: the TPM 2.0 status, its parameter number dropped.
      {TPM2_RC_INTEGRITY | TPM2_RC_P | TPM2_RC_1, status_code(0x8028009F)},
      {TPM2_RC_LOCKOUT, status_code(0x80280921)},
      {TSS2_RESMGR_TPM_RC_LAYER | TPM2_RC_HANDLE | TPM2_RC_H | TPM2_RC_1, status_code(0x8028008B)},
  };
  for (const Case& c : cases) {
    const IoError error = tpm::status_error(c.rc);
    // The failing code is printed in hexadecimal, the form in which its layer and parameter bits
    // can be read.
    EXPECT_EQ(error.os_code(), std::optional<std::int64_t>(c.status)) << std::hex << c.rc;
  }
  // rfind with position 0 can match only at the very start, so a result of 0 means that the text
  // begins with this prefix.
  EXPECT_EQ(
      tpm::status_error(TPM2_RC_INTEGRITY | TPM2_RC_P | TPM2_RC_1).text().rfind("TPM 2.0: ", 0),
      0u);
}

}  // namespace
}  // namespace quorbel::platform
