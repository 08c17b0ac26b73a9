/*
 * Connects to the service's pipe, sends one Ping and prints the version and uptime from the reply,
 * returning 0. The first failure writes its reason to err and returns 1. An after_connect hook, if
 * given, runs between connecting and sending, and its error ends the ping.
 */
#include "quorbel/desktop/ping_service.hpp"

#include "quorbel/ipc/pipe_client.hpp"

namespace quorbel::desktop {

int ping_service(const platform::Folders& folders, std::ostream& out, std::ostream& err,
                 const AfterConnect& after_connect) {
  const auto fail = [&err](const std::string& text) {
    err << "Ping failed: " << text << '\n' << std::flush;
    return 1;
  };
  auto connection = ipc::connect_service_pipe(ipc::service_pipe(folders));
  if (!connection)
    return fail(connection.error().text());
  if (after_connect) {
    if (auto done = after_connect(); !done)
      return fail(done.error());
  }
  auto pong = ipc::exchange<ipc::Pong>(std::move(*connection), ipc::Request{ipc::Request::Ping{}});
  if (!pong)
    return fail(ipc::pipe_error_text(pong.error()));
  out << "Quorbel service " << pong->version << " up for " << pong->uptime_secs << " s\n";
  out.flush();
  out.clear();  // a failed flush is ignored
  return 0;
}

}  // namespace quorbel::desktop
