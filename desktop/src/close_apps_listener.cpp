#include "quorbel/desktop/close_apps_listener.hpp"

#include <system_error>
#include <thread>

#include "quorbel/platform/close_apps_event.hpp"

namespace quorbel::desktop {
namespace {

// Opens the event (again every reopen period until it can), waits until it
// is signalled, and asks the program to end.
void listen(const platform::Folders& folders, const std::function<void()>& exit_application,
            CloseAppsOptions options) {
  auto event = platform::CloseAppsEvent::open(folders);
  while (!event) {
    std::this_thread::sleep_for(options.reopen_period);
    event = platform::CloseAppsEvent::open(folders);
  }
  // A failed wait is not examined: like a signal, it ends the program. Each
  // wait is bounded, so that a missed notification only delays the end.
  for (;;) {
    auto signalled = event->wait(std::chrono::minutes(1));
    if (!signalled || *signalled)
      break;
  }
  // The program ends on its main thread; this thread is done.
  exit_application();
}

}  // namespace

std::expected<void, std::string> start_close_apps_listener(bool service_installed,
                                                           const platform::Folders& folders,
                                                           std::function<void()> exit_application,
                                                           CloseAppsOptions options) {
  if (!service_installed)
    return {};
  try {
    std::thread([folders, exit_application = std::move(exit_application), options] {
      listen(folders, exit_application, options);
    }).detach();
  } catch (const std::system_error&) {
    return std::unexpected(std::string("failed to spawn thread"));
  }
  return {};
}

}  // namespace quorbel::desktop
