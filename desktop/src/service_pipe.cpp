/*
 * Offers the service's four requests as callables and turns their results into text.
 * through_broker binds each callable to a broker client; service_status runs the status one on a
 * thread pool, so that the coroutine does not block its own thread, and folds both kinds of
 * failure into one text; the two JSON builders write the successful replies.
 */
#include "quorbel/desktop/service_pipe.hpp"

#include <nlohmann/json.hpp>

#include "quorbel/async/blocking.hpp"
#include "quorbel/desktop/broker.hpp"

namespace quorbel::desktop {
namespace {

using nlohmann::ordered_json;

ordered_json text_or_null(const std::optional<std::string>& text) {
  return text ? ordered_json(*text) : ordered_json(nullptr);
}

// A plain object rather than a lambda inside a coroutine (g++ 12).
struct StatusCall {
  // Borrowed, so the calls must outlive the wait in service_status.
  const ServicePipeCalls* calls;
  std::expected<ipc::Status, ipc::PipeError> operator()() const { return calls->status(); }
};

}  // namespace

ServicePipeCalls ServicePipeCalls::through_broker(BrokerClient& broker) {
  // The callables keep this pointer, so the broker must outlive them and their copies.
  BrokerClient* client = &broker;
  ServicePipeCalls calls;
  calls.status = [client]() {
    return client->call<ipc::Status>(ipc::Request{ipc::Request::Status{}});
  };
  calls.check_removed = [client]() {
    return client->call<ipc::Status>(ipc::Request{ipc::Request::CheckRemoved{}});
  };
  calls.claim_invite = [client](const std::string& code, const std::string& origin) {
    return client->call<ipc::Claimed>(ipc::Request{ipc::Request::ClaimInvite{code, origin}});
  };
  calls.delegate = [client](const std::string& nonce, const auth::PublicJwk& jwk) {
    return client->call<ipc::Delegation>(ipc::Request{ipc::Request::Delegate{nonce, jwk}});
  };
  return calls;
}

asio::awaitable<std::expected<ipc::Status, std::string>> service_status(
    const ServicePipeCalls& calls, asio::thread_pool& blocking) {
  StatusCall work{&calls};
  auto reply = co_await async::run_blocking(blocking, work);
  // The outer result fails with run_blocking's own text, the inner with a pipe error that still
  // has to be put into words.
  if (!reply)
    co_return std::unexpected(reply.error());
  if (!*reply)
    co_return std::unexpected(ipc::pipe_error_text(reply->error()));
  co_return std::move(**reply);
}

std::string status_json(const ipc::Status& status) {
  // Keys keep this order, and a missing value is written as null, not left out.
  ordered_json out;
  if (status.enrollment)
    out["enrollment"] = ordered_json{{"credential_id", status.enrollment->credential_id},
                                     {"origin", status.enrollment->origin}};
  else
    out["enrollment"] = nullptr;
  out["tenant_id"] = text_or_null(status.tenant_id);
  out["tenant_name"] = text_or_null(status.tenant_name);
  out["device_name"] = text_or_null(status.device_name);
  out["removed"] = status.removed;
  // Bytes that are not UTF-8 become U+FFFD; the default handler would throw.
  return out.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
}

std::string claimed_json(const ipc::Claimed& claimed) {
  const ordered_json out = {{"credential_id", claimed.credential_id},
                            {"tenant_id", claimed.tenant_id},
                            {"status", claimed.status}};
  return out.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
}

}  // namespace quorbel::desktop
