// The desktop program's exchanges with the service's pipe, each blocking (run
// on the blocking pool), and the shared asynchronous status query.
#pragma once

#include <asio/awaitable.hpp>
#include <asio/thread_pool.hpp>
#include <expected>
#include <functional>
#include <string>

#include "quorbel/auth/jwk.hpp"
#include "quorbel/ipc/errors.hpp"
#include "quorbel/ipc/protocol.hpp"

namespace quorbel::desktop {

class BrokerClient;

struct ServicePipeCalls {
  std::function<std::expected<ipc::Status, ipc::PipeError>()> status;
  std::function<std::expected<ipc::Status, ipc::PipeError>()> check_removed;
  std::function<std::expected<ipc::Claimed, ipc::PipeError>(const std::string& code,
                                                            const std::string& origin)>
      claim_invite;
  std::function<std::expected<ipc::Delegation, ipc::PipeError>(const std::string& nonce,
                                                               const auth::PublicJwk& jwk)>
      delegate;

  // Every exchange through the shell's broker, which outlives the calls.
  static ServicePipeCalls through_broker(BrokerClient& broker);
};

// The service's Status, or the pipe failure's text (or the runtime's text for
// a failed blocking task).
asio::awaitable<std::expected<ipc::Status, std::string>> service_status(
    const ServicePipeCalls& calls, asio::thread_pool& blocking);

// The records as the page receives them: compact JSON, members in
// declaration order.
std::string status_json(const ipc::Status& status);
std::string claimed_json(const ipc::Claimed& claimed);

}  // namespace quorbel::desktop
