#include "quorbel/desktop/ping_service.hpp"

#include "quorbel/ipc/pipe_client.hpp"

namespace quorbel::desktop {

int ping_service(const platform::Folders& folders, std::ostream& out, std::ostream& err) {
  auto pong = ipc::ping(ipc::service_pipe(folders));
  if (!pong) {
    err << "Ping failed: " << ipc::pipe_error_text(pong.error()) << '\n' << std::flush;
    return 1;
  }
  out << "Quorbel service " << pong->version << " up for " << pong->uptime_secs << " s\n";
  out.flush();
  out.clear();  // a failed flush is ignored
  return 0;
}

}  // namespace quorbel::desktop
