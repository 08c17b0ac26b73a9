#include "quorbel/platform/close_apps_event.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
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
  // Nobody else holds the event: it starts over, not signalled.
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) == 0) {
    if (::ftruncate(fd.get(), 0) != 0)
      return std::unexpected(last_error());
  } else if (errno != EWOULDBLOCK) {
    return std::unexpected(last_error());
  }
  if (::flock(fd.get(), LOCK_SH) != 0)
    return std::unexpected(last_error());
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
  if (::flock(fd.get(), LOCK_SH) != 0)
    return std::unexpected(last_error());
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
