// The software key storage provider: each persisted key is one file, named by
// its key name, holding the PKCS#8 DER of a P-256 private key. Only names of
// the key name pattern are looked up, so nothing outside the folder is ever
// touched.
#include <map>
#include <mutex>

#include "key_folder.hpp"
#include "quorbel/base/crypto.hpp"
#include "quorbel/platform/key_storage.hpp"

namespace quorbel::platform {
namespace {

using key_folder::CleansedBytes;
using key_folder::KeyFolder;

struct KeyEntry {
  std::shared_ptr<const KeyFolder> folder;
  std::string name;
  std::shared_ptr<const base::P256PrivateKey> key;
  bool persisted = false;
};

IoError not_a_key_file(std::string_view name) {
  return IoError::fixed(IoKind::InvalidData,
                        "the key file " + std::string(name) + " is not a P-256 private key");
}

std::expected<base::P256PrivateKey, IoError> read_key_file(const KeyFolder& folder,
                                                           const std::string& name) {
  CleansedBytes der;
  if (auto read = key_folder::read(folder, name, der, not_a_key_file(name)); !read)
    return std::unexpected(read.error());
  auto key = base::P256PrivateKey::from_pkcs8_der(der.bytes);
  if (!key)
    return std::unexpected(not_a_key_file(name));
  return std::move(*key);
}

class SoftwareKeyStorage final : public KeyStorageProvider {
 public:
  explicit SoftwareKeyStorage(std::filesystem::path folder) : folder_(std::move(folder)) {}

  std::expected<ProviderHandle, IoError> open_storage_provider() override {
    auto folder = key_folder::open(folder_);
    if (!folder)
      return std::unexpected(folder.error());
    const std::lock_guard lock(mutex_);
    const std::uint64_t handle = next_handle_++;
    providers_.emplace(handle, std::move(*folder));
    return ProviderHandle{handle};
  }

  std::expected<void, IoError> is_algorithm_supported(ProviderHandle provider,
                                                      std::string_view algorithm) override {
    const std::lock_guard lock(mutex_);
    if (!providers_.contains(provider.value))
      return std::unexpected(key_storage_error(kNteInvalidHandle));
    if (algorithm != kAlgorithmEcdsaP256)
      return std::unexpected(key_storage_error(kNteNotSupported));
    return {};
  }

  std::expected<KeyHandle, IoError> create_persisted_key(ProviderHandle provider,
                                                         std::string_view algorithm,
                                                         std::string_view key_name) override {
    auto folder = folder_for(provider, key_name);
    if (!folder)
      return std::unexpected(folder.error());
    if (algorithm != kAlgorithmEcdsaP256)
      return std::unexpected(key_storage_error(kNteNotSupported));
    const std::string name(key_name);
    auto exists = key_folder::exists(**folder, name);
    if (!exists)
      return std::unexpected(exists.error());
    if (*exists)
      return std::unexpected(key_storage_error(kNteExists));
    auto key = base::P256PrivateKey::generate();
    if (!key)
      return std::unexpected(IoError::fixed(IoKind::Other, key.error().text));
    return add_key(KeyEntry{*folder, name,
                            std::make_shared<const base::P256PrivateKey>(std::move(*key)), false});
  }

  std::expected<void, IoError> finalize_key(KeyHandle handle, std::uint32_t flags) override {
    const std::lock_guard lock(mutex_);
    const auto found = keys_.find(handle.value);
    if (found == keys_.end())
      return std::unexpected(key_storage_error(kNteInvalidHandle));
    KeyEntry& entry = found->second;
    if (entry.persisted)
      return std::unexpected(key_storage_error(kNteBadKeyState));
    if ((flags & ~kSilentFlag) != 0)
      return std::unexpected(key_storage_error(kNteBadFlags));
    auto der = entry.key->to_pkcs8_der();
    if (!der)
      return std::unexpected(IoError::fixed(IoKind::Other, der.error().text));
    const CleansedBytes secret{std::move(*der)};
    if (auto written = key_folder::write(*entry.folder, entry.name, secret.bytes); !written)
      return written;
    entry.persisted = true;
    return {};
  }

  std::expected<KeyHandle, IoError> open_key(ProviderHandle provider,
                                             std::string_view key_name) override {
    auto folder = folder_for(provider, key_name);
    if (!folder)
      return std::unexpected(folder.error());
    const std::string name(key_name);
    auto key = read_key_file(**folder, name);
    if (!key)
      return std::unexpected(key.error());
    return add_key(KeyEntry{*folder, name,
                            std::make_shared<const base::P256PrivateKey>(std::move(*key)), true});
  }

  std::expected<std::size_t, IoError> export_key(KeyHandle handle, std::string_view blob_type,
                                                 std::span<std::uint8_t> output) override {
    auto key = persisted_key(handle);
    if (!key)
      return std::unexpected(key.error());
    if (blob_type != kBlobTypeEccPublic)
      return std::unexpected(key_storage_error(kNteNotSupported));
    if (output.size() < kEccPublicP256BlobSize)
      return std::unexpected(key_storage_error(kNteBufferTooSmall));
    const auto blob = ecc_public_p256_blob((*key)->public_point());
    std::copy(blob.begin(), blob.end(), output.begin());
    return blob.size();
  }

  std::expected<std::size_t, IoError> sign_hash(KeyHandle handle,
                                                std::span<const std::uint8_t> hash,
                                                std::span<std::uint8_t> signature) override {
    auto key = persisted_key(handle);
    if (!key)
      return std::unexpected(key.error());
    return sign_p256_hash(**key, hash, signature);
  }

  std::expected<void, IoError> delete_key(KeyHandle handle) override {
    const std::lock_guard lock(mutex_);
    const auto found = keys_.find(handle.value);
    if (found == keys_.end())
      return std::unexpected(key_storage_error(kNteInvalidHandle));
    const KeyEntry& entry = found->second;
    // A key that was never persisted has no file to remove.
    if (entry.persisted) {
      if (auto removed = key_folder::remove(*entry.folder, entry.name); !removed)
        return removed;
    }
    keys_.erase(found);
    return {};
  }

  void free_object(std::uint64_t handle) override {
    const std::lock_guard lock(mutex_);
    if (providers_.erase(handle) == 0)
      keys_.erase(handle);
  }

 private:
  // The folder behind a provider handle, for a key name of the pattern only:
  // any other name is refused before the file system is touched.
  std::expected<std::shared_ptr<const KeyFolder>, IoError> folder_for(ProviderHandle provider,
                                                                      std::string_view key_name) {
    if (!is_valid_key_name(key_name))
      return std::unexpected(key_storage_error(kNteInvalidParameter));
    const std::lock_guard lock(mutex_);
    const auto found = providers_.find(provider.value);
    if (found == providers_.end())
      return std::unexpected(key_storage_error(kNteInvalidHandle));
    return found->second;
  }

  KeyHandle add_key(KeyEntry entry) {
    const std::lock_guard lock(mutex_);
    const std::uint64_t handle = next_handle_++;
    keys_.emplace(handle, std::move(entry));
    return KeyHandle{handle};
  }

  // The key behind a handle, once it is persisted; signing happens outside the
  // lock on this shared copy.
  std::expected<std::shared_ptr<const base::P256PrivateKey>, IoError> persisted_key(
      KeyHandle handle) {
    const std::lock_guard lock(mutex_);
    const auto found = keys_.find(handle.value);
    if (found == keys_.end())
      return std::unexpected(key_storage_error(kNteInvalidHandle));
    if (!found->second.persisted)
      return std::unexpected(key_storage_error(kNteBadKeyState));
    return found->second.key;
  }

  const std::filesystem::path folder_;
  std::mutex mutex_;
  std::uint64_t next_handle_ = 1;
  std::map<std::uint64_t, std::shared_ptr<const KeyFolder>> providers_;
  std::map<std::uint64_t, KeyEntry> keys_;
};

}  // namespace

std::shared_ptr<KeyStorageProvider> make_software_key_storage(std::filesystem::path folder) {
  return std::make_shared<SoftwareKeyStorage>(std::move(folder));
}

// The account's own keys: the service's beside its account data, a user's in
// the user's local data folder. Like the platform's key storage, they lie
// outside the folders that data removal deletes.
std::expected<std::filesystem::path, IoError> default_software_key_folder(const Folders& folders) {
  auto base = folders.path(KnownFolder::LocalAppData);
  if (!base)
    return std::unexpected(base.error());
  // The service's own folder is the product's already; a user's is shared.
  if (*base == folders.path(KnownFolder::ServiceAppData))
    return *base / "keys";
  return *base / "quorbel" / "keys";
}

}  // namespace quorbel::platform
