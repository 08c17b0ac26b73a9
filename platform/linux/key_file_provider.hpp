// A key storage provider whose persisted keys are files of one key folder. The
// handles, the key name rule, the file handling and the order of the checks are
// the same for the software and the TPM providers; each says only what a key
// is: how one is made, what its file holds, what its public point is and how
// it signs.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "key_handles.hpp"
#include "quorbel/platform/key_storage.hpp"

namespace quorbel::platform::key_folder {

template <class Key>
class KeyFileProvider : public KeyStorageProvider {
 public:
  // A key named NAME lives in the file NAME + `file_suffix` of `folder`.
  KeyFileProvider(std::filesystem::path folder, std::string file_suffix)
      : folder_(std::move(folder)), handles_(std::move(file_suffix)) {}

  // Opens the key folder only.
  std::expected<ProviderHandle, IoError> open_storage_provider() final {
    return handles_.open_provider(folder_);
  }

  std::expected<void, IoError> is_algorithm_supported(ProviderHandle provider,
                                                      std::string_view algorithm) override {
    return handles_.check_algorithm(provider, algorithm);
  }

  std::expected<KeyHandle, IoError> create_persisted_key(ProviderHandle provider,
                                                         std::string_view algorithm,
                                                         std::string_view key_name) final {
    auto folder = handles_.folder_for_new(provider, algorithm, key_name);
    if (!folder)
      return std::unexpected(folder.error());
    auto key = make_key();
    if (!key)
      return std::unexpected(key.error());
    return handles_.add({*folder, handles_.file_name(key_name), std::move(*key), false});
  }

  std::expected<void, IoError> finalize_key(KeyHandle handle, std::uint32_t flags) final {
    return handles_.finalize(handle, flags, [this](const Key& key) { return file_bytes(key); });
  }

  std::expected<KeyHandle, IoError> open_key(ProviderHandle provider,
                                             std::string_view key_name) final {
    auto folder = handles_.folder_for(provider, key_name);
    if (!folder)
      return std::unexpected(folder.error());
    const std::string file_name = handles_.file_name(key_name);
    CleansedBytes bytes;
    if (auto read = key_folder::read(**folder, file_name, bytes, not_a_key_file(file_name));
        !read) {
      return std::unexpected(read.error());
    }
    auto key = read_key(bytes.bytes, file_name);
    if (!key)
      return std::unexpected(key.error());
    return handles_.add({*folder, file_name, std::move(*key), true});
  }

  std::expected<std::size_t, IoError> export_key(KeyHandle handle, std::string_view blob_type,
                                                 std::span<std::uint8_t> output) final {
    auto key = handles_.persisted_key(handle);
    if (!key)
      return std::unexpected(key.error());
    return export_public_blob(blob_type, output, public_point(*key));
  }

  // Signs outside the handles' lock, on the handle's copy of the key.
  std::expected<std::size_t, IoError> sign_hash(KeyHandle handle,
                                                std::span<const std::uint8_t> hash,
                                                std::span<std::uint8_t> signature) final {
    auto key = handles_.persisted_key(handle);
    if (!key)
      return std::unexpected(key.error());
    return sign(*key, hash, signature);
  }

  // Removes the key's file; the provider holds nothing else of it.
  std::expected<void, IoError> delete_key(KeyHandle handle) final {
    return handles_.delete_key(handle);
  }

  void free_object(std::uint64_t handle) final { handles_.free_object(handle); }

 protected:
  // A new key, before its file is written.
  virtual std::expected<Key, IoError> make_key() = 0;
  // What the key's file holds.
  virtual std::expected<CleansedBytes, IoError> file_bytes(const Key& key) const = 0;
  // The key a file's bytes hold; bytes that hold none fail with not_a_key_file.
  virtual std::expected<Key, IoError> read_key(std::span<const std::uint8_t> bytes,
                                               std::string_view file_name) = 0;
  // The failure of a file that holds no key of this provider's, or is too large.
  virtual IoError not_a_key_file(std::string_view file_name) const = 0;
  virtual base::P256Point public_point(const Key& key) const = 0;
  virtual std::expected<std::size_t, IoError> sign(const Key& key,
                                                   std::span<const std::uint8_t> hash,
                                                   std::span<std::uint8_t> signature) = 0;

 private:
  const std::filesystem::path folder_;
  KeyHandles<Key> handles_;
};

}  // namespace quorbel::platform::key_folder
