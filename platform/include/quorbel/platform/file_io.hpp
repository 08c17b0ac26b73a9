// The file and descriptor calls of the system, each wrapped once: callers get
// an IoError value and never see errno.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "quorbel/platform/io_error.hpp"

namespace quorbel::platform {

// Reads into `buffer` until it is full or the file ends; the count read.
std::expected<std::size_t, IoError> read_into(int fd, std::span<std::uint8_t> buffer);

// Reads until the file ends, or until `limit` bytes are read (the caller
// tells a longer file by passing one more than it accepts).
std::expected<std::string, IoError> read_all(
    int fd, std::size_t limit = std::numeric_limits<std::size_t>::max());

// Reads from `offset` into `buffer` until it is full or the file ends,
// leaving the descriptor's own offset alone.
std::expected<std::size_t, IoError> read_at(int fd, std::uint64_t offset,
                                            std::span<std::uint8_t> buffer);

// Writes all of `bytes`, repeating after a partial or interrupted write; a
// write that accepts nothing fails with "failed to write whole buffer".
std::expected<void, IoError> write_all(int fd, std::span<const std::uint8_t> bytes);
std::expected<void, IoError> write_all(int fd, std::string_view bytes);

// The same for a connected socket; never raises SIGPIPE: a closed peer is the
// EPIPE error.
std::expected<void, IoError> send_all(int socket, std::string_view bytes);

// Creates `folder` and each missing folder above it, each created one with
// exactly `mode` whatever the umask; folders that exist are left as they are.
std::expected<void, IoError> make_folders(const std::filesystem::path& folder, mode_t mode);

// The target with its extension replaced by "tmp" ("state.json" gives
// "state.tmp", "name" gives "name.tmp"), in the target's folder.
std::filesystem::path temporary_sibling(const std::filesystem::path& target);

// The steps of an atomic write that a test can make fail, each with the given
// errno.
enum class WriteStep { Create, Write, Flush, Rename };
struct WriteFault {
  WriteStep step;
  int error_number;
};

struct AtomicWriteOptions {
  // The file's mode, whatever the umask.
  mode_t mode = 0600;
  // Test builds only: a step that fails on cue.
  struct TestSeams {
#ifdef QUORBEL_TEST_SEAMS
    std::optional<WriteFault> fault;
    // The fault a test asked for; never one in a release build.
    const WriteFault* fault_to_inject() const {
      return fault ? &*fault : nullptr;
    }
#else
    const WriteFault* fault_to_inject() const {
      return nullptr;
    }
#endif
  };
  TestSeams seams;
};

// Writes the whole content to the temporary sibling (created or truncated,
// never through a link), flushes it to the disk, renames it over the target
// and flushes the folder. Returns the error of the first step that failed;
// every failure before the rename leaves the target untouched, and a
// temporary file left by a failure is truncated by the next call. A failed
// flush of the folder after the rename is not a failed write: the new content
// is in place, and a caller must not keep an older state than the disk's.
std::expected<void, IoError> write_file_atomically(const std::filesystem::path& target,
                                                   std::span<const std::uint8_t> content,
                                                   const AtomicWriteOptions& options = {});

}  // namespace quorbel::platform
