// Quorbel: the desktop program. Only argument 1 decides: the two one-shot
// switches run without the web view, the tray or the broker; anything else
// starts the application.
#include <cstring>
#include <iostream>

#include "quorbel/desktop/app.hpp"
#include "quorbel/desktop/environment.hpp"
#include "quorbel/desktop/ping_service.hpp"
#include "quorbel/desktop/remove_user_data.hpp"

namespace {

int desktop_main(int argc, char** argv) {
  using namespace quorbel::desktop;
  if (argc > 1 && std::strcmp(argv[1], "--ping") == 0)
    return ping_service(machine_folders(), std::cout, std::cerr);
  if (argc > 1 && std::strcmp(argv[1], "--remove-user-data") == 0) {
    RemoveUserDataEnvironment environment;
    environment.folders = machine_folders();
    return remove_user_data(environment);
  }
  scrub_webview_environment();
  return run();
}

}  // namespace

int main(int argc, char** argv) {
  return desktop_main(argc, argv);
}
