/*
 * Signs backend requests with a short-lived session key that the login's device key has vouched
 * for. sign checks the origin, gets a delegation from authorize, and signs with its key. authorize
 * serves the cached delegation while it is young and otherwise lets one caller at a time run
 * renew, which fetches a nonce, makes a new key and has it delegated. The cache has its own mutex;
 * the last failure is touched only under the renewal lock. renew_stale drops a delegation by its
 * key id and authorizes again.
 */
#include "quorbel/auth/signer.hpp"

#include <algorithm>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/use_awaitable.hpp>
#include <variant>

#include "quorbel/auth/jwk.hpp"

namespace quorbel::auth {

using namespace asio::experimental::awaitable_operators;
using DelegationResult = std::expected<std::shared_ptr<const CachedDelegation>, AuthError>;

std::expected<std::shared_ptr<Signer>, AuthError> new_signer(
    std::string credential_id, const net::Url& origin_url, std::shared_ptr<DelegationKey> key,
    std::shared_ptr<NonceSource> nonces, std::shared_ptr<const async::Clock> clock) {
  // The URL rule is checked once here, so a bad origin fails before a signer exists.
  if (auto checked = check_backend_url(origin_url); !checked)
    return std::unexpected(checked.error());
  return std::make_shared<Signer>(Signer::Private{}, std::move(credential_id), origin_url.origin(),
                                  std::move(key), std::move(nonces), std::move(clock));
}

Signer::Signer(Private, std::string credential_id, std::string origin,
               std::shared_ptr<DelegationKey> key, std::shared_ptr<NonceSource> nonces,
               std::shared_ptr<const async::Clock> clock)
    : credential_id_(std::move(credential_id)),
      origin_(std::move(origin)),
      key_(std::move(key)),
      nonces_(std::move(nonces)),
      clock_(std::move(clock)) {}

void Signer::set_durations(std::chrono::nanoseconds lifetime,
                           std::chrono::nanoseconds renew_after) {
  // No lock guards these two, so they have to be set before calls run concurrently.
  lifetime_ = lifetime;
  renew_after_ = renew_after;
}

std::shared_ptr<const CachedDelegation> Signer::cached() const {
  // The shared pointer is copied under the lock; the caller's delegation then stays alive even
  // when the cache is replaced.
  const std::lock_guard hold(cache_mutex_);
  return cache_;
}

std::chrono::nanoseconds Signer::age(const CachedDelegation& delegation) const {
  // The larger of the two ages counts, because a monotonic clock may stand still while the machine
  // sleeps: 5 minutes monotonic and 3 hours wall give 3 hours.
  const std::chrono::nanoseconds mono = clock_->monotonic_now() - delegation.created_mono;
  // A wall clock set back reads as no wall-clock age at all.
  const std::chrono::nanoseconds wall = std::max(
      std::chrono::nanoseconds::zero(), std::chrono::duration_cast<std::chrono::nanoseconds>(
                                            clock_->wall_now() - delegation.created_wall));
  return std::max(mono, wall);
}

bool Signer::fresh(const CachedDelegation& delegation, std::chrono::nanoseconds limit) const {
  return age(delegation) < limit;
}

std::uint64_t Signer::unix_now_secs() const {
  const auto since_epoch = clock_->wall_now().time_since_epoch();
  // A clock before 1970 reads as 0 rather than wrapping to a huge unsigned number.
  if (since_epoch < std::chrono::system_clock::duration::zero())
    return 0;
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count());
}

asio::awaitable<DelegationResult> Signer::authorize() {
  // Keeps the signer alive while the coroutine is suspended.
  const auto self = shared_from_this();
  const auto current = cached();
  if (current && fresh(*current, renew_after_))
    co_return current;
  // Past the renewal age but within the lifetime, the old delegation is still usable as a
  // fallback.
  const auto grace = current && fresh(*current, lifetime_) ? current : nullptr;
  // Taken before waiting for the lock, so that a change seen afterwards means a renewal failed in
  // the meantime.
  const std::uint64_t snapshot = failure_count_.load();

  std::optional<async::AsyncLock::Guard> renewing;
  if (grace) {
    // Someone else renewing: the grace delegation serves without waiting.
    renewing = renewal_lock_.try_lock();
    if (!renewing)
      co_return grace;
  } else {
    // With nothing usable in hand, the call has to wait for whoever is renewing.
    renewing.emplace(co_await renewal_lock_.lock());
  }

  // Another call may have renewed between the first look and getting the lock; without this second
  // look the waiters would renew one after another.
  if (auto now_cached = cached(); now_cached && fresh(*now_cached, renew_after_))
    co_return now_cached;
  // A renewal failed while this call waited: it shares that failure.
  if (last_failure_ && failure_count_.load() != snapshot)
    co_return std::unexpected(*last_failure_);

  // A cancellation ends this with an exception: the guard frees the lock and
  // nothing below runs, so nothing is recorded.
  auto renewed = co_await renew();
  if (renewed) {
    {
      const std::lock_guard hold(cache_mutex_);
      cache_ = *renewed;
    }
    last_failure_.reset();
    co_return renewed;
  }
  // The failure is stored before the count moves, and both under the renewal lock, so a waiter
  // that sees the new count also finds the error.
  last_failure_ = renewed.error();
  failure_count_.fetch_add(1);
  // Age is measured again, since the failed renewal may have outlasted the lifetime.
  if (grace && fresh(*grace, lifetime_))
    co_return grace;
  co_return renewed;
}

asio::awaitable<DelegationResult> Signer::renew() {
  // Both times are taken before the nonce is requested, so the delegation looks slightly older
  // than it is and is renewed early rather than late.
  const auto created_mono = clock_->monotonic_now();
  const auto created_wall = clock_->wall_now();

  auto fetch = nonces_->fetch_nonce();
  auto cut_off = clock_->sleep_for(kNonceTimeLimit);
  // Whichever finishes first cancels the other; index 1 means the time limit won.
  auto fetched = co_await (std::move(fetch) || std::move(cut_off));
  if (fetched.index() == 1)
    co_return std::unexpected(NonceFailed{ErrorCause("timed out")});
  auto& nonce = std::get<0>(fetched);
  if (!nonce)
    co_return std::unexpected(NonceFailed{ErrorCause(std::move(nonce.error()))});

  // A new key for each renewal gives each delegation its own key id.
  auto session_key = base::P256PrivateKey::generate();
  if (!session_key)
    co_return std::unexpected(SignFailed{ErrorCause(std::move(session_key.error().text))});
  PublicJwk jwk = public_jwk_from_point(session_key->public_point());
  std::string keyid = jwk_thumbprint(jwk);

  DelegationClaims claims{origin_, credential_id_, std::move(*nonce), std::move(jwk)};
  auto token = co_await key_->sign_delegation(std::move(claims));
  if (!token)
    co_return std::unexpected(SignFailed{ErrorCause(std::move(token.error()))});

  co_return std::make_shared<const CachedDelegation>(CachedDelegation{
      std::move(keyid), "Bearer " + *token, created_mono, created_wall, std::move(*session_key)});
}

asio::awaitable<std::expected<SignedRequestHeaders, AuthError>> Signer::sign(
    std::string method, net::Url url, std::optional<base::Sha256Digest> body_digest) {
  const auto self = shared_from_this();
  // Checked before authorize, so a foreign URL costs no renewal and never gets the token.
  if (url.origin() != origin_)
    co_return std::unexpected(OffApiOrigin{url.href(), origin_});
  auto delegation = co_await authorize();
  if (!delegation)
    co_return std::unexpected(delegation.error());
  // The local shared pointer keeps the key and token together through signing, even if another
  // call replaces the cache.
  const auto& used = **delegation;
  auto headers = sign_request(used.session_key, method, url, body_digest,
                              SignatureParams{used.keyid, unix_now_secs(), used.authorization});
  if (!headers)
    co_return std::unexpected(headers.error());
  // The key id goes back with the headers, so a caller can name this delegation to renew_stale.
  co_return SignedRequestHeaders{std::move(*headers), used.keyid};
}

asio::awaitable<DelegationResult> Signer::renew_stale(std::string keyid) {
  const auto self = shared_from_this();
  {
    const std::lock_guard hold(cache_mutex_);
    // Only the named delegation is dropped. If another call has already renewed, the ids differ
    // and the newer one stays.
    if (cache_ && cache_->keyid == keyid)
      cache_.reset();
  }
  co_return co_await authorize();
}

}  // namespace quorbel::auth
