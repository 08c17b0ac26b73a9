// The protected folder of persisted keys, shared by the key storage providers:
// one file per key, mode 0600, in a folder of this account's with mode 0700.
// Every file operation goes through the folder's descriptor and never through
// a link.
#pragma once

#include <openssl/crypto.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "quorbel/platform/io_error.hpp"
#include "quorbel/platform/unique_fd.hpp"

namespace quorbel::platform::key_folder {

// A key file is at most a few hundred bytes; anything much larger is not a key.
inline constexpr std::size_t kMaxKeyFileSize = 4096;

// Scrubs a buffer that held key material.
struct CleansedBytes {
  std::vector<std::uint8_t> bytes;
  CleansedBytes() = default;
  explicit CleansedBytes(std::vector<std::uint8_t> b) : bytes(std::move(b)) {}
  CleansedBytes(CleansedBytes&& other) noexcept : bytes(std::move(other.bytes)) {
    other.bytes.clear();
  }
  CleansedBytes(const CleansedBytes&) = delete;
  CleansedBytes& operator=(const CleansedBytes&) = delete;
  ~CleansedBytes() { OPENSSL_cleanse(bytes.data(), bytes.size()); }
};

struct KeyFolder {
  KeyFolder(std::filesystem::path folder_path, int folder_fd)
      : path(std::move(folder_path)), fd(folder_fd) {}
  std::filesystem::path path;
  UniqueFd fd;
};

// Creates the folder when missing and opens it without following a link; it
// must be this account's, and is narrowed to mode 0700.
std::expected<std::shared_ptr<const KeyFolder>, IoError> open(const std::filesystem::path& path);

// True when the folder holds an entry `file_name` (of any type).
std::expected<bool, IoError> exists(const KeyFolder& folder, const std::string& file_name);

// The whole file `file_name` (at most kMaxKeyFileSize bytes; a larger one
// fails with `too_large`). A missing file is kNteBadKeyset.
std::expected<void, IoError> read(const KeyFolder& folder, const std::string& file_name,
                                  CleansedBytes& out, const IoError& too_large);

// Writes a new file: exclusive create (kNteExists when it exists), mode 0600
// whatever the umask, flushed to disk with its folder. A failure leaves no
// file behind.
std::expected<void, IoError> write(const KeyFolder& folder, const std::string& file_name,
                                   std::span<const std::uint8_t> bytes);

// Removes the file; a missing one is kNteBadKeyset.
std::expected<void, IoError> remove(const KeyFolder& folder, const std::string& file_name);

}  // namespace quorbel::platform::key_folder
