// The close-apps event: a manual-reset event that the service holds for its
// whole run, the installer signals and the desktop programs wait on. On Linux
// it is the file "close-apps" in the service's runtime folder: owned by the
// service's account (root) and writable by it alone, so users may only wait
// on it; it is signalled once it holds a byte. The event exists while a
// service holds it (a lock of the service's descriptor): a service that
// starts while no other holds it starts it over, not signalled, and nothing
// else ever resets it; once the last service has ended, the file left
// behind is no event and cannot be opened.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>

#include "quorbel/platform/client_identity.hpp"
#include "quorbel/platform/folders.hpp"
#include "quorbel/platform/io_error.hpp"

namespace quorbel::platform {

// Creates (mode 0755) or checks the service's runtime folder: a folder, not a
// link, owned by this process's account and writable by it alone.
std::expected<std::filesystem::path, IoError> prepare_service_runtime_folder(
    const Folders& folders);

// The event file: service_runtime_folder(folders)/"close-apps".
std::filesystem::path close_apps_event_path(const Folders& folders);

class CloseAppsEvent {
 public:
  // The service's side: creates the event, or opens it when someone holds it
  // (its state is then kept). The file must be a regular file owned by this
  // process's account and not writable by group or others.
  static std::expected<CloseAppsEvent, IoError> create(const Folders& folders);
  // A waiter's side (or the installer's, which may signal only as root):
  // opens the event a running service holds; "not found" while none does.
  static std::expected<CloseAppsEvent, IoError> open(const Folders& folders);

  // Signals the event; fails with permission denied for anyone but its owner.
  std::expected<void, IoError> signal() const;
  bool is_signalled() const;
  // Blocks until the event is signalled or `timeout` has passed (inotify);
  // true when signalled.
  std::expected<bool, IoError> wait(std::chrono::milliseconds timeout) const;

  const std::filesystem::path& path() const { return path_; }

 private:
  CloseAppsEvent(std::filesystem::path path, UniqueFd fd)
      : path_(std::move(path)), fd_(std::move(fd)) {}
  std::filesystem::path path_;
  UniqueFd fd_;  // holds the shared lock
};

}  // namespace quorbel::platform
