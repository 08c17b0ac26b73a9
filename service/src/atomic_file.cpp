/*
 * Replaces a file so that its name leads either to the old content or to the complete new content.
 * The bytes go to a sibling file first, are flushed there, and the sibling is then renamed over
 * the target. The plain call and the test build's overload share one routine, which asks at each
 * stage whether an injected fault is due. An error returned to the caller means the target was not
 * replaced, though a sibling file may stay behind.
 */
#include "quorbel/service/atomic_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

#include "fd.hpp"

namespace quorbel::service {
namespace {

using platform::IoError;

// The test overload converts its own step to this type by number, so the order here must match
// that enum.
enum class Step { Create, Write, Flush, Rename };
struct Fault {
  Step step;
  int error_number;
};

bool failing(const std::optional<Fault>& fault, Step step) {
  return fault && fault->step == step;
}

// One write may take fewer bytes than offered: if 4 of 10 are accepted, the next call offers the 6
// from offset 4. Empty content succeeds without a call.
std::expected<void, IoError> write_all(int fd, std::span<const std::uint8_t> content) {
  std::size_t done = 0;
  while (done < content.size()) {
    const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
    if (n < 0) {
      // The interrupted call wrote nothing, so the same range is offered again.
      if (errno == EINTR)
        continue;
      return std::unexpected(IoError::from_errno(errno));
    }
    done += static_cast<std::size_t>(n);
  }
  return {};
}

std::expected<void, IoError> write_atomically(const std::filesystem::path& target,
                                              std::span<const std::uint8_t> content,
                                              const std::optional<Fault>& fault) {
  const std::filesystem::path temporary = temporary_sibling(target);
  {
    if (failing(fault, Step::Create))
      return std::unexpected(IoError::from_errno(fault->error_number));
    // O_TRUNC drops what an earlier failed attempt left, and O_NOFOLLOW makes a link at this name
    // an error instead of writing through it. The mode counts only for a newly created file; a
    // leftover keeps its own until fchmod.
    Fd file(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (file.get() < 0)
      return std::unexpected(IoError::from_errno(errno));
    // The mode given to open is narrowed by the umask; the files stay private.
    if (::fchmod(file.get(), 0600) != 0)
      return std::unexpected(IoError::from_errno(errno));
    if (failing(fault, Step::Write)) {
      // A partial write, as a full disk would leave it.
      if (auto half = write_all(file.get(), content.first(content.size() / 2)); !half)
        return half;
      return std::unexpected(IoError::from_errno(fault->error_number));
    }
    if (auto written = write_all(file.get(), content); !written)
      return written;
    if (failing(fault, Step::Flush))
      return std::unexpected(IoError::from_errno(fault->error_number));
    // The content must reach the disk before the rename, or a power loss could leave the target's
    // name on incomplete data.
    if (::fsync(file.get()) != 0)
      return std::unexpected(IoError::from_errno(errno));
  }
  if (failing(fault, Step::Rename))
    return std::unexpected(IoError::from_errno(fault->error_number));
  if (::rename(temporary.c_str(), target.c_str()) != 0)
    return std::unexpected(IoError::from_errno(errno));
  // Make the rename itself durable. The new content is in place already, so a
  // failure here is not reported as a failed write: the caller would otherwise
  // keep an older state in memory than the one on disk.
  const std::filesystem::path folder =
      target.has_parent_path() ? target.parent_path() : std::filesystem::path(".");
  Fd directory(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (directory.get() >= 0)
    ::fsync(directory.get());
  return {};
}

}  // namespace

// "state.json" gives "state.tmp" in the same folder, which keeps the rename within one directory.
// Targets differing only in their extension share this name, so their writes must not overlap.
std::filesystem::path temporary_sibling(const std::filesystem::path& target) {
  std::filesystem::path sibling = target;
  sibling.replace_extension("tmp");
  return sibling;
}

std::expected<void, IoError> write_file_atomically(const std::filesystem::path& target,
                                                   std::span<const std::uint8_t> content) {
  return write_atomically(target, content, std::nullopt);
}

#ifdef QUORBEL_TEST_SEAMS
std::expected<void, IoError> write_file_atomically(const std::filesystem::path& target,
                                                   std::span<const std::uint8_t> content,
                                                   const WriteFault& fault) {
  return write_atomically(target, content,
                          Fault{static_cast<Step>(fault.step), fault.error_number});
}
#endif

}  // namespace quorbel::service
