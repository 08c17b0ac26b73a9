/*
 * Keeps key files in one private folder. Opening it yields a descriptor that has passed the owner
 * and mode checks, and the file operations name their entries relative to that descriptor, so
 * renaming or replacing the folder's path later does not redirect them. Missing and already
 * existing files are reported as key storage statuses, which callers can test for, and other
 * failures mostly keep their errno.
 */
#include "key_folder.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "quorbel/platform/file_io.hpp"
#include "quorbel/platform/key_storage.hpp"

namespace quorbel::platform::key_folder {

std::expected<std::shared_ptr<const KeyFolder>, IoError> open(const std::filesystem::path& path) {
  if (auto made = make_folders(path, 0700); !made)
    return std::unexpected(made.error());
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ELOOP || errno == ENOTDIR) {
      return std::unexpected(IoError::fixed(
          IoKind::PermissionDenied, "the key folder " + path.string() + " is not a folder"));
    }
    return std::unexpected(last_error());
  }
  // The descriptor gets its owner before the checks below, so their early returns do not have to
  // close it.
  auto folder = std::make_shared<KeyFolder>(path, fd);
  struct stat status {};
  if (::fstat(fd, &status) != 0)
    return std::unexpected(last_error());
  // Checked through the open descriptor rather than the path, so the folder examined is the one
  // that will be used.
  if (status.st_uid != ::geteuid()) {
    return std::unexpected(
        IoError::fixed(IoKind::PermissionDenied,
                       "the key folder " + path.string() + " is owned by another account"));
  }
  // The mask covers the setuid, setgid and sticky bits too: 02700 is reset just as 0755 is, while
  // an exact 0700 skips the fchmod.
  if ((status.st_mode & 07777) != 0700 && ::fchmod(fd, 0700) != 0)
    return std::unexpected(last_error());
  return folder;
}

std::expected<bool, IoError> exists(const KeyFolder& folder, const std::string& file_name) {
  struct stat status {};
  // A link counts as an entry even when its target is gone, which agrees with the exclusive create
  // in write().
  if (::fstatat(folder.fd.get(), file_name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0)
    return true;
  if (errno != ENOENT)
    return std::unexpected(last_error());
  return false;
}

std::expected<void, IoError> read(const KeyFolder& folder, const std::string& file_name,
                                  CleansedBytes& out, const IoError& too_large) {
  // O_NONBLOCK keeps the open from waiting on a FIFO with no writer, so the regular file check
  // below gets its turn.
  const int raw = ::openat(folder.fd.get(), file_name.c_str(),
                           O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (raw < 0) {
    if (errno == ENOENT)
      return std::unexpected(key_storage_error(kNteBadKeyset));
    if (errno == ELOOP) {
      return std::unexpected(
          IoError::fixed(IoKind::PermissionDenied, "the key file " + file_name + " is a link"));
    }
    return std::unexpected(last_error());
  }
  UniqueFd fd(raw);
  struct stat status {};
  if (::fstat(fd.get(), &status) != 0)
    return std::unexpected(last_error());
  if (!S_ISREG(status.st_mode)) {
    return std::unexpected(IoError::fixed(IoKind::InvalidData,
                                          "the key file " + file_name + " is not a regular file"));
  }
  if (static_cast<std::uint64_t>(status.st_size) > kMaxKeyFileSize)
    return std::unexpected(too_large);
  // One byte more than allowed, 4097 in all: a file that grew after fstat then shows itself by
  // filling the extra byte.
  out.bytes.resize(kMaxKeyFileSize + 1);
  auto got = read_into(fd.get(), out.bytes);
  if (!got)
    return std::unexpected(got.error());
  if (*got > kMaxKeyFileSize)
    return std::unexpected(too_large);
  // Shrinking a vector does not reallocate, so no stray copy of the key bytes is left outside the
  // buffer that gets scrubbed.
  out.bytes.resize(*got);
  return {};
}

std::expected<void, IoError> write(const KeyFolder& folder, const std::string& file_name,
                                   std::span<const std::uint8_t> bytes) {
  const int raw = ::openat(folder.fd.get(), file_name.c_str(),
                           O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (raw < 0) {
    // Returns ahead of the cleanup below, which would otherwise unlink a file that this call did
    // not create.
    if (errno == EEXIST)
      return std::unexpected(key_storage_error(kNteExists));
    return std::unexpected(last_error());
  }
  UniqueFd fd(raw);
  // Gathers the failures after the create into one result, so a single place removes the file. The
  // error is captured before unlinkat can change errno.
  auto written = [&]() -> std::expected<void, IoError> {
    if (::fchmod(fd.get(), 0600) != 0)
      return std::unexpected(last_error());
    if (auto result = write_all(fd.get(), bytes); !result)
      return result;
    if (::fsync(fd.get()) != 0 || fd.close() != 0)
      return std::unexpected(last_error());
    return {};
  }();
  if (!written) {
    ::unlinkat(folder.fd.get(), file_name.c_str(), 0);
    return std::unexpected(written.error());
  }
  ::fsync(folder.fd.get());
  return {};
}

std::expected<void, IoError> remove(const KeyFolder& folder, const std::string& file_name) {
  if (::unlinkat(folder.fd.get(), file_name.c_str(), 0) != 0) {
    if (errno == ENOENT)
      return std::unexpected(key_storage_error(kNteBadKeyset));
    return std::unexpected(last_error());
  }
  ::fsync(folder.fd.get());
  return {};
}

}  // namespace quorbel::platform::key_folder
