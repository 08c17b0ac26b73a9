// The TPM key storage provider of this build. No TPM-backed provider exists
// yet, so it opens, supports no algorithm and holds no key: the device key
// store then gives "the TPM cannot hold a P-256 key" and uses software.
#include <atomic>

#include "quorbel/platform/key_storage.hpp"

namespace quorbel::platform {
namespace {

class UnavailableTpmKeyStorage final : public KeyStorageProvider {
 public:
  std::expected<ProviderHandle, IoError> open_storage_provider() override {
    return ProviderHandle{next_handle_++};
  }
  std::expected<void, IoError> is_algorithm_supported(ProviderHandle, std::string_view) override {
    return std::unexpected(key_storage_error(kNteNotSupported));
  }
  std::expected<KeyHandle, IoError> create_persisted_key(ProviderHandle, std::string_view,
                                                         std::string_view) override {
    return std::unexpected(key_storage_error(kNteNotSupported));
  }
  std::expected<void, IoError> finalize_key(KeyHandle, std::uint32_t) override {
    return std::unexpected(key_storage_error(kNteInvalidHandle));
  }
  std::expected<KeyHandle, IoError> open_key(ProviderHandle, std::string_view) override {
    return std::unexpected(key_storage_error(kNteBadKeyset));
  }
  std::expected<std::size_t, IoError> export_key(KeyHandle, std::string_view,
                                                 std::span<std::uint8_t>) override {
    return std::unexpected(key_storage_error(kNteInvalidHandle));
  }
  std::expected<std::size_t, IoError> sign_hash(KeyHandle, std::span<const std::uint8_t>,
                                                std::span<std::uint8_t>) override {
    return std::unexpected(key_storage_error(kNteInvalidHandle));
  }
  std::expected<void, IoError> delete_key(KeyHandle) override {
    return std::unexpected(key_storage_error(kNteInvalidHandle));
  }
  // Provider handles hold nothing.
  void free_object(std::uint64_t) override {}

 private:
  std::atomic<std::uint64_t> next_handle_ = 1;
};

}  // namespace

std::shared_ptr<KeyStorageProvider> make_tpm_key_storage() {
  return std::make_shared<UnavailableTpmKeyStorage>();
}

}  // namespace quorbel::platform
