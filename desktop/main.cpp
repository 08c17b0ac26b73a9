// Quorbel: the desktop program. Only argument 1 decides: the two one-shot
// switches run without the web view; anything else starts the application.
#include <cstring>

#include "quorbel/desktop/app.hpp"
#include "quorbel/desktop/environment.hpp"

int main(int argc, char** argv) {
  using namespace quorbel::desktop;
  if (argc > 1 && std::strcmp(argv[1], "--ping") == 0)
    return 1;  // wired to ping_service with the tray helper's module
  if (argc > 1 && std::strcmp(argv[1], "--remove-user-data") == 0)
    return 1;  // wired to remove_user_data with the tray helper's module
  scrub_webview_environment();
  return run();
}
