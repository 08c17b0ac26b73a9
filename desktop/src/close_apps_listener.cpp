#include "quorbel/desktop/close_apps_listener.hpp"

#include <system_error>
#include <thread>

#include "quorbel/platform/close_apps_event.hpp"

namespace quorbel::desktop {
namespace {

// The event once opened stays held for the rest of the process, so the
// listener keeps waiting on the same event when the service restarts.
[[noreturn]] void listen(platform::Folders folders, std::function<void()> exit_application,
                         CloseAppsOptions options) {
  auto event = platform::CloseAppsEvent::open(folders);
  while (!event) {
    std::this_thread::sleep_for(options.reopen_period);
    event = platform::CloseAppsEvent::open(folders);
  }
  // A failed wait is not examined: like a signal, it ends the program. Waits
  // are bounded so that a missed notification cannot hang the listener.
  for (;;) {
    auto signalled = event->wait(std::chrono::hours(1));
    if (!signalled || *signalled)
      break;
  }
  exit_application();
  // The program ends on its main thread; this thread only waits for it.
  for (;;)
    std::this_thread::sleep_for(std::chrono::hours(24));
}

}  // namespace

std::expected<void, std::string> start_close_apps_listener(bool service_installed,
                                                           const platform::Folders& folders,
                                                           std::function<void()> exit_application,
                                                           CloseAppsOptions options) {
  if (!service_installed)
    return {};
  try {
    std::thread(listen, folders, std::move(exit_application), options).detach();
  } catch (const std::system_error&) {
    return std::unexpected(std::string("failed to spawn thread"));
  }
  return {};
}

}  // namespace quorbel::desktop
