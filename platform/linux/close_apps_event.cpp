#include "quorbel/platform/close_apps_event.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "quorbel/platform/file_io.hpp"
#include "quorbel/platform/unique_fd.hpp"

namespace quorbel::platform {
namespace {

IoError refused(const std::filesystem::path& path, const char* why) {
  return IoError::fixed(IoKind::PermissionDenied, path.string() + " " + why);
}

std::expected<void, IoError> check_owned(int fd, const std::filesystem::path& path, bool folder) {
  struct stat info {};
  if (::fstat(fd, &info) != 0)
    return std::unexpected(last_error());
  if (folder ? !S_ISDIR(info.st_mode) : !S_ISREG(info.st_mode))
    return std::unexpected(refused(path, folder ? "is not a folder" : "is not a regular file"));
  if (info.st_uid != ::geteuid())
    return std::unexpected(refused(path, "is owned by another account"));
  if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0)
    return std::unexpected(refused(path, "is writable by others"));
  return {};
}

// Locks of the event's descriptors: open-file-description locks on single
// bytes, which belong to the descriptor (not the process) and go with it.
// Every service holds a read lock on kServiceByte for as long as it holds the
// event; kStartByte is write-locked while a service starts the event over,
// and read-locked by an opener while it looks for a service.
constexpr off_t kServiceByte = 0;
constexpr off_t kStartByte = 1;

std::expected<void, IoError> lock_byte(int fd, short type, off_t byte, bool wait) {
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = byte;
  lock.l_len = 1;
  while (::fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &lock) != 0) {
    if (errno != EINTR)
      return std::unexpected(last_error());
  }
  return {};
}

// True when another descriptor holds a lock on `byte`.
std::expected<bool, IoError> held_elsewhere(int fd, off_t byte) {
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = byte;
  lock.l_len = 1;
  if (::fcntl(fd, F_OFD_GETLK, &lock) != 0)
    return std::unexpected(last_error());
  return lock.l_type != F_UNLCK;
}

}  // namespace

std::expected<std::filesystem::path, IoError> prepare_service_runtime_folder(
    const Folders& folders) {
  const std::filesystem::path folder = service_runtime_folder(folders);
  if (auto made = make_folders(folder, 0755); !made)
    return std::unexpected(made.error());
  UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) {
    if (errno == ELOOP || errno == ENOTDIR)
      return std::unexpected(refused(folder, "is not a folder"));
    return std::unexpected(last_error());
  }
  if (auto owned = check_owned(fd.get(), folder, true); !owned)
    return std::unexpected(owned.error());
  return folder;
}

std::filesystem::path close_apps_event_path(const Folders& folders) {
  return service_runtime_folder(folders) / "close-apps";
}

std::expected<CloseAppsEvent, IoError> CloseAppsEvent::create(const Folders& folders) {
  auto folder = prepare_service_runtime_folder(folders);
  if (!folder)
    return std::unexpected(folder.error());
  const std::filesystem::path path = close_apps_event_path(folders);
  UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644));
  if (!fd)
    return std::unexpected(errno == ELOOP ? refused(path, "is a link") : last_error());
  if (auto owned = check_owned(fd.get(), path, false); !owned)
    return std::unexpected(owned.error());
  // One start at a time; no other service holds the event: it starts over,
  // not signalled.
  if (auto starting = lock_byte(fd.get(), F_WRLCK, kStartByte, true); !starting)
    return std::unexpected(starting.error());
  if (auto first = lock_byte(fd.get(), F_WRLCK, kServiceByte, false); first) {
    if (::ftruncate(fd.get(), 0) != 0)
      return std::unexpected(last_error());
  } else if (first.error().os_code() != EAGAIN && first.error().os_code() != EACCES) {
    return std::unexpected(first.error());
  }
  if (auto held = lock_byte(fd.get(), F_RDLCK, kServiceByte, true); !held)
    return std::unexpected(held.error());
  if (auto started = lock_byte(fd.get(), F_UNLCK, kStartByte, false); !started)
    return std::unexpected(started.error());
  return CloseAppsEvent(path, std::move(fd));
}

std::expected<CloseAppsEvent, IoError> CloseAppsEvent::open(const Folders& folders) {
  const std::filesystem::path path = close_apps_event_path(folders);
  // The owner may signal through this handle; anyone else may only wait.
  UniqueFd fd(::open(path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC));
  if (!fd && errno == EACCES)
    fd = UniqueFd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd)
    return std::unexpected(errno == ELOOP ? refused(path, "is a link") : last_error());
  // Past any start in progress, the event exists only while a service holds
  // it: a file that a service left behind, signalled or not, is no event.
  if (auto waited = lock_byte(fd.get(), F_RDLCK, kStartByte, true); !waited)
    return std::unexpected(waited.error());
  auto held = held_elsewhere(fd.get(), kServiceByte);
  if (!held)
    return std::unexpected(held.error());
  if (!*held)
    return std::unexpected(IoError::from_errno(ENOENT));
  if (auto looked = lock_byte(fd.get(), F_UNLCK, kStartByte, false); !looked)
    return std::unexpected(looked.error());
  return CloseAppsEvent(path, std::move(fd));
}

std::expected<void, IoError> CloseAppsEvent::signal() const {
  // Through a fresh descriptor: the file's permissions decide who may signal.
  UniqueFd writer(::open(path_.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC));
  if (!writer)
    return std::unexpected(last_error());
  return write_all(writer.get(), std::string_view("1"));
}

bool CloseAppsEvent::is_signalled() const {
  struct stat info {};
  return ::fstat(fd_.get(), &info) == 0 && info.st_size > 0;
}

std::expected<bool, IoError> CloseAppsEvent::wait(std::chrono::milliseconds timeout) const {
  UniqueFd watch(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK));
  if (!watch)
    return std::unexpected(last_error());
  if (::inotify_add_watch(watch.get(), path_.c_str(), IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB) < 0)
    return std::unexpected(last_error());
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (is_signalled())
      return true;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0)
      return false;
    pollfd ready{watch.get(), POLLIN, 0};
    const int n = ::poll(&ready, 1, static_cast<int>(std::min<long long>(left.count(), 1 << 30)));
    if (n < 0 && errno != EINTR)
      return std::unexpected(last_error());
    char events[4096];
    while (::read(watch.get(), events, sizeof events) > 0) {
    }
  }
}

}  // namespace quorbel::platform
