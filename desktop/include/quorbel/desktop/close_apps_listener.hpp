// The close-apps listener: waits on the service's close-apps event on a
// thread of its own and ends the program when the installer signals it.
#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <string>

#include "quorbel/platform/folders.hpp"

namespace quorbel::desktop {

struct CloseAppsOptions {
  // How long to wait before opening the event again when it cannot be opened.
  std::chrono::milliseconds reopen_period{5000};
};

// Without the service beside the program (`service_installed` false) there is
// no listener and nothing happens. Otherwise starts a detached thread that
// opens the event (again every `reopen_period` until it can), waits until it
// is signalled, and then calls `exit_application` once, from that thread (the
// caller carries it over to its main thread). Fails with "failed to spawn
// thread" when the thread cannot be started.
std::expected<void, std::string> start_close_apps_listener(bool service_installed,
                                                           const platform::Folders& folders,
                                                           std::function<void()> exit_application,
                                                           CloseAppsOptions options = {});

}  // namespace quorbel::desktop
