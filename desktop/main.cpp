// Quorbel: the desktop program. Only argument 1 decides: the two one-shot
// switches run without the web view, the tray or the broker; anything else
// starts the application. Installed set-group-id, the program holds the
// client group only for --ping's connect and in the broker.
#include <cstring>
#include <iostream>

#include "quorbel/desktop/app.hpp"
#include "quorbel/desktop/client_group.hpp"
#include "quorbel/desktop/environment.hpp"
#include "quorbel/desktop/ping_service.hpp"
#include "quorbel/desktop/remove_user_data.hpp"

namespace {

int desktop_main(int argc, char** argv) {
  using namespace quorbel::desktop;
  if (argc > 1 && std::strcmp(argv[1], "--ping") == 0)
    return ping_service(machine_folders(), std::cout, std::cerr, drop_group_for_good);
  if (argc > 1 && std::strcmp(argv[1], "--remove-user-data") == 0) {
    // Before anything else: the removal runs with the user's own rights.
    if (auto dropped = drop_group_for_good(); !dropped) {
      std::cerr << "Quorbel's data is left in place: " << dropped.error() << "\n";
      return 1;
    }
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
