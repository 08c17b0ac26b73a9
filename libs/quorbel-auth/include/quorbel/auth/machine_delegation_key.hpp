// The machine login's delegation key: the service signs the token with the
// machine key over the pipe (request Delegate); this side checks that the
// service speaks for the same credential and origin as the login.
#pragma once

#include <asio/thread_pool.hpp>
#include <expected>
#include <functional>
#include <string>

#include "quorbel/auth/jwk.hpp"
#include "quorbel/auth/signer.hpp"

namespace quorbel::auth {

// The service's Delegation reply as this key needs it.
struct MachineDelegation {
  std::string token;
  std::string credential_id;  // of the enrollment whose key signed it
  std::string origin;
};

// The blocking pipe exchange Delegate(nonce, jwk): the reply, or the pipe
// error's text.
using DelegateCall = std::function<std::expected<MachineDelegation, std::string>(
    const std::string& nonce, const PublicJwk& jwk)>;

// The token of a reply that matches the claims, else the mismatch text.
std::expected<std::string, std::string> check_machine_delegation(const DelegationClaims& claims,
                                                                 MachineDelegation reply);

class MachineDelegationKey final : public DelegationKey {
 public:
  MachineDelegationKey(DelegateCall delegate, asio::thread_pool& blocking)
      : delegate_(std::move(delegate)), blocking_(&blocking) {}

  asio::awaitable<std::expected<std::string, std::string>> sign_delegation(
      DelegationClaims claims) override;

 private:
  DelegateCall delegate_;
  asio::thread_pool* blocking_;
};

}  // namespace quorbel::auth
