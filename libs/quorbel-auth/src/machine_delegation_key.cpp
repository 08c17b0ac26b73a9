/*
 * Gets a delegation token from the machine service: the call runs on the blocking pool while the
 * coroutine waits, and its reply is accepted only if it names the login and origin that were asked
 * for.
 */
#include "quorbel/auth/machine_delegation_key.hpp"

#include "quorbel/async/blocking.hpp"

namespace quorbel::auth {

std::expected<std::string, std::string> check_machine_delegation(const DelegationClaims& claims,
                                                                 MachineDelegation reply) {
  // The call sends just the nonce and the key, so a reply for another enrolment shows up only
  // here.
  if (reply.credential_id != claims.sub || reply.origin != claims.aud) {
    return std::unexpected("the service is enrolled as " + reply.credential_id + " at " +
                           reply.origin + ", not " + claims.sub + " at " + claims.aud);
  }
  return std::move(reply.token);
}

namespace {
// The pipe exchange, as a plain object for the blocking pool.
struct Delegate {
  DelegateCall call;
  std::string nonce;
  PublicJwk jwk;
  std::expected<MachineDelegation, std::string> operator()() const { return call(nonce, jwk); }
};
}  // namespace

asio::awaitable<std::expected<std::string, std::string>> MachineDelegationKey::sign_delegation(
    DelegationClaims claims) {
  // The exchange holds its own copies, because claims is still needed for the check after the
  // wait.
  Delegate exchange{delegate_, claims.nonce, claims.cnf};
  auto delegating = async::run_blocking(*blocking_, std::move(exchange));
  auto reply = co_await std::move(delegating);
  // Two layers can fail: the outer result is that of the pool run, the inner one that of the call
  // itself.
  if (!reply)
    co_return std::unexpected(std::move(reply.error()));
  if (!*reply)
    co_return std::unexpected(std::move(reply->error()));
  co_return check_machine_delegation(claims, std::move(**reply));
}

}  // namespace quorbel::auth
