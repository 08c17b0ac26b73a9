// The handles of one key storage provider: the key folders it has opened and
// the keys it holds, each with its folder, its file name, and whether its file
// has been written. Shared by the software and the TPM providers, which differ
// only in what a key is and how its file's bytes are made.
#pragma once

#include <algorithm>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "key_folder.hpp"
#include "quorbel/platform/key_storage.hpp"

namespace quorbel::platform::key_folder {

// A key's public point as the "ECCPUBLICBLOB" export, into `output`.
inline std::expected<std::size_t, IoError> export_public_blob(std::string_view blob_type,
                                                              std::span<std::uint8_t> output,
                                                              const base::P256Point& point) {
  if (blob_type != kBlobTypeEccPublic)
    return std::unexpected(key_storage_error(kNteNotSupported));
  if (output.size() < kEccPublicP256BlobSize)
    return std::unexpected(key_storage_error(kNteBufferTooSmall));
  const auto blob = ecc_public_p256_blob(point);
  std::copy(blob.begin(), blob.end(), output.begin());
  return blob.size();
}

template <class Key>
class KeyHandles {
 public:
  // A key named NAME lives in the file NAME + `file_suffix`.
  explicit KeyHandles(std::string file_suffix) : file_suffix_(std::move(file_suffix)) {}

  struct Entry {
    std::shared_ptr<const KeyFolder> folder;
    std::string file_name;
    Key key;
    bool persisted = false;
  };

  // Opens (or creates) the key folder and gives it a provider handle.
  std::expected<ProviderHandle, IoError> open_provider(const std::filesystem::path& path) {
    auto folder = open(path);
    if (!folder)
      return std::unexpected(folder.error());
    const std::lock_guard lock(mutex_);
    const std::uint64_t handle = next_handle_++;
    providers_.emplace(handle, std::move(*folder));
    return ProviderHandle{handle};
  }

  // An open provider handle asked for the one algorithm both providers make.
  std::expected<void, IoError> check_algorithm(ProviderHandle provider,
                                               std::string_view algorithm) {
    {
      const std::lock_guard lock(mutex_);
      if (!providers_.contains(provider.value))
        return std::unexpected(key_storage_error(kNteInvalidHandle));
    }
    if (algorithm != kAlgorithmEcdsaP256)
      return std::unexpected(key_storage_error(kNteNotSupported));
    return {};
  }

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

  std::string file_name(std::string_view key_name) const {
    return std::string(key_name) + file_suffix_;
  }

  // The folder for a new key: a name of the pattern, the one algorithm both
  // providers make, and no file of that name yet.
  std::expected<std::shared_ptr<const KeyFolder>, IoError> folder_for_new(
      ProviderHandle provider, std::string_view algorithm, std::string_view key_name) {
    auto folder = folder_for(provider, key_name);
    if (!folder)
      return std::unexpected(folder.error());
    if (algorithm != kAlgorithmEcdsaP256)
      return std::unexpected(key_storage_error(kNteNotSupported));
    auto found = exists(**folder, file_name(key_name));
    if (!found)
      return std::unexpected(found.error());
    if (*found)
      return std::unexpected(key_storage_error(kNteExists));
    return folder;
  }

  KeyHandle add(Entry entry) {
    const std::lock_guard lock(mutex_);
    const std::uint64_t handle = next_handle_++;
    keys_.emplace(handle, std::move(entry));
    return KeyHandle{handle};
  }

  // Writes a new key's file with the bytes `file_bytes(key)` makes
  // (an expected CleansedBytes) and marks it persisted.
  template <class FileBytes>
  std::expected<void, IoError> finalize(KeyHandle handle, std::uint32_t flags,
                                        FileBytes&& file_bytes) {
    const std::lock_guard lock(mutex_);
    const auto found = keys_.find(handle.value);
    if (found == keys_.end())
      return std::unexpected(key_storage_error(kNteInvalidHandle));
    Entry& entry = found->second;
    if (entry.persisted)
      return std::unexpected(key_storage_error(kNteBadKeyState));
    if ((flags & ~kSilentFlag) != 0)
      return std::unexpected(key_storage_error(kNteBadFlags));
    std::expected<CleansedBytes, IoError> bytes = file_bytes(std::as_const(entry.key));
    if (!bytes)
      return std::unexpected(bytes.error());
    if (auto written = write(*entry.folder, entry.file_name, bytes->bytes); !written)
      return written;
    entry.persisted = true;
    return {};
  }

  // A copy of the key behind a handle, once it is persisted; callers use it
  // outside the lock.
  std::expected<Key, IoError> persisted_key(KeyHandle handle) {
    const std::lock_guard lock(mutex_);
    const auto found = keys_.find(handle.value);
    if (found == keys_.end())
      return std::unexpected(key_storage_error(kNteInvalidHandle));
    if (!found->second.persisted)
      return std::unexpected(key_storage_error(kNteBadKeyState));
    return found->second.key;
  }

  // Removes the key's file and its handle; a key that was never persisted has
  // no file to remove.
  std::expected<void, IoError> delete_key(KeyHandle handle) {
    const std::lock_guard lock(mutex_);
    const auto found = keys_.find(handle.value);
    if (found == keys_.end())
      return std::unexpected(key_storage_error(kNteInvalidHandle));
    const Entry& entry = found->second;
    if (entry.persisted) {
      if (auto removed = remove(*entry.folder, entry.file_name); !removed)
        return removed;
    }
    keys_.erase(found);
    return {};
  }

  void free_object(std::uint64_t handle) {
    const std::lock_guard lock(mutex_);
    if (providers_.erase(handle) == 0)
      keys_.erase(handle);
  }

 private:
  const std::string file_suffix_;
  std::mutex mutex_;
  std::uint64_t next_handle_ = 1;
  std::map<std::uint64_t, std::shared_ptr<const KeyFolder>> providers_;
  std::map<std::uint64_t, Entry> keys_;
};

}  // namespace quorbel::platform::key_folder
