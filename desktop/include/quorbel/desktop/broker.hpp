// The pipe broker: a small process, forked before any GUI code, that keeps the
// program's set-group-id client group (which the service checks on every
// connection) and speaks only the pipe protocol for the shell, over a socket
// pair. The shell itself then drops the group for good: GTK refuses to run
// set-group-id. The broker passes on only the requests the shell makes
// (ping, status, claim_invite, delegate, check_removed), each on its own
// pipe connection and thread, so a slow one holds up no other. Code of the
// same account loaded into the shell does not hold the group, but it can
// make those requests through the broker as the shell does.
#pragma once

#include <sys/types.h>

#include <expected>
#include <memory>
#include <string>

#include "quorbel/ipc/errors.hpp"
#include "quorbel/ipc/pipe_client.hpp"
#include "quorbel/ipc/protocol.hpp"
#include "quorbel/platform/unique_fd.hpp"

namespace quorbel::desktop {

// The largest record either side sends: the service's bound on a request line.
inline constexpr std::size_t kBrokerRecordLimit = 65536;

// Serves the shell's end `socket` until it closes or sends anything but one
// pipe request per record with the exchange's own socket (then the broker
// ends; exchanges in flight finish first): each request the shell makes is
// passed to the service at `pipe` on a connection and thread of its own
// (at most 32 at once) and its reply sent back on the exchange's socket as
// one record; reset and forget_device are answered forbidden.
void serve_broker(int socket, const ipc::ServicePipe& pipe);

// The shell's side of the broker; exchanges from several threads run at
// once, each answered on a socket of its own.
class BrokerClient {
 public:
  explicit BrokerClient(platform::UniqueFd socket, pid_t pid = -1);
  BrokerClient(BrokerClient&&) = delete;
  ~BrokerClient();

  // Blocking: callers on the runtime run it on the blocking pool.
  template <class R>
  std::expected<R, ipc::PipeError> call(const ipc::Request& request);

  // Blocking: one record as it is, and the reply record's bytes (tests of the
  // broker's refusals).
  std::expected<std::string, platform::IoError> exchange_raw(std::string_view record);

 private:
  platform::UniqueFd socket_;
  pid_t pid_;
};

extern template std::expected<ipc::Pong, ipc::PipeError> BrokerClient::call<ipc::Pong>(
    const ipc::Request&);
extern template std::expected<ipc::Status, ipc::PipeError> BrokerClient::call<ipc::Status>(
    const ipc::Request&);
extern template std::expected<ipc::Claimed, ipc::PipeError> BrokerClient::call<ipc::Claimed>(
    const ipc::Request&);
extern template std::expected<ipc::Delegation, ipc::PipeError> BrokerClient::call<ipc::Delegation>(
    const ipc::Request&);
extern template std::expected<ipc::Done, ipc::PipeError> BrokerClient::call<ipc::Done>(
    const ipc::Request&);

// Forks the broker for `pipe`. The child keeps the group, closes every other
// descriptor, dies with its parent and serves until the shell's end closes.
std::expected<std::unique_ptr<BrokerClient>, std::string> start_broker(
    const ipc::ServicePipe& pipe);

}  // namespace quorbel::desktop
