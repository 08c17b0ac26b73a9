/*
 * Wraps the pipe's Delegate call in a callable that holds its own ServicePipe, so it does not
 * depend on the caller's, and flattens the reply's nested enrollment into the delegation it
 * returns.
 */
#include "quorbel/ipc/machine_delegate.hpp"

namespace quorbel::ipc {

auth::DelegateCall machine_delegate_call(ServicePipe pipe) {
  return [pipe = std::move(pipe)](
             const std::string& nonce,
             const auth::PublicJwk& jwk) -> std::expected<auth::MachineDelegation, std::string> {
    auto reply = delegate(pipe, nonce, jwk);
    if (!reply)
      return std::unexpected(pipe_error_text(reply.error()));
    return auth::MachineDelegation{std::move(reply->token),
                                   std::move(reply->enrollment.credential_id),
                                   std::move(reply->enrollment.origin)};
  };
}

}  // namespace quorbel::ipc
