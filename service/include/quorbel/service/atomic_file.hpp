// Rewriting a file so that readers see either the whole old or the whole new
// content, also across a crash.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>

#include "quorbel/platform/io_error.hpp"

namespace quorbel::service {

// The target with its extension replaced by "tmp" ("state.json" gives
// "state.tmp", "name" gives "name.tmp"), in the target's folder.
std::filesystem::path temporary_sibling(const std::filesystem::path& target);

// Writes the whole content to the temporary sibling (created or truncated,
// mode 0600 whatever the umask), flushes it to the disk, renames it over the
// target and flushes the folder. Returns the error of the first step that
// failed; every failure before the rename leaves the target untouched. A
// temporary file left by a failure is truncated by the next call.
std::expected<void, platform::IoError> write_file_atomically(const std::filesystem::path& target,
                                                             std::span<const std::uint8_t> content);

#ifdef QUORBEL_TEST_SEAMS
// The steps a test can make fail, each with the given errno.
enum class WriteStep { Create, Write, Flush, Rename };
struct WriteFault {
  WriteStep step;
  int error_number;
};
std::expected<void, platform::IoError> write_file_atomically(const std::filesystem::path& target,
                                                             std::span<const std::uint8_t> content,
                                                             const WriteFault& fault);
#endif

}  // namespace quorbel::service
