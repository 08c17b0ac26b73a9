// The software key storage provider: each persisted key is one file, named by
// its key name, holding the PKCS#8 DER of a P-256 private key. Only names of
// the key name pattern are looked up, so nothing outside the folder is ever
// touched.
#include <memory>

#include "key_file_provider.hpp"
#include "quorbel/base/crypto.hpp"
#include "quorbel/platform/key_storage.hpp"

namespace quorbel::platform {
namespace {

using key_folder::CleansedBytes;
using SharedKey = std::shared_ptr<const base::P256PrivateKey>;

// A software key's file is named by its key name alone.
class SoftwareKeyStorage final : public key_folder::KeyFileProvider<SharedKey> {
 public:
  explicit SoftwareKeyStorage(std::filesystem::path folder)
      : KeyFileProvider(std::move(folder), "") {}

 private:
  std::expected<SharedKey, IoError> make_key() override {
    auto key = base::P256PrivateKey::generate();
    if (!key)
      return std::unexpected(IoError::fixed(IoKind::Other, key.error().text));
    return std::make_shared<const base::P256PrivateKey>(std::move(*key));
  }

  std::expected<CleansedBytes, IoError> file_bytes(const SharedKey& key) const override {
    auto der = key->to_pkcs8_der();
    if (!der)
      return std::unexpected(IoError::fixed(IoKind::Other, der.error().text));
    return CleansedBytes{std::move(*der)};
  }

  std::expected<SharedKey, IoError> read_key(std::span<const std::uint8_t> der,
                                             std::string_view file_name) override {
    auto key = base::P256PrivateKey::from_pkcs8_der(der);
    if (!key)
      return std::unexpected(not_a_key_file(file_name));
    return std::make_shared<const base::P256PrivateKey>(std::move(*key));
  }

  IoError not_a_key_file(std::string_view file_name) const override {
    return IoError::fixed(IoKind::InvalidData,
                          "the key file " + std::string(file_name) + " is not a P-256 private key");
  }

  base::P256Point public_point(const SharedKey& key) const override { return key->public_point(); }

  std::expected<std::size_t, IoError> sign(const SharedKey& key, std::span<const std::uint8_t> hash,
                                           std::span<std::uint8_t> signature) override {
    return sign_p256_hash(*key, hash, signature);
  }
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
