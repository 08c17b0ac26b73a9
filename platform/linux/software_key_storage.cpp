// The software key storage provider: each persisted key is one file, named by
// its key name, holding the PKCS#8 DER of a P-256 private key. Only names of
// the key name pattern are looked up, so nothing outside the folder is ever
// touched.
#include <memory>

#include "key_handles.hpp"
#include "quorbel/base/crypto.hpp"
#include "quorbel/platform/key_storage.hpp"

namespace quorbel::platform {
namespace {

using key_folder::CleansedBytes;
using key_folder::KeyFolder;
using SharedKey = std::shared_ptr<const base::P256PrivateKey>;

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
    return handles_.open_provider(folder_);
  }

  std::expected<void, IoError> is_algorithm_supported(ProviderHandle provider,
                                                      std::string_view algorithm) override {
    return handles_.check_algorithm(provider, algorithm);
  }

  std::expected<KeyHandle, IoError> create_persisted_key(ProviderHandle provider,
                                                         std::string_view algorithm,
                                                         std::string_view key_name) override {
    auto folder = handles_.folder_for_new(provider, algorithm, key_name);
    if (!folder)
      return std::unexpected(folder.error());
    auto key = base::P256PrivateKey::generate();
    if (!key)
      return std::unexpected(IoError::fixed(IoKind::Other, key.error().text));
    return handles_.add({*folder, handles_.file_name(key_name),
                         std::make_shared<const base::P256PrivateKey>(std::move(*key)), false});
  }

  std::expected<void, IoError> finalize_key(KeyHandle handle, std::uint32_t flags) override {
    return handles_.finalize(
        handle, flags, [](const SharedKey& key) -> std::expected<CleansedBytes, IoError> {
          auto der = key->to_pkcs8_der();
          if (!der)
            return std::unexpected(IoError::fixed(IoKind::Other, der.error().text));
          return CleansedBytes{std::move(*der)};
        });
  }

  std::expected<KeyHandle, IoError> open_key(ProviderHandle provider,
                                             std::string_view key_name) override {
    auto folder = handles_.folder_for(provider, key_name);
    if (!folder)
      return std::unexpected(folder.error());
    const std::string name = handles_.file_name(key_name);
    auto key = read_key_file(**folder, name);
    if (!key)
      return std::unexpected(key.error());
    return handles_.add(
        {*folder, name, std::make_shared<const base::P256PrivateKey>(std::move(*key)), true});
  }

  std::expected<std::size_t, IoError> export_key(KeyHandle handle, std::string_view blob_type,
                                                 std::span<std::uint8_t> output) override {
    auto key = handles_.persisted_key(handle);
    if (!key)
      return std::unexpected(key.error());
    return key_folder::export_public_blob(blob_type, output, (*key)->public_point());
  }

  // Signs outside the handles' lock, on the shared copy of the key.
  std::expected<std::size_t, IoError> sign_hash(KeyHandle handle,
                                                std::span<const std::uint8_t> hash,
                                                std::span<std::uint8_t> signature) override {
    auto key = handles_.persisted_key(handle);
    if (!key)
      return std::unexpected(key.error());
    return sign_p256_hash(**key, hash, signature);
  }

  std::expected<void, IoError> delete_key(KeyHandle handle) override {
    return handles_.delete_key(handle);
  }

  void free_object(std::uint64_t handle) override { handles_.free_object(handle); }

 private:
  const std::filesystem::path folder_;
  // A software key's file is named by its key name alone.
  key_folder::KeyHandles<SharedKey> handles_{""};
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
