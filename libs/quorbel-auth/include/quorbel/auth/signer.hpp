// One login's signing state: it keeps a delegation token fresh (one renewal
// however many callers arrive together) and signs backend requests with the
// delegation's in-memory session key.
#pragma once

#include <asio/awaitable.hpp>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "quorbel/async/async_lock.hpp"
#include "quorbel/async/clock.hpp"
#include "quorbel/auth/errors.hpp"
#include "quorbel/auth/signing.hpp"
#include "quorbel/auth/token.hpp"
#include "quorbel/base/crypto.hpp"
#include "quorbel/net/url.hpp"

namespace quorbel::auth {

// Has delegation tokens signed by the login's device key.
class DelegationKey {
 public:
  virtual ~DelegationKey() = default;
  // The compact delegation token for `claims`, or the failure's text.
  virtual asio::awaitable<std::expected<std::string, std::string>> sign_delegation(
      DelegationClaims claims) = 0;
};

// Gives one backend nonce per renewal.
class NonceSource {
 public:
  virtual ~NonceSource() = default;
  // The nonce as received, or the failure's text. Must end promptly (with
  // asio::error::operation_aborted) when cancelled.
  virtual asio::awaitable<std::expected<std::string, std::string>> fetch_nonce() = 0;
};

// One delegation, immutable once made, shared by the cache and its users.
struct CachedDelegation {
  std::string keyid;          // the session key's JWK thumbprint
  std::string authorization;  // "Bearer " and the delegation token
  std::chrono::steady_clock::time_point created_mono;
  std::chrono::system_clock::time_point created_wall;
  base::P256PrivateKey session_key;
};

struct SignedRequestHeaders {
  SignedHeaders headers;
  std::string keyid;  // the delegation used
};

inline constexpr std::chrono::seconds kDelegationLifetime{1800};
inline constexpr std::chrono::seconds kDelegationRenewAfter{1500};
inline constexpr std::chrono::seconds kNonceTimeLimit{30};

class Signer : public std::enable_shared_from_this<Signer> {
  struct Private {};

 public:
  Signer(Private, std::string credential_id, std::string origin, std::shared_ptr<DelegationKey> key,
         std::shared_ptr<NonceSource> nonces, std::shared_ptr<const async::Clock> clock);

  // Durations in use (defaults 1800 s and 1500 s); set right after new_signer,
  // before the first use.
  void set_durations(std::chrono::nanoseconds lifetime, std::chrono::nanoseconds renew_after);

  // A delegation fresh enough to use, renewed when needed: NonceFailed or
  // SignFailed. Cancelling the call (asio::error::operation_aborted) while it
  // renews drops that renewal: nothing cached, no failure recorded.
  asio::awaitable<std::expected<std::shared_ptr<const CachedDelegation>, AuthError>> authorize();

  // Signs one request with the current delegation; a URL on another origin
  // gives OffApiOrigin before any renewal.
  asio::awaitable<std::expected<SignedRequestHeaders, AuthError>> sign(
      std::string method, net::Url url, std::optional<base::Sha256Digest> body_digest);

  // Drops the cached delegation when its keyid is `keyid`, then authorizes.
  asio::awaitable<std::expected<std::shared_ptr<const CachedDelegation>, AuthError>> renew_stale(
      std::string keyid);

  // Whole seconds of the wall clock since 1970-01-01 UTC (0 before then).
  std::uint64_t unix_now_secs() const;

  const std::string& credential_id() const { return credential_id_; }
  const std::string& origin() const { return origin_; }  // ASCII serialization
  std::uint64_t failure_count() const { return failure_count_.load(); }
  // The cached delegation, if any (without any freshness check).
  std::shared_ptr<const CachedDelegation> cached() const;

 private:
  friend std::expected<std::shared_ptr<Signer>, AuthError> new_signer(
      std::string, const net::Url&, std::shared_ptr<DelegationKey>, std::shared_ptr<NonceSource>,
      std::shared_ptr<const async::Clock>);

  std::chrono::nanoseconds age(const CachedDelegation& delegation) const;
  bool fresh(const CachedDelegation& delegation, std::chrono::nanoseconds limit) const;
  asio::awaitable<std::expected<std::shared_ptr<const CachedDelegation>, AuthError>> renew();

  const std::string credential_id_;
  const std::string origin_;
  const std::shared_ptr<DelegationKey> key_;
  const std::shared_ptr<NonceSource> nonces_;
  const std::shared_ptr<const async::Clock> clock_;
  std::chrono::nanoseconds lifetime_ = kDelegationLifetime;
  std::chrono::nanoseconds renew_after_ = kDelegationRenewAfter;

  mutable std::mutex cache_mutex_;  // never held across a wait
  std::shared_ptr<const CachedDelegation> cache_;

  async::AsyncLock renewal_lock_;
  std::optional<AuthError> last_failure_;  // guarded by renewal_lock_
  std::atomic<std::uint64_t> failure_count_{0};
};

// Checks the origin URL against the backend URL rule and builds the Signer
// (clock: the operating system's unless given).
std::expected<std::shared_ptr<Signer>, AuthError> new_signer(
    std::string credential_id, const net::Url& origin_url, std::shared_ptr<DelegationKey> key,
    std::shared_ptr<NonceSource> nonces,
    std::shared_ptr<const async::Clock> clock = async::system_clock());

}  // namespace quorbel::auth
