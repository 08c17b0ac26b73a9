// The device key store: persisted, named P-256 signing keys in the platform's
// key storage, held by the TPM when it can hold such a key and by the software
// provider otherwise. The private key never leaves the key storage. All
// operations block (the TPM may be slow): run them on blocking threads.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "quorbel/auth/jwk.hpp"
#include "quorbel/base/crypto.hpp"
#include "quorbel/platform/io_error.hpp"
#include "quorbel/platform/key_storage.hpp"

namespace quorbel::device_key {

using platform::IoError;

// Where a key lives, in this order.
enum class KeyKind { Tpm, Software };

// "tpm" or "windows-software": what callers report as the key's kind.
std::string_view key_kind_text(KeyKind kind);
// "Microsoft Platform Crypto Provider" or "Microsoft Software Key Storage Provider".
std::string_view key_kind_provider(KeyKind kind);

// One open key. Owns its key storage handle, released when the object goes;
// moved, never copied. The provider that issued the handle is kept alive with
// it. One key may be used from any thread, one call at a time.
class DeviceKey {
 public:
  DeviceKey(DeviceKey&& other) noexcept;
  DeviceKey& operator=(DeviceKey&& other) noexcept;
  DeviceKey(const DeviceKey&) = delete;
  DeviceKey& operator=(const DeviceKey&) = delete;
  ~DeviceKey();

  KeyKind kind() const { return kind_; }

 private:
  friend class DeviceKeyStore;
  friend std::expected<auth::PublicJwk, IoError> export_public_jwk(const DeviceKey& key);
  friend std::expected<base::P256Signature, IoError> sign_with_device_key(
      const DeviceKey& key, std::span<const std::uint8_t> message);
  friend std::expected<void, IoError> delete_device_key(DeviceKey key);

  DeviceKey(KeyKind kind, std::shared_ptr<platform::KeyStorageProvider> provider,
            platform::KeyHandle handle)
      : kind_(kind), provider_(std::move(provider)), handle_(handle) {}
  void release();

  KeyKind kind_;
  std::shared_ptr<platform::KeyStorageProvider> provider_;
  platform::KeyHandle handle_;
};

// The reasons `tpm_unusable_reason` gives.
inline constexpr std::string_view kNoTpm = "the machine has no TPM";
inline constexpr std::string_view kTpm12 = "a TPM 1.2 cannot hold a P-256 key";
inline constexpr std::string_view kTpmNoP256 = "the TPM cannot hold a P-256 key";

// The texts of the store's own failures.
inline constexpr std::string_view kNotP256Key = "the device key is not a P-256 key";
inline constexpr std::string_view kUnexpectedSignatureLength = "unexpected signature length";
// Follows the key name, quoted, when a name is outside the product's key name
// pattern (such a name never reaches the key storage).
inline constexpr std::string_view kNotAKeyName = " is not a device key name";

// What creation does when the chosen provider already holds the name: use
// that key, or fail with the key storage's kNteExists status (for callers
// that must never be handed an older key; they pick another name).
enum class IfKeyExists { Open, Refuse };

// The platform's key storage: the TPM presence query and the two providers.
// Every operation opens its provider afresh and releases it before returning.
class DeviceKeyStore {
 public:
  DeviceKeyStore(std::shared_ptr<platform::TpmPresence> tpm_presence,
                 std::shared_ptr<platform::KeyStorageProvider> tpm,
                 std::shared_ptr<platform::KeyStorageProvider> software);

  // This machine's key storage: the TPM reached through `tcti` (the kernel's
  // resource manager) and the software provider, both keeping their files in
  // the account's key folder.
  static std::expected<DeviceKeyStore, IoError> open_system(
      const platform::Folders& folders = platform::Folders::standard(),
      const std::string& tcti = std::string(platform::kTpmDeviceTcti));

  // No reason when the TPM can hold a P-256 key, else why not.
  std::expected<std::optional<std::string_view>, IoError> tpm_unusable_reason() const;
  // Creates the key `key_name` (in the TPM when it can hold it, else in
  // software), or opens the existing key of that name.
  std::expected<DeviceKey, IoError> create_device_key(
      std::string_view key_name, IfKeyExists if_exists = IfKeyExists::Open) const;
  // The key `key_name` from the TPM provider, else the software provider;
  // nothing when neither holds it.
  std::expected<std::optional<DeviceKey>, IoError> open_device_key(std::string_view key_name) const;

 private:
  std::expected<DeviceKey, IoError> create_persisted_key(KeyKind kind, std::string_view key_name,
                                                         IfKeyExists if_exists) const;
  const std::shared_ptr<platform::KeyStorageProvider>& provider(KeyKind kind) const;

  std::shared_ptr<platform::TpmPresence> tpm_presence_;
  std::shared_ptr<platform::KeyStorageProvider> tpm_;
  std::shared_ptr<platform::KeyStorageProvider> software_;
};

// The key's public half as a JSON Web Key.
std::expected<auth::PublicJwk, IoError> export_public_jwk(const DeviceKey& key);
// The 64-byte r||s signature over the SHA-256 digest of `message`.
std::expected<base::P256Signature, IoError> sign_with_device_key(
    const DeviceKey& key, std::span<const std::uint8_t> message);
// Deletes the key from its key storage; consumes the key.
std::expected<void, IoError> delete_device_key(DeviceKey key);

}  // namespace quorbel::device_key
