/*
 * Creates, opens, uses and deletes named P-256 keys through two interchangeable key storage
 * providers, one for the TPM and one for software. The store checks the name, picks a provider,
 * opens it for the length of one call and wraps the resulting key handle in a `DeviceKey`. That
 * object shares ownership of its provider, so it stays usable after the store's call has closed
 * the provider handle. The free functions at the end work on such a key and first check that it
 * has not been moved from. Failures travel as `IoError` values.
 */
#include "quorbel/device_key/device_key.hpp"

#include <array>
#include <utility>

#include "quorbel/base/json_writer.hpp"

namespace quorbel::device_key {
namespace {

using platform::KeyStorageProvider;

// An open provider handle, released on every path.
class OpenProvider {
 public:
  // When the provider does not open, no object comes into being, so there is nothing to release.
  static std::expected<OpenProvider, IoError> open(KeyStorageProvider& provider) {
    auto handle = provider.open_storage_provider();
    if (!handle)
      return std::unexpected(handle.error());
    return OpenProvider(provider, *handle);
  }
  // Zeroing the source's handle leaves one owner, so the handle is freed once although the object
  // is moved into the returned `std::expected`.
  OpenProvider(OpenProvider&& other) noexcept
      : provider_(other.provider_), handle_(std::exchange(other.handle_, {})) {}
  OpenProvider& operator=(OpenProvider&&) = delete;
  ~OpenProvider() {
    if (handle_.value != 0)
      provider_->free_object(handle_.value);
  }
  platform::ProviderHandle handle() const { return handle_; }

 private:
  OpenProvider(KeyStorageProvider& provider, platform::ProviderHandle handle)
      : provider_(&provider), handle_(handle) {}
  // Not owning: the provider must outlive this object. Here the store's shared pointers see to
  // that.
  KeyStorageProvider* provider_;
  platform::ProviderHandle handle_;
};

// The name is written as a JSON string, so quotes and control characters in a refused name appear
// escaped in the error text.
std::expected<void, IoError> check_key_name(std::string_view key_name) {
  if (platform::is_valid_key_name(key_name))
    return {};
  std::string text;
  base::append_json_string(text, key_name);
  text += kNotAKeyName;
  return std::unexpected(IoError::fixed(platform::IoKind::InvalidInput, std::move(text)));
}

// A key that was moved from or deleted holds no handle.
std::expected<void, IoError> check_open(const std::shared_ptr<KeyStorageProvider>& provider) {
  // Moving a `shared_ptr` leaves it null, so a null provider marks a moved-from key. Deletion
  // takes its key by value, which leaves the caller's object in that same state.
  if (provider)
    return {};
  return std::unexpected(platform::key_storage_error(platform::kNteInvalidHandle));
}

// Least significant byte first: 20 00 00 00 reads as 32. The casts come before the shifts because
// a byte would otherwise be promoted to a signed int, and shifting it by 24 could reach the sign
// bit.
std::uint32_t read_le32(std::span<const std::uint8_t, 4> bytes) {
  return static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
         static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
}

}  // namespace

std::string_view key_kind_text(KeyKind kind) {
  return kind == KeyKind::Tpm ? "tpm" : "windows-software";
}

std::string_view key_kind_provider(KeyKind kind) {
  return kind == KeyKind::Tpm ? platform::kPlatformCryptoProvider
                              : platform::kSoftwareKeyStorageProvider;
}

DeviceKey::DeviceKey(DeviceKey&& other) noexcept
    : kind_(other.kind_),
      provider_(std::move(other.provider_)),
      handle_(std::exchange(other.handle_, {})) {}

// The old handle has to be released while `provider_` still points to the provider that issued it.
// Without the self-assignment test, the key would free its own handle and then go on without one.
DeviceKey& DeviceKey::operator=(DeviceKey&& other) noexcept {
  if (this != &other) {
    release();
    kind_ = other.kind_;
    provider_ = std::move(other.provider_);
    handle_ = std::exchange(other.handle_, {});
  }
  return *this;
}

DeviceKey::~DeviceKey() {
  release();
}

void DeviceKey::release() {
  // The result of the release is of no use to anyone.
  if (provider_ && handle_.value != 0)
    provider_->free_object(handle_.value);
  // A zero handle means nothing is held, so a second release does nothing.
  handle_ = {};
}

DeviceKeyStore::DeviceKeyStore(std::shared_ptr<platform::TpmPresence> tpm_presence,
                               std::shared_ptr<KeyStorageProvider> tpm,
                               std::shared_ptr<KeyStorageProvider> software)
    : tpm_presence_(std::move(tpm_presence)),
      tpm_(std::move(tpm)),
      software_(std::move(software)) {}

// Both providers get the same folder; if it cannot be determined, no store is made.
std::expected<DeviceKeyStore, IoError> DeviceKeyStore::open_system(const platform::Folders& folders,
                                                                   const std::string& tcti) {
  auto folder = platform::default_software_key_folder(folders);
  if (!folder)
    return std::unexpected(folder.error());
  return DeviceKeyStore(platform::make_tpm_presence(tcti),
                        platform::make_tpm_key_storage(*folder, tcti),
                        platform::make_software_key_storage(*folder));
}

// Returns a reference into the store; a `DeviceKey` built from it takes its own copy of the
// pointer.
const std::shared_ptr<KeyStorageProvider>& DeviceKeyStore::provider(KeyKind kind) const {
  return kind == KeyKind::Tpm ? tpm_ : software_;
}

// There are three outcomes: an empty optional (the TPM is usable), a reason (use software), or an
// error (the question could not be answered).
std::expected<std::optional<std::string_view>, IoError> DeviceKeyStore::tpm_unusable_reason()
    const {
  auto info = tpm_presence_->device_info();
  if (!info) {
    // A missing TPM is an answer, not a failure, so creation can go on in software; other statuses
    // are passed on as errors.
    if (platform::is_status(info.error(), platform::kTbsETpmNotFound))
      return kNoTpm;
    return std::unexpected(info.error());
  }
  // Decided from the version alone, before the TPM provider is opened.
  if (info->tpm_version == platform::kTpmVersion12)
    return kTpm12;
  auto opened = OpenProvider::open(*tpm_);
  if (!opened)
    return std::unexpected(opened.error());
  if (!tpm_->is_algorithm_supported(opened->handle(), platform::kAlgorithmEcdsaP256))
    return kTpmNoP256;
  return std::nullopt;
}

std::expected<DeviceKey, IoError> DeviceKeyStore::create_device_key(std::string_view key_name,
                                                                    IfKeyExists if_exists) const {
  if (auto checked = check_key_name(key_name); !checked)
    return std::unexpected(checked.error());
  auto reason = tpm_unusable_reason();
  if (!reason)
    return std::unexpected(reason.error());
  // An empty optional means there is no reason against the TPM.
  if (!*reason) {
    auto key = create_persisted_key(KeyKind::Tpm, key_name, if_exists);
    // Only these two statuses lead on to software: the provider turned down the algorithm or the
    // operation. Any other failure is returned, so a name already taken in the TPM under
    // `IfKeyExists::Refuse` does not end up as a second key in software.
    if (key || !(platform::is_status(key.error(), platform::kNteBadAlgId) ||
                 platform::is_status(key.error(), platform::kNteNotSupported))) {
      return key;
    }
  }
  return create_persisted_key(KeyKind::Software, key_name, if_exists);
}

std::expected<DeviceKey, IoError> DeviceKeyStore::create_persisted_key(
    KeyKind kind, std::string_view key_name, IfKeyExists if_exists) const {
  const std::shared_ptr<KeyStorageProvider>& storage = provider(kind);
  auto opened = OpenProvider::open(*storage);
  if (!opened)
    return std::unexpected(opened.error());
  // Creation and finalizing are separate steps; a new key is handed out only after `finalize_key`
  // succeeds.
  auto created =
      storage->create_persisted_key(opened->handle(), platform::kAlgorithmEcdsaP256, key_name);
  if (!created) {
    if (!platform::is_status(created.error(), platform::kNteExists) ||
        if_exists == IfKeyExists::Refuse) {
      return std::unexpected(created.error());
    }
    // An existing key of that name is used as it is.
    auto existing = storage->open_key(opened->handle(), key_name);
    if (!existing)
      return std::unexpected(existing.error());
    // An opened key skips the finalizing step, which is for newly created ones.
    return DeviceKey(kind, storage, *existing);
  }
  // Wrapped before finalizing, so that the destructor frees the handle if finalizing fails.
  DeviceKey key(kind, storage, *created);
  if (auto finalized = storage->finalize_key(*created, platform::kSilentFlag); !finalized)
    return std::unexpected(finalized.error());
  return key;
}

std::expected<std::optional<DeviceKey>, IoError> DeviceKeyStore::open_device_key(
    std::string_view key_name) const {
  if (auto checked = check_key_name(key_name); !checked)
    return std::unexpected(checked.error());
  // The TPM comes first, so its key wins when both providers hold the name.
  for (const KeyKind kind : {KeyKind::Tpm, KeyKind::Software}) {
    const std::shared_ptr<KeyStorageProvider>& storage = provider(kind);
    auto opened = OpenProvider::open(*storage);
    // A provider that does not open is passed over, so software keys can still be found where the
    // TPM provider is unavailable.
    if (!opened)
      continue;
    auto key = storage->open_key(opened->handle(), key_name);
    if (key)
      return DeviceKey(kind, storage, *key);
    // Only this status counts as "no such key" and lets the search go on; any other error ends it,
    // even if the software provider has not been asked yet.
    if (!platform::is_status(key.error(), platform::kNteBadKeyset))
      return std::unexpected(key.error());
  }
  return std::nullopt;
}

std::expected<auth::PublicJwk, IoError> export_public_jwk(const DeviceKey& key) {
  if (auto checked = check_open(key.provider_); !checked)
    return std::unexpected(checked.error());
  // The blob is an 8-byte header, a magic number and the coordinate length, followed by X and Y of
  // 32 bytes each.
  std::array<std::uint8_t, platform::kEccPublicP256BlobSize> blob{};
  auto length = key.provider_->export_key(key.handle_, platform::kBlobTypeEccPublic, blob);
  if (!length)
    return std::unexpected(length.error());
  const std::span<const std::uint8_t> bytes(blob);
  // The length is compared first: after a shorter export, the rest of the buffer would still hold
  // its initial zeros.
  if (*length != blob.size() || read_le32(bytes.first<4>()) != platform::kEccPublicP256Magic ||
      read_le32(bytes.subspan<4, 4>()) != 32) {
    return std::unexpected(IoError::fixed(platform::IoKind::InvalidData, std::string(kNotP256Key)));
  }
  base::P256Point point{};
  // 0x04 marks an uncompressed point, which is followed by X and Y; these are copied from just
  // behind the blob's 8-byte header.
  point[0] = 0x04;
  std::copy(blob.begin() + 8, blob.end(), point.begin() + 1);
  return auth::public_jwk_from_point(point);
}

std::expected<base::P256Signature, IoError> sign_with_device_key(
    const DeviceKey& key, std::span<const std::uint8_t> message) {
  if (auto checked = check_open(key.provider_); !checked)
    return std::unexpected(checked.error());
  // The provider receives only the digest, so the message's length does not matter to it.
  const base::Sha256Digest digest = base::sha256(message);
  base::P256Signature signature{};
  auto length = key.provider_->sign_hash(key.handle_, digest, signature);
  if (!length)
    return std::unexpected(length.error());
  // A shorter result would leave zeros at the end of the fixed-size array, so it is refused rather
  // than returned as a signature.
  if (*length != signature.size()) {
    return std::unexpected(
        IoError::fixed(platform::IoKind::InvalidData, std::string(kUnexpectedSignatureLength)));
  }
  return signature;
}

std::expected<void, IoError> delete_device_key(DeviceKey key) {
  if (auto checked = check_open(key.provider_); !checked)
    return std::unexpected(checked.error());
  // If deletion fails, `key` still holds its handle and its destructor releases it on return.
  // After a success the handle is zeroed, so that the destructor does not free it a second time.
  auto deleted = key.provider_->delete_key(key.handle_);
  if (!deleted)
    return std::unexpected(deleted.error());
  // The deletion released the handle together with the key.
  key.handle_ = {};
  return {};
}

}  // namespace quorbel::device_key
