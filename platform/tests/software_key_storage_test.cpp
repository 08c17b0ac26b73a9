/*
 * Exercises the key storage that keeps each key in a file named after it. A test opens a provider,
 * creates a key under a name, finalizes it to make it persistent, and then exports, signs, reopens
 * or deletes through the returned handle. Many cases prepare the folder first with links, a FIFO,
 * wide permissions or a rival file, and check that the storage refuses or repairs what it finds.
 * The remaining tests cover the key name pattern, the status texts and the default folder.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <fstream>
#include <string>

#include "quorbel/base/codec.hpp"
#include "quorbel/base/crypto.hpp"
#include "quorbel/platform/key_storage.hpp"
#include "quorbel/testing/temp_folder.hpp"

namespace quorbel::platform {
namespace {

namespace fs = std::filesystem;

constexpr char kName[] = "Quorbel.Machine.1765800000123456700";

using quorbel::testing::mode_of;
using quorbel::testing::read_text;
using quorbel::testing::ScopedUmask;

class SoftwareKeyStorage : public ::testing::Test {
 protected:
  fs::path folder() const { return root_.path() / "keys"; }

  ProviderHandle open() {
    auto provider = storage_->open_storage_provider();
    EXPECT_TRUE(provider.has_value()) << provider.error().text();
    // A failed open is recorded as a test failure, but the test goes on with an empty handle
    // because a helper that returns a value cannot use ASSERT.
    return provider.value_or(ProviderHandle{});
  }

  // Creates and persists a key; returns its handle.
  KeyHandle create(ProviderHandle provider, const std::string& name) {
    auto key = storage_->create_persisted_key(provider, kAlgorithmEcdsaP256, name);
    EXPECT_TRUE(key.has_value()) << key.error().text();
    if (!key)
      return {};
    // Creating the key does not settle the name yet: finalizing can still fail with kNteExists if
    // a file has turned up under it in the meantime.
    auto finalized = storage_->finalize_key(*key, kSilentFlag);
    EXPECT_TRUE(finalized.has_value()) << finalized.error().text();
    return *key;
  }

  // Has to stay above storage_, whose initializer calls folder() and so reads root_.
  quorbel::testing::TempFolder root_;
  std::shared_ptr<KeyStorageProvider> storage_ = make_software_key_storage(folder());
};

TEST_F(SoftwareKeyStorage, FilesAre0600InA0700FolderWhateverTheUmask) {
  // Under this umask a plain create would end up with no permissions at all, since 0700 and 0600
  // both masked by 0777 give 0. The expected modes therefore appear only if the storage sets them
  // explicitly.
  const ScopedUmask hostile(0777);
  const ProviderHandle provider = open();
  EXPECT_EQ(mode_of(folder()), 0700u);
  const KeyHandle key = create(provider, kName);
  EXPECT_EQ(mode_of(folder() / kName), 0600u);
  storage_->free_object(key.value);

  // A new provider object reads the key back although the umask hid nothing.
  const auto again = make_software_key_storage(folder());
  const ProviderHandle reopened = again->open_storage_provider().value();
  auto opened = again->open_key(reopened, kName);
  EXPECT_TRUE(opened.has_value()) << opened.error().text();
}

TEST_F(SoftwareKeyStorage, AWideExistingFolderIsNarrowedTo0700) {
  fs::create_directories(folder());
  fs::permissions(folder(), fs::perms::all);
  // Opening the provider is what narrows the folder, so the handle is not needed.
  open();
  EXPECT_EQ(mode_of(folder()), 0700u);
}

TEST_F(SoftwareKeyStorage, AFolderThatIsALinkIsRefused) {
  fs::create_directories(root_.path() / "elsewhere");
  // The link leads to a real folder, so a check that follows links would accept it.
  fs::create_directory_symlink(root_.path() / "elsewhere", folder());
  auto provider = storage_->open_storage_provider();
  ASSERT_FALSE(provider.has_value());
  EXPECT_EQ(provider.error().text(), "the key folder " + folder().string() + " is not a folder");
}

TEST_F(SoftwareKeyStorage, ExclusiveCreateRefusesAnExistingName) {
  const ProviderHandle provider = open();
  const KeyHandle first = create(provider, kName);
  const std::string original = read_text(folder() / kName);

  // The name is already taken by a finalized key, so the refusal comes at creation and no second
  // handle exists to release.
  auto second = storage_->create_persisted_key(provider, kAlgorithmEcdsaP256, kName);
  ASSERT_FALSE(second.has_value());
  EXPECT_TRUE(is_status(second.error(), kNteExists));

  // A file that appears between creation and finalization is not replaced.
  const std::string racing = "Quorbel.Machine.2";
  auto pending = storage_->create_persisted_key(provider, kAlgorithmEcdsaP256, racing);
  ASSERT_TRUE(pending.has_value());
  std::ofstream(folder() / racing) << "someone else's";
  auto finalized = storage_->finalize_key(*pending, kSilentFlag);
  ASSERT_FALSE(finalized.has_value());
  EXPECT_TRUE(is_status(finalized.error(), kNteExists));
  EXPECT_EQ(read_text(folder() / racing), "someone else's");
  // Neither refused attempt may have touched the first key's file.
  EXPECT_EQ(read_text(folder() / kName), original);
  // A failed finalize leaves the pending handle with the caller, who still releases it.
  storage_->free_object(pending->value);
  storage_->free_object(first.value);
}

TEST_F(SoftwareKeyStorage, APlantedLinkAtAKeyPathIsNotFollowed) {
  const ProviderHandle provider = open();
  // A valid key elsewhere, and a link to it under a key name.
  const fs::path target = root_.path() / "target";
  {
    const auto other = make_software_key_storage(root_.path() / "other");
    const ProviderHandle other_provider = other->open_storage_provider().value();
    auto key = other->create_persisted_key(other_provider, kAlgorithmEcdsaP256, kName).value();
    ASSERT_TRUE(other->finalize_key(key, kSilentFlag).has_value());
    // Moving a complete key file out of the other storage makes the target valid, so opening
    // through the link would succeed if the link were followed.
    fs::rename(root_.path() / "other" / kName, target);
  }
  fs::create_symlink(target, folder() / kName);
  const std::string before = read_text(target);

  auto opened = storage_->open_key(provider, kName);
  ASSERT_FALSE(opened.has_value());
  EXPECT_EQ(opened.error().text(), std::string("the key file ") + kName + " is a link");

  auto created = storage_->create_persisted_key(provider, kAlgorithmEcdsaP256, kName);
  ASSERT_FALSE(created.has_value());
  // Creation sees the link as an existing name. It must neither write through it to the target nor
  // replace it, which the next two checks confirm.
  EXPECT_TRUE(is_status(created.error(), kNteExists));
  EXPECT_EQ(read_text(target), before);
  EXPECT_TRUE(fs::is_symlink(folder() / kName));
}

TEST_F(SoftwareKeyStorage, AFifoAtAKeyPathIsRefusedWithoutBlocking) {
  const ProviderHandle provider = open();
  // Opening a FIFO for reading normally waits until a writer appears, so a storage that opened it
  // the ordinary way would hang this test instead of failing it.
  ASSERT_EQ(::mkfifo((folder() / kName).c_str(), 0600), 0);
  auto opened = storage_->open_key(provider, kName);
  ASSERT_FALSE(opened.has_value());
  EXPECT_EQ(opened.error().text(), std::string("the key file ") + kName + " is not a regular file");
}

TEST_F(SoftwareKeyStorage, NamesOutsideThePatternNeverReachTheFileSystem) {
  const ProviderHandle provider = open();
  // A real key file just outside the folder, which "../" would reach.
  const auto outside = make_software_key_storage(root_.path());
  // This storage uses the parent of folder(), so "../" followed by the key name would lead from
  // the tested folder to a real, readable key. A refusal can then not be mistaken for a missing
  // file.
  const ProviderHandle outside_provider = outside->open_storage_provider().value();
  {
    auto key = outside->create_persisted_key(outside_provider, kAlgorithmEcdsaP256, kName).value();
    ASSERT_TRUE(outside->finalize_key(key, kSilentFlag).has_value());
    outside->free_object(key.value);
  }
  // The last name hides a NUL after a valid key name. Code that passed it on as a C string would
  // see just the valid part, so the whole length has to be checked.
  const std::string escaping[] = {
      std::string("../") + kName,     "..", ".", "/etc/passwd", std::string(kName) + "/x",
      std::string(kName) + '\0' + "x"};
  for (const std::string& name : escaping) {
    SCOPED_TRACE(name);
    auto opened = storage_->open_key(provider, name);
    ASSERT_FALSE(opened.has_value());
    EXPECT_TRUE(is_status(opened.error(), kNteInvalidParameter));
    auto created = storage_->create_persisted_key(provider, kAlgorithmEcdsaP256, name);
    ASSERT_FALSE(created.has_value());
    EXPECT_TRUE(is_status(created.error(), kNteInvalidParameter));
  }
  // Not one of the refused creations may leave a file behind.
  EXPECT_TRUE(fs::is_empty(folder()));
}

TEST(KeyName, OnlyTheProductsPatternIsAKeyName) {
  // The accepted numbers run from 0 up to 18446744073709551615, the largest 64-bit unsigned value,
  // without leading zeros, signs or trailing characters. The entry with an explicit length of 18
  // holds 17 visible characters and a NUL; without the length, the string would end before the NUL
  // and be valid.
  const std::pair<std::string, bool> cases[] = {
      {"Quorbel.Machine.1765800000123456700", true},
      {"Quorbel.Personal.1765800000123456700", true},
      {"Quorbel.Hello.1765800000123456700", true},
      {"Quorbel.Machine.0", true},
      {"Quorbel.Machine.18446744073709551615", true},
      {"Quorbel.Machine.123456789012345678901", false},  // 21 digits
      {"Quorbel.Machine.", false},
      {"Quorbel.Machine.01", false},
      {"Quorbel.Machine.-1", false},
      {"Quorbel.Machine.1 ", false},
      {"Quorbel.Machine.1x", false},
      {"quorbel.machine.1", false},
      {"Quorbel.Service.1", false},
      {"Quorbel.Machine.1/..", false},
      {"../Quorbel.Machine.1", false},
      {std::string("Quorbel.Machine.1\0", 18), false},
      {"..", false},
      {"", false},
  };
  for (const auto& [name, valid] : cases)
    EXPECT_EQ(is_valid_key_name(name), valid) << name;
}

TEST_F(SoftwareKeyStorage, ExportsThePublicBlobAndSignsTheHash) {
  const ProviderHandle provider = open();
  const KeyHandle key = create(provider, kName);

  std::array<std::uint8_t, kEccPublicP256BlobSize> blob{};
  ASSERT_EQ(storage_->export_key(key, kBlobTypeEccPublic, blob).value(), blob.size());
  // The blob starts with eight header bytes, the last four being the coordinate size 32 in
  // little-endian order. X and Y follow with 32 bytes each, 72 bytes in total.
  EXPECT_EQ((std::array<std::uint8_t, 8>{blob[0], blob[1], blob[2], blob[3], blob[4], blob[5],
                                         blob[6], blob[7]}),
            (std::array<std::uint8_t, 8>{0x45, 0x43, 0x53, 0x31, 32, 0, 0, 0}));
  // The verifier takes an uncompressed point, which is the byte 0x04 followed by X and Y, so the
  // header is dropped and the prefix put in its place.
  base::P256Point point{0x04};
  std::copy(blob.begin() + 8, blob.end(), point.begin() + 1);

  // One byte less than the 72 the blob needs, to hit the exact limit of the size check.
  std::array<std::uint8_t, 71> short_buffer{};
  EXPECT_TRUE(is_status(storage_->export_key(key, kBlobTypeEccPublic, short_buffer).error(),
                        kNteBufferTooSmall));

  const std::string message = "signed";
  // Signing takes the finished digest, whereas verifying takes the message itself; handing the
  // digest to the verifier would not match.
  const base::Sha256Digest digest = base::sha256(base::as_bytes(message));
  base::P256Signature signature{};
  ASSERT_EQ(storage_->sign_hash(key, digest, signature).value(), signature.size());
  EXPECT_TRUE(base::p256_verify(point, base::as_bytes(message), signature));
  storage_->free_object(key.value);
}

TEST_F(SoftwareKeyStorage, DeleteRemovesTheFileAndReleasesTheHandle) {
  const ProviderHandle provider = open();
  const KeyHandle key = create(provider, kName);
  // A successful delete also ends the handle, so free_object is not called for it here.
  ASSERT_TRUE(storage_->delete_key(key).has_value());
  EXPECT_FALSE(fs::exists(folder() / kName));
  // The handle went with the key.
  base::P256Signature signature{};
  EXPECT_TRUE(is_status(storage_->sign_hash(key, base::Sha256Digest{}, signature).error(),
                        kNteInvalidHandle));
  EXPECT_TRUE(is_status(storage_->open_key(provider, kName).error(), kNteBadKeyset));
}

TEST(KeyStorageStatus, TextsCarryTheSystemMessageAndTheSignedCode) {
  // Status codes are shown as signed 32-bit numbers: 0x80090016 has its top bit set and so reads
  // as -2146893802.
  EXPECT_EQ(key_storage_error(kNteBadKeyset).text(),
            "Keyset does not exist (os error -2146893802)");
  EXPECT_EQ(key_storage_error(kNteBadKeyset).kind(), IoKind::NotFound);
  EXPECT_EQ(key_storage_error(kTbsETpmNotFound).os_code(), -2144845809);
  // A code without a known message falls back to its hexadecimal form, again followed by the
  // signed value.
  EXPECT_EQ(key_storage_error(status_code(0x80091234)).text(),
            "Unknown error 0x80091234 (os error -2146889164)");
  EXPECT_TRUE(is_status(key_storage_error(kNteExists), kNteExists));
  EXPECT_FALSE(is_status(IoError::fixed(IoKind::Other, "x"), kNteExists));
}

}  // namespace
}  // namespace quorbel::platform

namespace quorbel::platform {
namespace {

TEST(DefaultSoftwareKeyFolder, FollowsTheFolderTable) {
  quorbel::testing::TempFolder root;
  const Folders folders = Folders::under_root(root.path());
  auto folder = default_software_key_folder(folders);
  ASSERT_TRUE(folder.has_value()) << folder.error().text();
  // The service's folder already belongs to the product, being /var/lib/quorbel-service in the
  // standard table, so only "keys" is added. A user's data folder gets a "quorbel" level in
  // between.
  const auto expected = ::geteuid() == 0
                            ? *folders.path(KnownFolder::ServiceAppData) / "keys"
                            : *folders.path(KnownFolder::UserAppData) / "quorbel" / "keys";
  EXPECT_EQ(*folder, expected);
}

}  // namespace
}  // namespace quorbel::platform
