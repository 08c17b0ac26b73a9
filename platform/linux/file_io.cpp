/*
 * Moves bytes through Linux descriptors and finishes what the kernel may cut short. Reads repeat
 * until the buffer is full, a limit is met or the input ends; writes and socket sends share one
 * loop that runs until no bytes are left. Calls interrupted by a signal are retried, and other
 * failures come back as the errno of that moment. The atomic file write builds on these: it fills
 * and flushes a temporary file beside the target, then renames it over the target, and that order
 * is what keeps a half-written target from appearing.
 */
#include "quorbel/platform/file_io.hpp"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "quorbel/platform/unique_fd.hpp"

namespace quorbel::platform {
namespace {

// One read, repeated when a signal interrupts it.
std::expected<std::size_t, IoError> read_some(int fd, void* buffer, std::size_t size) {
  for (;;) {
    const ssize_t n = ::read(fd, buffer, size);
    if (n >= 0)
      return static_cast<std::size_t>(n);
    if (errno != EINTR)
      return std::unexpected(last_error());
  }
}

// The one write loop, for files (write) and sockets (send without SIGPIPE).
template <class WriteOnce>
std::expected<void, IoError> write_loop(std::span<const std::uint8_t> bytes, WriteOnce write_once) {
  while (!bytes.empty()) {
    // A call may take fewer bytes than offered: if 10 are offered and 4 taken, the next pass
    // offers the last 6.
    const ssize_t n = write_once(bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0)
      return std::unexpected(last_error());
    // Zero bytes taken sets no errno and makes no progress, so it has to end the loop, which would
    // otherwise spin.
    if (n == 0)
      return std::unexpected(IoError::fixed(IoKind::Other, "failed to write whole buffer"));
    bytes = bytes.subspan(static_cast<std::size_t>(n));
  }
  return {};
}

std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace

// A count below the buffer's size means the input ended early; it is not an error, so callers that
// need a full buffer must compare the two.
std::expected<std::size_t, IoError> read_into(int fd, std::span<std::uint8_t> buffer) {
  std::size_t done = 0;
  while (done < buffer.size()) {
    auto n = read_some(fd, buffer.data() + done, buffer.size() - done);
    if (!n)
      return std::unexpected(n.error());
    if (*n == 0)
      break;
    done += *n;
  }
  return done;
}

// Reaching `limit` is a success too, so a result of exactly `limit` bytes does not tell whether
// more input follows.
std::expected<std::string, IoError> read_all(int fd, std::size_t limit) {
  std::string content;
  char buffer[16384];
  while (content.size() < limit) {
    // With a limit of 20000, a full first read takes 16384 bytes and the next asks for at most
    // 3616, so nothing past the limit is consumed from the descriptor.
    const std::size_t want = std::min(sizeof buffer, limit - content.size());
    auto n = read_some(fd, buffer, want);
    if (!n)
      return std::unexpected(n.error());
    if (*n == 0)
      break;
    content.append(buffer, *n);
  }
  return content;
}

// Works like read_into, but pread takes the position from `offset + done` and leaves the
// descriptor's own file position where it was.
std::expected<std::size_t, IoError> read_at(int fd, std::uint64_t offset,
                                            std::span<std::uint8_t> buffer) {
  std::size_t done = 0;
  while (done < buffer.size()) {
    const ssize_t n =
        ::pread(fd, buffer.data() + done, buffer.size() - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0)
      return std::unexpected(last_error());
    if (n == 0)
      break;
    done += static_cast<std::size_t>(n);
  }
  return done;
}

std::expected<void, IoError> write_all(int fd, std::span<const std::uint8_t> bytes) {
  return write_loop(bytes,
                    [fd](const void* data, std::size_t size) { return ::write(fd, data, size); });
}

std::expected<void, IoError> write_all(int fd, std::string_view bytes) {
  return write_all(fd, bytes_of(bytes));
}

// MSG_NOSIGNAL turns a closed peer into an EPIPE failure, where a plain write would raise SIGPIPE
// and by default end the process.
std::expected<void, IoError> send_all(int socket, std::string_view bytes) {
  return write_loop(bytes_of(bytes), [socket](const void* data, std::size_t size) {
    return ::send(socket, data, size, MSG_NOSIGNAL);
  });
}

// Builds the path one part at a time: /a/b skips the root, then makes /a and /a/b. Folders that
// already exist keep their mode, since chmod runs just after a successful mkdir.
std::expected<void, IoError> make_folders(const std::filesystem::path& folder, mode_t mode) {
  std::filesystem::path partial;
  for (const auto& part : folder) {
    partial /= part;
    if (partial == partial.root_path())
      continue;
    if (::mkdir(partial.c_str(), mode) == 0) {
      // The mode given to mkdir is narrowed by the umask.
      if (::chmod(partial.c_str(), mode) != 0)
        return std::unexpected(last_error());
    } else if (errno != EEXIST) {
      return std::unexpected(last_error());
    }
  }
  return {};
}

// Stays in the target's folder, so the later rename does not cross file systems; data.json gives
// data.tmp.
std::filesystem::path temporary_sibling(const std::filesystem::path& target) {
  std::filesystem::path sibling = target;
  sibling.replace_extension("tmp");
  return sibling;
}

std::expected<void, IoError> write_file_atomically(const std::filesystem::path& target,
                                                   std::span<const std::uint8_t> content,
                                                   const AtomicWriteOptions& options) {
  // Null when no fault is asked for; `failing` then answers false at every step and the real calls
  // run.
  const WriteFault* fault = options.seams.fault_to_inject();
  const auto failing = [fault](WriteStep step) { return fault && fault->step == step; };
  const std::filesystem::path temporary = temporary_sibling(target);
  {
    if (failing(WriteStep::Create))
      return std::unexpected(IoError::from_errno(fault->error_number));
    // O_TRUNC lets a leftover temporary file be reused, and O_NOFOLLOW refuses a link in its
    // place.
    UniqueFd file(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW,
                         options.mode));
    if (!file)
      return std::unexpected(last_error());
    // The mode given to open is narrowed by the umask.
    if (::fchmod(file.get(), options.mode) != 0)
      return std::unexpected(last_error());
    if (failing(WriteStep::Write)) {
      // A partial write, as a full disk would leave it.
      if (auto half = write_all(file.get(), content.first(content.size() / 2)); !half)
        return half;
      return std::unexpected(IoError::from_errno(fault->error_number));
    }
    if (auto written = write_all(file.get(), content); !written)
      return written;
    if (failing(WriteStep::Flush))
      return std::unexpected(IoError::from_errno(fault->error_number));
    // The content must reach the disk before the rename, or a crash could leave the target's name
    // on an incomplete file.
    if (::fsync(file.get()) != 0)
      return std::unexpected(last_error());
    // Closed by hand because close can still report a write error, which must stop the rename.
    if (file.close() != 0)
      return std::unexpected(last_error());
  }
  if (failing(WriteStep::Rename))
    return std::unexpected(IoError::from_errno(fault->error_number));
  // Replaces the target in one step: a reader opening it gets the old content or the new, not a
  // mix.
  if (::rename(temporary.c_str(), target.c_str()) != 0)
    return std::unexpected(last_error());
  // Make the rename itself durable; see the header for why a failure here is
  // not reported.
  const std::filesystem::path folder =
      target.has_parent_path() ? target.parent_path() : std::filesystem::path(".");
  UniqueFd directory(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (directory)
    ::fsync(directory.get());
  return {};
}

}  // namespace quorbel::platform
