// Programmable doubles of the key storage and of the TPM presence query, for
// tests only: a provider whose keys are real P-256 keys in memory, whose
// every call can be scripted to answer a status, and which counts the handles
// it has handed out and not yet had back.
#pragma once

#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "quorbel/base/crypto.hpp"
#include "quorbel/platform/key_storage.hpp"

namespace quorbel::platform::testing {

enum class KeyStorageCall {
  OpenStorageProvider,
  IsAlgorithmSupported,
  CreatePersistedKey,
  FinalizeKey,
  OpenKey,
  ExportKey,
  SignHash,
  DeleteKey,
};

class FakeKeyStorageProvider final : public KeyStorageProvider {
 public:
  // Every later call of `call` answers `status` and has no effect;
  // kStatusSuccess restores the normal behaviour.
  void script(KeyStorageCall call, KeyStorageStatus status);
  // Export answers these bytes in place of the key's public blob.
  void script_export_blob(std::vector<std::uint8_t> blob);
  // Signing reports this length in place of 64.
  void script_signature_length(std::size_t length);

  // Persists a new key under `name`, as if created before.
  void add_key(const std::string& name);
  bool has_key(const std::string& name) const;
  std::optional<base::P256Point> public_point(const std::string& name) const;

  // Provider and key handles handed out and not yet released.
  std::size_t open_handles() const;
  // Releases of handles that were not open (double frees, stray handles).
  std::size_t bad_frees() const;
  // How often `call` was made, scripted or not.
  std::size_t calls(KeyStorageCall call) const;
  std::size_t total_calls() const;

  std::expected<ProviderHandle, IoError> open_storage_provider() override;
  std::expected<void, IoError> is_algorithm_supported(ProviderHandle provider,
                                                      std::string_view algorithm) override;
  std::expected<KeyHandle, IoError> create_persisted_key(ProviderHandle provider,
                                                         std::string_view algorithm,
                                                         std::string_view key_name) override;
  std::expected<void, IoError> finalize_key(KeyHandle key, std::uint32_t flags) override;
  std::expected<KeyHandle, IoError> open_key(ProviderHandle provider,
                                             std::string_view key_name) override;
  std::expected<std::size_t, IoError> export_key(KeyHandle key, std::string_view blob_type,
                                                 std::span<std::uint8_t> output) override;
  std::expected<std::size_t, IoError> sign_hash(KeyHandle key, std::span<const std::uint8_t> hash,
                                                std::span<std::uint8_t> signature) override;
  std::expected<void, IoError> delete_key(KeyHandle key) override;
  void free_object(std::uint64_t handle) override;

 private:
  struct Key {
    std::string name;
    std::shared_ptr<const base::P256PrivateKey> key;
    bool persisted = false;
  };

  // Counts the call; answers its scripted status, if any.
  std::optional<IoError> enter(KeyStorageCall call);
  Key* find_key(KeyHandle handle);
  KeyHandle add_handle(Key key);

  mutable std::mutex mutex_;
  std::map<KeyStorageCall, KeyStorageStatus> scripted_;
  std::map<KeyStorageCall, std::size_t> calls_;
  std::optional<std::vector<std::uint8_t>> export_blob_;
  std::optional<std::size_t> signature_length_;
  std::map<std::string, std::shared_ptr<const base::P256PrivateKey>> stored_;
  std::uint64_t next_handle_ = 1;
  std::set<std::uint64_t> providers_;
  std::map<std::uint64_t, Key> keys_;
  std::size_t bad_frees_ = 0;
};

class FakeTpmPresence final : public TpmPresence {
 public:
  // A TPM of this major version (a TPM 2.0 unless told otherwise).
  void script_version(std::uint32_t version) { version_ = version; }
  // The query fails with `status` (kTbsETpmNotFound: no TPM).
  void script_status(KeyStorageStatus status) { status_ = status; }

  std::expected<TpmDeviceInfo, IoError> device_info() override;

 private:
  std::uint32_t version_ = kTpmVersion20;
  KeyStorageStatus status_ = kStatusSuccess;
};

}  // namespace quorbel::platform::testing
