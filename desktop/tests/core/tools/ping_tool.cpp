// The desktop program's --ping under a test root, for the tests that install
// it beside the real service (holding the client group only for the
// connect, as the program does):   quorbel_desktop_ping_tool ROOT
#include <iostream>

#include "quorbel/desktop/client_group.hpp"
#include "quorbel/desktop/ping_service.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: quorbel_desktop_ping_tool ROOT\n";
    return 2;
  }
  return quorbel::desktop::ping_service(quorbel::platform::Folders::under_root(argv[1]), std::cout,
                                        std::cerr, quorbel::desktop::drop_group_for_good);
}
