/*
 * Drives a Signer through making, reusing, renewing and dropping its delegation, with scripted
 * nonces, a scripted device key and a fake clock in place of the real ones. A test starts
 * coroutines on `io`, calls settle() to run them as far as they can go, then answers a held call
 * or moves the clock and settles again. Call counts on the fakes show whether a renewal took
 * place. The ages used mark out three phases: reuse below 1500 seconds, a grace period up to 1800,
 * and no use from then on. Without QUORBEL_TEST_SEAMS none of these tests are compiled.
 */
#include "quorbel/auth/signer.hpp"

#include <gtest/gtest.h>

#include <asio/thread_pool.hpp>
#include <atomic>
#include <thread>

#include "quorbel/auth/jwk.hpp"
#include "quorbel/base/codec.hpp"
#include "signer_fakes.hpp"

// Virtual time needs the test seams (async::FakeClock).
#ifdef QUORBEL_TEST_SEAMS
#include "quorbel/async/testing/fake_clock.hpp"

namespace quorbel::auth {
namespace {

using namespace std::chrono_literals;
using testing::Outcome;
using testing::settle;
using testing::start;
using Authorized = std::expected<std::shared_ptr<const CachedDelegation>, AuthError>;

// Signers made here share the fixture's nonce source and clock, so the call counts run on when a
// test replaces `signer`.
class SignerTest : public ::testing::Test {
 protected:
  void SetUp() override { signer = make_signer(key); }

  std::shared_ptr<Signer> make_signer(std::shared_ptr<DelegationKey> with_key) {
    auto origin = net::Url::parse("https://api.example.test/app?x=1");
    EXPECT_TRUE(origin);
    auto made = new_signer("cred-1", *origin, std::move(with_key), nonces, clock);
    EXPECT_TRUE(made);
    return *made;
  }

  // Only starts the call; nothing can be read from the outcome until `io` has run. The default
  // empty slot means that the call cannot be cancelled.
  std::shared_ptr<Outcome<Authorized>> authorize(asio::cancellation_slot slot = {}) {
    return start(io, signer->authorize(), slot);
  }

  // A delegation made now, with the nonce source answering at once.
  std::string make_delegation() {
    // The hold flag is lifted for this one call and then restored, so a test may already be
    // holding nonces when it asks for a delegation.
    const bool held = nonces->op.hold;
    nonces->op.hold = false;
    auto made = authorize();
    settle(io);
    nonces->op.hold = held;
    EXPECT_TRUE(made->value && made->value->has_value());
    return (**made->value)->keyid;
  }

  // Puts success and failure into one string, so a comparison that fails prints the keyid or the
  // error text.
  static std::string text_of(const Authorized& result) {
    return result ? "ok " + (*result)->keyid : auth_error_text(result.error());
  }

  // Declared first so that it is destroyed last, after the fakes whose pending calls may hold
  // timers on it.
  asio::io_context io;
  std::shared_ptr<async::FakeClock> clock = std::make_shared<async::FakeClock>();
  std::shared_ptr<testing::ScriptedNonces> nonces = std::make_shared<testing::ScriptedNonces>();
  std::shared_ptr<testing::ScriptedKey> key = std::make_shared<testing::ScriptedKey>();
  std::shared_ptr<Signer> signer;
};

TEST_F(SignerTest, RenewalBuildsTheClaimsAndTheDelegation) {
  auto made = authorize();
  settle(io);
  ASSERT_TRUE(made->value && made->value->has_value()) << text_of(*made->value);
  const CachedDelegation& delegation = ***made->value;
  ASSERT_EQ(key->claims.size(), 1u);
  const DelegationClaims& claims = key->claims[0];
  EXPECT_EQ(claims.aud, "https://api.example.test");
  EXPECT_EQ(claims.sub, "cred-1");
  EXPECT_EQ(claims.nonce, "nonce-1");
  // The token is bound to the session key made for this delegation and not to the device key that
  // signs it. The keyid is the thumbprint of that same public key, so the three values have to
  // agree.
  EXPECT_EQ(claims.cnf, public_jwk_from_point(delegation.session_key.public_point()));
  EXPECT_EQ(delegation.keyid, jwk_thumbprint(claims.cnf));
  EXPECT_EQ(delegation.authorization, "Bearer token-1");
  // Both clocks are recorded because the age is judged by both, as the wall clock tests below
  // show.
  EXPECT_EQ(delegation.created_mono, clock->monotonic_now());
  EXPECT_EQ(delegation.created_wall, clock->wall_now());
}

// With the nonce held back, one of the 20 callers is renewing and the other 19 are queued behind
// it. A single answer has to serve them all with the same keyid.
TEST_F(SignerTest, ConcurrentCallersShareOneRenewal) {
  nonces->op.hold = true;
  std::vector<std::shared_ptr<Outcome<Authorized>>> callers;
  for (int i = 0; i < 20; ++i)
    callers.push_back(authorize());
  settle(io);
  // This must hold before the answer is given: it shows that the other callers wait instead of
  // fetching too.
  ASSERT_EQ(nonces->op.count(), 1u);
  nonces->op.answer(0, "the-nonce");
  settle(io);
  EXPECT_EQ(nonces->op.count(), 1u);
  EXPECT_EQ(key->op.count(), 1u);
  for (const auto& caller : callers) {
    ASSERT_TRUE(caller->value && caller->value->has_value());
    EXPECT_EQ((**caller->value)->keyid, (**callers[0]->value)->keyid);
  }
}

// The waiters take over the failure of the renewal they waited for, so one refused connection
// costs one fetch and not four.
TEST_F(SignerTest, FailedRenewalReachesEveryWaiterAndTheNextCallerTriesAgain) {
  nonces->op.hold = true;
  auto renewing = authorize();
  std::vector<std::shared_ptr<Outcome<Authorized>>> waiters;
  for (int i = 0; i < 3; ++i)
    waiters.push_back(authorize());
  settle(io);
  nonces->op.answer(0, std::unexpected("connection refused"));
  settle(io);
  EXPECT_EQ(nonces->op.count(), 1u);
  EXPECT_EQ(signer->failure_count(), 1u);
  ASSERT_TRUE(renewing->value && !renewing->value->has_value());
  const auto& first = std::get<NonceFailed>(renewing->value->error());
  for (const auto& waiter : waiters) {
    ASSERT_TRUE(waiter->value && !waiter->value->has_value());
    EXPECT_EQ(text_of(*waiter->value), "fetching a delegation nonce failed: connection refused");
    // Comparing the cause by identity shows that the waiters got the very same failure, not
    // another one with equal text.
    EXPECT_TRUE(std::get<NonceFailed>(waiter->value->error()).cause.same_as(first.cause));
  }

  // A caller that arrives after the failure was not waiting for it, so it starts a second fetch,
  // which is call number 1 on the fake.
  auto fourth = authorize();
  settle(io);
  EXPECT_EQ(nonces->op.count(), 2u);
  nonces->op.answer(1, "second");
  settle(io);
  ASSERT_TRUE(fourth->value && fourth->value->has_value());
}

TEST_F(SignerTest, FreshDelegationIsReusedWithoutTraffic) {
  const std::string keyid = make_delegation();
  // One second short of the renewal age of 1500 seconds, so the cached delegation is returned and
  // the count stays at the one fetch that made it.
  clock->advance(1499s);
  auto again = authorize();
  settle(io);
  ASSERT_TRUE(again->value && again->value->has_value());
  EXPECT_EQ((**again->value)->keyid, keyid);
  EXPECT_EQ(nonces->op.count(), 1u);
}

TEST_F(SignerTest, GraceDelegationServesWhileAnotherTaskRenews) {
  const std::string old_keyid = make_delegation();
  // 1600 seconds lies in the grace period: old enough to be renewed, yet still usable until 1800.
  clock->advance(1600s);
  nonces->op.hold = true;
  auto renewing = authorize();
  settle(io);
  ASSERT_EQ(nonces->op.count(), 2u);
  EXPECT_FALSE(renewing->done());

  // The renewal is in progress, so this caller gets the old delegation at once instead of waiting.
  // The caller that started the renewal gets the new one.
  auto meanwhile = authorize();
  settle(io);
  ASSERT_TRUE(meanwhile->value && meanwhile->value->has_value());
  EXPECT_EQ((**meanwhile->value)->keyid, old_keyid);

  nonces->op.answer(1, "fresh");
  settle(io);
  ASSERT_TRUE(renewing->value && renewing->value->has_value());
  EXPECT_NE((**renewing->value)->keyid, old_keyid);
}

TEST_F(SignerTest, GraceDelegationSurvivesAFailedRenewal) {
  const std::string old_keyid = make_delegation();
  clock->advance(1600s);
  // Queued after make_delegation() has used its own answer, so the failure falls on the renewal.
  // The failure is counted, but the caller still gets the old delegation.
  nonces->op.script.push_back(std::unexpected("503"));
  auto alone = authorize();
  settle(io);
  EXPECT_EQ(nonces->op.count(), 2u);
  EXPECT_EQ(signer->failure_count(), 1u);
  ASSERT_TRUE(alone->value && alone->value->has_value());
  EXPECT_EQ((**alone->value)->keyid, old_keyid);
}

TEST_F(SignerTest, NothingIsUsedAtTheLifetimeOrLater) {
  // 1800 seconds is the first age without grace, so the failed renewal reaches the caller. Each
  // round builds a new signer, because the one before has already dropped or outlived its
  // delegation.
  for (const auto age : {1800s, 1801s, 5000s}) {
    SCOPED_TRACE(age.count());
    signer = make_signer(key);
    make_delegation();
    clock->advance(age);
    nonces->op.script.push_back(std::unexpected("down"));
    auto expired = authorize();
    settle(io);
    ASSERT_TRUE(expired->value);
    EXPECT_EQ(text_of(*expired->value), "fetching a delegation nonce failed: down");
  }
}

// After both steps the wall clock stands 2100 seconds before the creation time, while the
// monotonic age is exactly 1500. The monotonic age alone must start the renewal.
TEST_F(SignerTest, WallClockSetBackDoesNotExtendTheDelegation) {
  const std::string old_keyid = make_delegation();
  clock->shift_wall(-3600s);
  clock->advance(1500s);
  auto renewed = authorize();
  settle(io);
  EXPECT_EQ(nonces->op.count(), 2u);
  ASSERT_TRUE(renewed->value && renewed->value->has_value());
  EXPECT_NE((**renewed->value)->keyid, old_keyid);
}

// Here the monotonic age is only 10 seconds but the wall clock age is 3610, past the lifetime. The
// larger age counts, so there is no grace and the failure is returned.
TEST_F(SignerTest, WallClockForwardByAnHourExpiresTheDelegation) {
  make_delegation();
  clock->advance(10s);
  clock->shift_wall(3600s);
  nonces->op.script.push_back(std::unexpected("offline"));
  auto expired = authorize();
  settle(io);
  ASSERT_TRUE(expired->value);
  EXPECT_EQ(text_of(*expired->value), "fetching a delegation nonce failed: offline");
}

TEST_F(SignerTest, SilentNonceSourceIsCutOffAfterThirtySeconds) {
  nonces->op.hold = true;
  auto waiting = authorize();
  // The call has to reach its wait before the clock moves, or its 30 seconds would start from a
  // later time.
  settle(io);
  clock->advance(29s);
  settle(io);
  EXPECT_FALSE(waiting->done());
  // Brings the total to 31 seconds. The fetch is abandoned, and the key is not asked to sign
  // because there is no nonce to sign.
  clock->advance(2s);
  settle(io);
  ASSERT_TRUE(waiting->value);
  EXPECT_EQ(text_of(*waiting->value), "fetching a delegation nonce failed: timed out");
  EXPECT_TRUE(nonces->op.calls[0]->abandoned);
  EXPECT_EQ(key->op.count(), 0u);
}

TEST_F(SignerTest, KeyFailureIsSignFailed) {
  key->op.script.push_back(std::unexpected("the key is gone"));
  auto failed = authorize();
  settle(io);
  ASSERT_TRUE(failed->value);
  EXPECT_EQ(text_of(*failed->value),
            "the device key failed to sign a delegation token: the key is gone");
  EXPECT_EQ(signer->cached(), nullptr);
}

// Another caller may have renewed between the refusal and this call. A keyid other than the cached
// one therefore leaves the cache alone and causes no fetch and no signature.
TEST_F(SignerTest, RenewStaleWithAnotherKeyidChangesNothing) {
  const std::string keyid = make_delegation();
  auto kept = start(io, signer->renew_stale("some-older-keyid"));
  settle(io);
  ASSERT_TRUE(kept->value && kept->value->has_value());
  EXPECT_EQ((**kept->value)->keyid, keyid);
  EXPECT_EQ(nonces->op.count(), 1u);
  EXPECT_EQ(key->op.count(), 1u);
}

TEST_F(SignerTest, RenewStaleDropsTheRefusedDelegation) {
  const std::string keyid = make_delegation();
  nonces->op.script.push_back(std::unexpected("down"));
  // The refused delegation is no grace candidate, even though it is young.
  auto renewed = start(io, signer->renew_stale(keyid));
  settle(io);
  ASSERT_TRUE(renewed->value);
  EXPECT_EQ(text_of(*renewed->value), "fetching a delegation nonce failed: down");
  EXPECT_EQ(signer->cached(), nullptr);
}

// Cancellation is no failure: were it recorded, the waiter would inherit an error that belongs to
// somebody else's cancelled call.
TEST_F(SignerTest, CancelledRenewerFreesTheLockAndRecordsNothing) {
  nonces->op.hold = true;
  asio::cancellation_signal cancel;
  auto abandoned = authorize(cancel.slot());
  auto waiter = authorize();
  settle(io);
  ASSERT_EQ(nonces->op.count(), 1u);
  cancel.emit(asio::cancellation_type::terminal);
  settle(io);
  EXPECT_TRUE(abandoned->threw);
  EXPECT_TRUE(nonces->op.calls[0]->abandoned);
  // The waiter found no recorded failure and renews itself.
  EXPECT_EQ(signer->failure_count(), 0u);
  // The second fetch belongs to the waiter and must exist before it can be answered as call number
  // 1.
  ASSERT_EQ(nonces->op.count(), 2u);
  nonces->op.answer(1, "for-the-waiter");
  settle(io);
  ASSERT_TRUE(waiter->value && waiter->value->has_value());
  EXPECT_EQ(key->claims.back().nonce, "for-the-waiter");
}

TEST_F(SignerTest, KeySignatureOnTheBlockingPoolRunsOnButIsDiscarded) {
  // Two threads are needed: the gated first signature blocks one of them, and the next caller's
  // signature needs the other.
  asio::thread_pool pool(2);
  auto gated = std::make_shared<testing::GatedPoolKey>(pool);
  signer = make_signer(gated);
  asio::cancellation_signal cancel;
  auto abandoned = authorize(cancel.slot());
  settle(io);
  // Makes sure that the signature is really running on the pool, so the cancellation arrives
  // during it and not before.
  gated->wait_started();
  cancel.emit(asio::cancellation_type::terminal);
  settle(io);
  EXPECT_TRUE(abandoned->threw);

  // The lock is free at once: the next caller renews while the abandoned
  // signature still runs.
  auto next = authorize();
  // The answer comes from a pool thread, so one settle() might run too early; the loop keeps
  // running `io` until the call is done.
  ASSERT_TRUE(testing::settle_until(io, [&] { return next->done(); }));
  ASSERT_TRUE(next->value && next->value->has_value());
  const std::string keyid = (**next->value)->keyid;

  // The late signature is let through to its end, the pool joined and `io` run once more, so its
  // result has had every chance to arrive before the cache is checked.
  gated->open_and_wait_finished();
  pool.join();
  settle(io);
  EXPECT_EQ(signer->cached()->keyid, keyid);
  EXPECT_EQ(signer->failure_count(), 0u);
}

using Signed = std::expected<SignedRequestHeaders, AuthError>;

std::shared_ptr<Outcome<Signed>> start_sign(
    asio::io_context& io, Signer& signer, std::string_view url_text,
    std::optional<base::Sha256Digest> digest = std::nullopt) {
  auto url = net::Url::parse(url_text);
  EXPECT_TRUE(url) << url_text;
  return start(io, signer.sign("POST", *url, digest));
}

// Cuts out the text between ";created=", which is 9 characters long, and the next semicolon:
// ";created=1767225600;keyid=..." gives "1767225600".
std::string created_of(const SignedRequestHeaders& signed_headers) {
  const std::string& input = signed_headers.headers.signature_input;
  const auto from = input.find(";created=") + 9;
  return input.substr(from, input.find(';', from) - from);
}

TEST_F(SignerTest, SignRefusesAnotherOriginBeforeAnyTraffic) {
  // Each URL differs from the origin in one part only: the port, the scheme or the host.
  for (const char* url : {"https://api.example.test:8443/api/x", "http://api.example.test/api/x",
                          "https://other.example.test/api/x"}) {
    auto refused = start_sign(io, *signer, url);
    settle(io);
    ASSERT_TRUE(refused->value && !refused->value->has_value()) << url;
    EXPECT_EQ(auth_error_text(refused->value->error()),
              std::string(url) + " is not on the API origin https://api.example.test");
  }
  EXPECT_EQ(nonces->op.count(), 0u);
}

TEST_F(SignerTest, ExplicitDefaultPortIsOnTheOrigin) {
  // 443 is the default port of https, so this is the same origin as the one without a port.
  auto signed_request = start_sign(io, *signer, "https://api.example.test:443/api/x");
  settle(io);
  ASSERT_TRUE(signed_request->value && signed_request->value->has_value());
  EXPECT_EQ((*signed_request->value)->headers.authorization, "Bearer token-1");
}

// Both requests use one delegation, made at the first. The second time is 10 seconds later, so it
// comes from the moment of signing and not from the delegation's creation.
TEST_F(SignerTest, CreatedIsTheSigningTime) {
  const base::Sha256Digest digest = base::sha256(base::as_bytes("{}"));
  auto first = start_sign(io, *signer, "https://api.example.test/api/x", digest);
  settle(io);
  clock->advance(10s);
  auto second = start_sign(io, *signer, "https://api.example.test/api/x", digest);
  settle(io);
  ASSERT_TRUE(first->value && first->value->has_value());
  ASSERT_TRUE(second->value && second->value->has_value());
  EXPECT_EQ(created_of(**first->value), "1767225600");
  EXPECT_EQ(created_of(**second->value), "1767225610");
  EXPECT_EQ((*first->value)->keyid, (*second->value)->keyid);
  EXPECT_NE(
      (*first->value)->headers.signature_input.find("keyid=\"" + (*first->value)->keyid + "\""),
      std::string::npos);
  EXPECT_TRUE((*first->value)->headers.content_digest);
  EXPECT_EQ(nonces->op.count(), 1u);
}

// Counts its calls from any thread and answers at once.
class CountingNonces final : public NonceSource {
 public:
  std::atomic<int> fetches{0};
  asio::awaitable<testing::TextResult> fetch_nonce() override {
    co_return "nonce-" + std::to_string(++fetches);
  }
};

TEST_F(SignerTest, CallersOnManyThreadsShareOneRenewal) {
  // Declared first, so that it goes last: the key's calls hold its timers.
  asio::io_context threaded;
  auto counting = std::make_shared<CountingNonces>();
  auto threaded_key = std::make_shared<testing::ScriptedKey>();
  auto origin = net::Url::parse("https://api.example.test");
  ASSERT_TRUE(origin);
  auto shared_signer = *new_signer("cred-1", *origin, threaded_key, counting, clock);
  std::vector<std::shared_ptr<Outcome<Authorized>>> callers;
  // All calls are queued before a thread runs, since run() returns as soon as it finds no work
  // left.
  for (int i = 0; i < 200; ++i)
    callers.push_back(start(threaded, shared_signer->authorize()));
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i)
    threads.emplace_back([&threaded] { threaded.run(); });
  for (auto& thread : threads)
    thread.join();
  EXPECT_EQ(counting->fetches.load(), 1);
  for (const auto& caller : callers) {
    ASSERT_TRUE(caller->value && caller->value->has_value());
    EXPECT_EQ((**caller->value)->keyid, (**callers[0]->value)->keyid);
  }
}

TEST_F(SignerTest, BackendUrlRuleGuardsTheOrigin) {
  // The text parses as a URL, so the refusal comes from new_signer: a bad origin is reported when
  // the signer is made, before anything is signed.
  auto origin = net::Url::parse("ftp://api.example.test");
  ASSERT_TRUE(origin);
  auto made = new_signer("cred-1", *origin, key, nonces, clock);
  ASSERT_FALSE(made);
  EXPECT_TRUE(std::holds_alternative<InvalidUrl>(made.error()));
}

TEST_F(SignerTest, UnixNowSecsDropsFractions) {
  // The fake wall clock starts at 1767225600, so it now stands at 1767225601.5 and the half second
  // is cut off, not rounded up.
  clock->advance(1500ms);
  EXPECT_EQ(signer->unix_now_secs(), 1767225601u);
}

}  // namespace
}  // namespace quorbel::auth

#endif  // QUORBEL_TEST_SEAMS
