// NativeAuth's slots and locks, the Login reader and the signing and
// service-backed commands, against a scripted service and nonce source.
#include "quorbel/desktop/native_auth.hpp"

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/steady_timer.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_future.hpp>
#include <atomic>
#include <set>

#include "command_support.hpp"
#include "quorbel/async/testing/fake_clock.hpp"
#include "quorbel/auth/token.hpp"
#include "quorbel/desktop/auth_commands.hpp"
#include "quorbel/desktop/dispatcher.hpp"

namespace quorbel::desktop {
namespace {

using nlohmann::json;

// The origin of the scripted enrollment and of the default personal login. A URL on another origin
// makes signing fail.
constexpr std::string_view kOrigin = "https://api.example";
// 32 bytes in standard base64 take 43 characters and one `=`. The refused digests further down are
// cut or altered from this text.
constexpr std::string_view kDigest = "47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU=";  // of ""

using testing::run;

// The service as the commands see it: a Status, claims and delegations
// that the test scripts and counts.
struct FakeService {
  // The scripted calls read `status`, `refuse` and `delegated_credential` under this mutex. A test
  // that changes one of them while a command may still be running has to hold it too.
  std::mutex mutex;
  // Scripts three situations: a Status with an enrollment, a Status without one (reachable but not
  // enrolled), and nullopt, which stands for a service that cannot be reached.
  std::optional<ipc::Status> status = ipc::Status{
      ipc::Enrollment{"machine-1", std::string(kOrigin)}, "t1", "Tenant", "Device", false};
  // When set, it wins over `status`, for the status call and the removal check alike.
  std::optional<ipc::ErrorCode> refuse;
  // Held apart from `status` so that a test can let delegations speak for a different credential
  // than the one the Signer was looked up with.
  std::string delegated_credential = "machine-1";
  // Atomic because commands run on a pool of several threads. Each call counts before it makes its
  // answer, so refused and failed calls are counted as well.
  std::atomic<int> status_calls{0}, delegate_calls{0}, claim_calls{0}, check_calls{0};

  // Shared by the status call and the removal check, which differ here only in the counter they
  // raise.
  std::expected<ipc::Status, ipc::PipeError> answer_status() {
    const std::lock_guard hold(mutex);
    if (refuse)
      return std::unexpected(*refuse);
    if (!status)
      return std::unexpected(platform::IoError::from_errno(ECONNREFUSED));
    return *status;
  }

  // The lambdas keep a pointer to this object, so it must outlive the returned calls and stay at
  // its address.
  ServicePipeCalls calls() {
    ServicePipeCalls c;
    c.status = [this]() {
      ++status_calls;
      return answer_status();
    };
    c.check_removed = [this]() {
      ++check_calls;
      return answer_status();
    };
    c.claim_invite = [this](const std::string& code,
                            const std::string&) -> std::expected<ipc::Claimed, ipc::PipeError> {
      // The code "bad" is the only one refused. The claim leaves `status` alone, so a later lookup
      // still sees the old enrollment unless the test changes it.
      ++claim_calls;
      if (code == "bad")
        return std::unexpected(ipc::ErrorCode::BadRequest);
      return ipc::Claimed{"machine-2", "t1", "active"};
    };
    c.delegate = [this](
                     const std::string& nonce,
                     const auth::PublicJwk& jwk) -> std::expected<ipc::Delegation, ipc::PipeError> {
      ++delegate_calls;
      const std::lock_guard hold(mutex);
      // The nonce and the key's `x` are part of the token, so each new nonce gives a new
      // delegation text. Tests compare these texts to tell a cached delegation from a renewed one.
      return ipc::Delegation{"token." + nonce + "." + jwk.x,
                             ipc::Enrollment{delegated_credential, std::string(kOrigin)}};
    };
    return c;
  }
};

// Nonces "n1", "n2"... after a short wait, or failures while `failing`.
class CountingNonces final : public auth::NonceSource {
 public:
  // The counter and the switch belong to the harness and are held by reference: several sources
  // may be made, yet all count into one place and can be made to fail together.
  explicit CountingNonces(std::atomic<int>& count, std::atomic<bool>& failing)
      : count_(count), failing_(failing) {}
  asio::awaitable<std::expected<std::string, std::string>> fetch_nonce() override {
    // The number is taken before the wait, so overlapping fetches get different nonces and the
    // counter shows fetches started, including those that fail.
    const int n = ++count_;
    // The wait holds the first fetch open long enough for other commands to arrive meanwhile. With
    // an instant answer the sharing tests could pass without any commands overlapping.
    asio::steady_timer wait(co_await asio::this_coro::executor, std::chrono::milliseconds(20));
    co_await wait.async_wait(asio::use_awaitable);
    if (failing_)
      co_return std::unexpected(std::string("connection refused"));
    co_return "n" + std::to_string(n);
  }

 private:
  std::atomic<int>& count_;
  std::atomic<bool>& failing_;
};

// A delegation key that answers at once: "key-token.<nonce>".
class InstantKey final : public auth::DelegationKey {
 public:
  // Of the claims only the nonce reaches the token, so two delegations made with this key differ
  // exactly when their nonces do.
  asio::awaitable<std::expected<std::string, std::string>> sign_delegation(
      auth::DelegationClaims claims) override {
    co_return "key-token." + claims.nonce;
  }
};

// Members are destroyed in reverse order, and the order here relies on it: `auth` comes last and
// so goes first, while the pools, the service, the calls and the clock it was given still exist.
struct AuthHarness {
  asio::thread_pool runtime{4};
  asio::thread_pool blocking{4};
  FakeService service;
  // Initialised from `service`, so it has to be declared after it.
  ServicePipeCalls calls = service.calls();
  std::atomic<int> nonces{0}, opens{0};
  std::atomic<bool> nonce_failing{false};
  // The key names that can be opened. Any other name, such as "Quorbel.Personal.3", gives the "key
  // is gone" failure.
  std::set<std::string> present_keys = {"Quorbel.Personal.1", "Quorbel.Personal.2"};
  // Shared with NativeAuth, so a test can move time forward with `advance` instead of waiting for
  // a delegation to expire.
  std::shared_ptr<async::FakeClock> clock = std::make_shared<async::FakeClock>();
  std::unique_ptr<NativeAuth> auth;

  AuthHarness() {
    NativeAuthServices s;
    s.blocking = &blocking;
    s.service = &calls;
    s.clock = clock;
    s.open_personal_key = [this](const std::string& name)
        -> std::expected<std::shared_ptr<auth::DelegationKey>, std::string> {
      // Counted before the name is checked, so an attempt to open an absent key raises `opens`
      // too.
      ++opens;
      if (!present_keys.contains(name))
        return std::unexpected(std::string("the personal device key is gone"));
      return std::make_shared<InstantKey>();
    };
    // Hello keys always open and are not counted, so `opens` speaks for personal keys alone.
    s.hello_key = [](const std::string&) { return std::make_shared<InstantKey>(); };
    s.nonces =
        [this](const net::Url&) -> std::expected<std::shared_ptr<auth::NonceSource>, std::string> {
      return std::make_shared<CountingNonces>(nonces, nonce_failing);
    };
    auth = std::make_unique<NativeAuth>(std::move(s));
  }

  // Signs a GET. Members of `extra` are merged over the arguments, which is how a test adds
  // `bodySha256`; a member already there would be replaced.
  Answer sign(json login, std::string url = std::string(kOrigin) + "/api/tenant",
              json extra = json::object()) {
    json args = {{"login", std::move(login)}, {"method", "GET"}, {"url", std::move(url)}};
    args.update(extra);
    return run(runtime, native_auth_sign(*auth, args));
  }
  // `delegation` is the text the page was using when it found it stale. The tests take it from an
  // earlier signed answer.
  Answer renew(json login, std::string delegation) {
    return run(runtime, native_auth_renew_stale(
                            *auth, {{"login", std::move(login)}, {"delegation", delegation}}));
  }
};

json machine(std::string id = "machine-1") {
  return {{"kind", "machine"}, {"credential_id", id}};
}
// The origin is passed on exactly as given, since logins that differ only in its spelling count as
// different.
json personal(std::string key = "Quorbel.Personal.1", std::string origin = std::string(kOrigin)) {
  return {{"kind", "personal"}, {"key_name", key}, {"credential_id", "p-1"}, {"origin", origin}};
}

// `value()` throws on a failed answer, so a sign that unexpectedly fails ends the test here
// instead of yielding an empty delegation.
std::string delegation_of(const Answer& answer) {
  return json::parse(answer.value())["delegation"];
}

// The rows also fix which fault is reported when there are several. A hello login with only an
// origin names `key_name`, not `credential_id`, and an unknown kind is reported before the fields
// missing beside it. Members the kind does not use, such as `tenant_id` or `x`, are ignored, and
// `kind` need not come first.
TEST(LoginReader, TextsOfTheTable) {
  struct Case {
    std::string_view text;
    std::string_view reason;  // empty: read
  };
  const Case cases[] = {
      {R"({"kind":"machine","credential_id":"c"})", ""},
      {R"({"credential_id":"c","kind":"machine","tenant_id":"t"})", ""},
      {R"({"kind":"personal","key_name":"k","credential_id":"c","origin":"o","x":1})", ""},
      {R"({"kind":"hello","key_name":"k","credential_id":"c","origin":"o"})", ""},
      {R"({"credential_id":"c"})", "missing field `kind`"},
      {R"({"kind":"personal","key_name":"k","credential_id":"c"})", "missing field `origin`"},
      {R"({"kind":"hello","origin":"o"})", "missing field `key_name`"},
      {R"({"kind":"machine"})", "missing field `credential_id`"},
      {R"({"kind":"Personal","key_name":"k"})",
       "unknown variant `Personal`, expected one of `machine`, `personal`, `hello`"},
      {R"({"kind":"machine","kind":"personal","credential_id":"c"})", "duplicate field `kind`"},
      {R"({"kind":"machine","credential_id":"a","credential_id":"b"})",
       "duplicate field `credential_id`"},
      {R"("machine")", "invalid type: a string, expected internally tagged enum Login"},
      {R"(null)", "invalid type: null, expected internally tagged enum Login"},
      {R"({"kind":3})", "invalid type: a number, expected variant identifier"},
      {R"({"kind":"machine","credential_id":true})", "invalid type: a boolean, expected a string"},
      {R"({"kind":"personal","key_name":"k","credential_id":["c"],"origin":"o"})",
       "invalid type: an array, expected a string"},
  };
  for (const auto& c : cases) {
    auto login = read_login_text(c.text);
    if (c.reason.empty())
      EXPECT_TRUE(login) << c.text << ": " << login.error();
    else
      EXPECT_EQ(login, std::unexpected(std::string(c.reason))) << c.text;
  }
  // The table shows only that a good text is read. This checks that key name, credential and
  // origin each land in their own member.
  EXPECT_EQ(read_login_text(R"({"kind":"hello","key_name":"k","credential_id":"c","origin":"o"})"),
            Login(HelloLogin{{"k", "c", "o"}}));
}

TEST(SignCommand, ArgumentsFailInTableOrderBeforeAnyLookup) {
  AuthHarness h;
  const json good = machine();
  struct Case {
    json args;
    std::string text;
  };
  // Several rows carry two faults to pin the order. With `login` of an unknown kind and `method`
  // 1, the login is reported; with `method` absent and `url` 5, the method is. The last two rows
  // have arguments of the right types and fail when the URL is parsed.
  const Case cases[] = {
      {json::object(),
       "invalid args `login` for command `native_auth_sign`: command native_auth_sign missing "
       "required key login"},
      {{{"login", {{"kind", "personal"}, {"key_name", "k"}, {"credential_id", "c"}}}},
       "invalid args `login` for command `native_auth_sign`: missing field `origin`"},
      {{{"login", {{"kind", "Personal"}}}, {"method", 1}},
       "invalid args `login` for command `native_auth_sign`: unknown variant `Personal`, expected "
       "one of `machine`, `personal`, `hello`"},
      {{{"login", good}, {"url", 5}},
       "invalid args `method` for command `native_auth_sign`: command native_auth_sign missing "
       "required key method"},
      {{{"login", good}, {"method", "GET"}, {"url", 5}},
       "invalid args `url` for command `native_auth_sign`: invalid type: a number, expected a "
       "string"},
      {{{"login", good}, {"method", "GET"}, {"url", "https://api.example/"}, {"bodySha256", 7}},
       "invalid args `bodySha256` for command `native_auth_sign`: invalid type: a number, "
       "expected a string"},
      {{{"login", good}, {"method", "GET"}, {"url", "/api/tenant"}}, "relative URL without a base"},
      {{{"login", good}, {"method", "GET"}, {"url", "https://a b/"}}, "invalid domain character"},
  };
  for (const auto& c : cases) {
    const Answer answer = run(h.runtime, native_auth_sign(*h.auth, c.args));
    EXPECT_EQ(answer, Answer(std::unexpect, c.text)) << c.args.dump() << " gave " << answer;
  }

  // bodySha256: canonical standard base64 of 32 bytes only.
  const std::string digest(kDigest);
  // In turn: empty, padding missing, the URL-safe alphabet, stray bits, a leading space, a
  // trailing newline, 3 bytes, 36 bytes. The stray bits come from `V` in place of `U`: 42
  // characters carry 252 of the 256 bits, so the 43rd holds 4 bits and two spare ones that must be
  // zero, and `V` sets the lowest.
  for (const std::string& bad : std::vector<std::string>{
           std::string(), digest.substr(0, 43), "47DEQpj8HBSa-_TImW+5JCeuQeRkm5NMpJWZG3hSuFU=",
           digest.substr(0, 42) + "V=", " " + digest, digest + "\n", "AAAA",
           "47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU+AAAA"})
    EXPECT_EQ(h.sign(machine(), std::string(kOrigin) + "/", {{"bodySha256", bad}}),
              Answer(std::unexpect, std::string(kBadBodyDigest)))
        << bad;
  // Neither the service nor a key store was touched, so every refusal above came before the
  // lookup.
  EXPECT_EQ(h.service.status_calls, 0);
  EXPECT_EQ(h.opens, 0);
}

TEST(SignCommand, SignedRequestMembersAndHeadersInOrder) {
  AuthHarness h;
  auto plain = h.sign(machine(), "HTTPS://API.example");
  ASSERT_TRUE(plain) << plain.error();
  // Text order, byte for byte: url, headers, delegation.
  const std::string& text = *plain;
  // Compared as text because parsing into `json` would lose the order of the members.
  EXPECT_TRUE(text.starts_with(R"({"url":"https://api.example/","headers":[["Signature-Input",")"))
      << text;
  const auto parsed = json::parse(text);
  ASSERT_EQ(parsed["headers"].size(), 3u);
  EXPECT_EQ(parsed["headers"][1][0], "Signature");
  EXPECT_EQ(parsed["headers"][2][0], "Authorization");
  // `rfind` with position 0 matches only at the start. "n1" shows that the token was made with the
  // first nonce fetched.
  EXPECT_EQ(parsed["headers"][2][1].get<std::string>().rfind("Bearer token.n1.", 0), 0u);
  // The closing `"}` in the searched text proves that the delegation directly follows the headers
  // and is the last member.
  EXPECT_NE(text.find(R"("]],"delegation":")" + parsed["delegation"].get<std::string>() + "\"}"),
            std::string::npos);
  // The keyid in Signature-Input is the delegation.
  EXPECT_NE(parsed["headers"][0][1].get<std::string>().find(
                "keyid=\"" + parsed["delegation"].get<std::string>() + "\""),
            std::string::npos);

  auto with_body = h.sign(machine(), std::string(kOrigin) + "/api/x", {{"bodySha256", kDigest}});
  const auto body = json::parse(with_body.value());
  // A body digest adds one header, at index 2, after the signature and before the bearer token's
  // place at the end.
  ASSERT_EQ(body["headers"].size(), 4u);
  EXPECT_EQ(body["headers"][2],
            json::array({"Content-Digest", "sha-256=:" + std::string(kDigest) + ":"}));
  // A null digest counts as no digest: the request has three headers again and no error.
  auto null_body = h.sign(machine(), std::string(kOrigin) + "/", {{"bodySha256", nullptr}});
  EXPECT_EQ(json::parse(null_body.value())["headers"].size(), 3u);

  // The method's case is the page's: lower case is refused.
  json args = {{"login", machine()}, {"method", "get"}, {"url", std::string(kOrigin) + "/"}};
  // The method is not raised to upper case on the page's behalf, since it would then sign
  // something other than what was passed.
  EXPECT_EQ(run(h.runtime, native_auth_sign(*h.auth, args)),
            Answer(std::unexpect, "invalid method \"get\": it must be uppercase"));
}

TEST(NativeAuthSlots, TwentyConcurrentSignsShareOneLookupOneNonceAndOneKeyid) {
  AuthHarness h;
  std::vector<std::future<Answer>> answers;
  for (int i = 0; i < 20; ++i) {
    json args = {{"login", machine()}, {"method", "GET"}, {"url", std::string(kOrigin) + "/a"}};
    // All twenty are started before any result is awaited. Calling `sign` in a loop would finish
    // each before the next and prove only caching, not sharing.
    answers.push_back(asio::co_spawn(h.runtime, native_auth_sign(*h.auth, args), asio::use_future));
  }
  std::set<std::string> keyids;
  // The delegation is also the keyid of the signature, so one distinct text means that all twenty
  // signed under the same key.
  for (auto& a : answers)
    keyids.insert(delegation_of(a.get()));
  EXPECT_EQ(keyids.size(), 1u);
  // The first command's lookup and nonce fetch serve the other nineteen, which wait for them or
  // find them done.
  EXPECT_EQ(h.nonces, 1);
  EXPECT_EQ(h.service.status_calls, 1);
  EXPECT_EQ(h.service.delegate_calls, 1);
}

TEST(NativeAuthSlots, MachineSlotKeepsItsSignerUntilAFailureOrAClaim) {
  AuthHarness h;
  // Fills the machine slot with one status call, the base for the counts that follow.
  ASSERT_TRUE(h.sign(machine()));
  // Cached: the service is not asked, even when it has gone.
  h.service.status.reset();
  // Succeeds only through the cached Signer, since a fresh lookup would now meet the unreachable
  // service.
  ASSERT_TRUE(h.sign(machine()));
  EXPECT_EQ(h.service.status_calls, 1);

  // Off the origin: the failure empties the machine slot.
  EXPECT_EQ(h.sign(machine(), "https://other.example/x"),
            Answer(std::unexpect,
                   "https://other.example/x is not on the API origin "
                   "https://api.example"));
  // The emptied slot sends this sign back to the service, which has been gone since the reset. The
  // count goes from 1 to 2 and the system's error text reaches the page.
  auto gone = h.sign(machine());
  ASSERT_FALSE(gone);
  EXPECT_NE(gone.error().find("os error"), std::string::npos) << gone.error();
  EXPECT_EQ(h.service.status_calls, 2);

  // No enrollment, or another credential: device_login_replaced.
  h.service.status = ipc::Status{};
  // Failed lookups are not cached, so each new state of the service shows up in the very next
  // sign.
  EXPECT_EQ(h.sign(machine()), Answer(std::unexpect, "device_login_replaced"));
  h.service.status =
      ipc::Status{ipc::Enrollment{"machine-9", std::string(kOrigin)}, {}, {}, {}, false};
  // The login names "machine-1" while the service is enrolled as "machine-9". A Signer for the
  // wrong credential must not be handed out.
  EXPECT_EQ(h.sign(machine()), Answer(std::unexpect, "device_login_replaced"));
  // A refusal of the service is its code's text.
  h.service.refuse = ipc::ErrorCode::NotEnrolled;
  EXPECT_EQ(h.sign(machine()), Answer(std::unexpect, "not enrolled"));
}

TEST(NativeAuthSlots, AReEnrolledMachineFailsInTheDescribedOrder) {
  AuthHarness h;
  auto first = h.sign(machine());
  ASSERT_TRUE(first);
  // The service re-enrolled: its delegations speak for another credential.
  {
    // Both members change under one lock, so no call can see the new enrollment together with the
    // old delegations.
    const std::lock_guard hold(h.service.mutex);
    h.service.delegated_credential = "machine-2";
    h.service.status =
        ipc::Status{ipc::Enrollment{"machine-2", std::string(kOrigin)}, {}, {}, {}, false};
  }
  // The stale text matches the cached delegation, so the cached Signer for "machine-1" does fetch
  // a new one. It gets a delegation for "machine-2" and fails on the mismatch.
  auto renewed = h.renew(machine(), delegation_of(first));
  ASSERT_FALSE(renewed);
  // Only the start is compared; the rest of the text is the particular cause.
  EXPECT_TRUE(renewed.error().starts_with("the device key failed to sign a delegation token: "))
      << renewed.error();
  // The slot was emptied: the next lookup asks the service and is refused.
  EXPECT_EQ(h.sign(machine()), Answer(std::unexpect, "device_login_replaced"));
  // One call for the first sign and one for the last. The renewal went through the cached Signer
  // without asking for the status.
  EXPECT_EQ(h.service.status_calls, 2);
}

TEST(NativeAuthSlots, RenewStaleRenewsOnceForOneKeyid) {
  AuthHarness h;
  const std::string first = delegation_of(h.sign(personal()));
  // A text that is not the cached delegation means that it has been replaced already, so the
  // answer is success with nothing fetched. The next two checks confirm it: same delegation, still
  // one nonce.
  EXPECT_EQ(h.renew(personal(), "not-the-cached-one"), Answer("null"));
  EXPECT_EQ(delegation_of(h.sign(personal())), first);
  EXPECT_EQ(h.nonces, 1);
  // The first call replaces `first` and fetches the second nonce. The repeat finds `first` no
  // longer cached and does nothing, so several requests that failed under one keyid cost one
  // renewal.
  EXPECT_EQ(h.renew(personal(), first), Answer("null"));
  EXPECT_EQ(h.renew(personal(), first), Answer("null"));
  EXPECT_EQ(h.nonces, 2);
  EXPECT_NE(delegation_of(h.sign(personal())), first);
  // Renewal replaces the delegation inside the Signer, so the key is not opened again.
  EXPECT_EQ(h.opens, 1);
}

TEST(NativeAuthSlots, AFailedRenewalGivesItsWaitersOneTextAndNoNewFetch) {
  AuthHarness h;
  // Set before any command starts, so the very first fetch fails.
  h.nonce_failing = true;
  std::vector<std::future<Answer>> answers;
  for (int i = 0; i < 3; ++i) {
    json args = {{"login", personal()}, {"method", "GET"}, {"url", std::string(kOrigin) + "/"}};
    // Started together so that they meet at the same fetch, held open by the nonce source's wait.
    answers.push_back(asio::co_spawn(h.runtime, native_auth_sign(*h.auth, args), asio::use_future));
  }
  for (auto& a : answers)
    EXPECT_EQ(a.get(),
              Answer(std::unexpect, "fetching a delegation nonce failed: connection refused"));
  // If each waiter tried again after the shared failure, this would be 3.
  EXPECT_EQ(h.nonces, 1);
}

TEST(NativeAuthSlots, PersonalLoginsAreEqualOnlyByteForByte) {
  AuthHarness h;
  // Opens the key once; the identical login after it finds the Signer cached, so `opens` stays at
  // 1.
  ASSERT_TRUE(h.sign(personal()));
  ASSERT_TRUE(h.sign(personal()));
  EXPECT_EQ(h.opens, 1);
  // The origin in another case is another login: a new Signer, the key
  // opened again; off-origin failures leave a personal Signer cached.
  ASSERT_TRUE(
      h.sign(personal("Quorbel.Personal.1", "https://API.example"), "https://api.example/x"));
  // The URL is on the same origin once both are normalised, so signing works, yet the differently
  // spelled login took a second open.
  EXPECT_EQ(h.opens, 2);
  EXPECT_FALSE(
      h.sign(personal("Quorbel.Personal.1", "https://API.example"), "https://other.example/"));
  ASSERT_TRUE(h.sign(personal("Quorbel.Personal.1", "https://API.example")));
  // Still 2, so the off-origin failure just before did not empty the slot. The machine slot
  // behaves differently and is emptied by such a failure.
  EXPECT_EQ(h.opens, 2);
  // A lookup that fails leaves the slot as it was.
  EXPECT_EQ(h.sign(personal("Quorbel.Personal.3")),
            Answer(std::unexpect, "the personal device key is gone"));
  EXPECT_EQ(h.sign(personal("Quorbel.Personal.2", "not a url")),
            Answer(std::unexpect, "relative URL without a base"));
  ASSERT_TRUE(h.sign(personal("Quorbel.Personal.1", "https://API.example")));
  // The third open is the failed one for "Quorbel.Personal.3". The login with the unreadable
  // origin added none, so its origin is parsed before the key is opened, and the last sign used
  // the Signer still in the slot.
  EXPECT_EQ(h.opens, 3);
}

// Both kinds of Signer are cached side by side and share one clock, so the same step in time shows
// their different lifetimes.
TEST(NativeAuthSlots, AHelloSignerKeepsItsDelegationForElevenHoursFiftyFive) {
  AuthHarness h;
  const json hello = {{"kind", "hello"},
                      {"key_name", "Quorbel.Hello.1"},
                      {"credential_id", "h-1"},
                      {"origin", kOrigin}};
  const std::string first = delegation_of(h.sign(hello));
  const std::string personal_first = delegation_of(h.sign(personal()));
  // 1600 seconds is past the life of a personal delegation but well within that of a hello one.
  h.clock->advance(std::chrono::seconds(1600));
  EXPECT_EQ(delegation_of(h.sign(hello)), first);
  EXPECT_NE(delegation_of(h.sign(personal())), personal_first);
  // Brings the total since the first sign to 42900 seconds, which is 11 × 3600 + 55 × 60. At
  // exactly that age the delegation is already replaced.
  h.clock->advance(std::chrono::seconds(42900 - 1600));
  EXPECT_NE(delegation_of(h.sign(hello)), first);
}

TEST(ServiceCommands, RecordsInDeclarationOrderAndTheMachineSlot) {
  AuthHarness h;
  // An empty Status must print its absent members as null, not leave them out; the page gets the
  // same five members every time.
  h.service.status = ipc::Status{};
  EXPECT_EQ(
      run(h.runtime, native_auth_status(*h.auth)),
      Answer(
          R"({"enrollment":null,"tenant_id":null,"tenant_name":null,"device_name":null,"removed":false})"));
  h.service.status =
      ipc::Status{ipc::Enrollment{"machine-1", std::string(kOrigin)}, "t1", "T", "D", false};
  EXPECT_EQ(run(h.runtime, native_auth_status(*h.auth)),
            Answer(R"({"enrollment":{"credential_id":"machine-1","origin":"https://api.example"},)"
                   R"("tenant_id":"t1","tenant_name":"T","device_name":"D","removed":false})"));

  // A refused claim leaves the cached Signer; a good one empties the slot.
  ASSERT_TRUE(h.sign(machine()));
  EXPECT_EQ(run(h.runtime, native_auth_claim_invite(*h.auth, {{"code", "bad"}, {"origin", "o"}})),
            Answer(std::unexpect, "bad request"));
  EXPECT_EQ(run(h.runtime, native_auth_claim_invite(*h.auth, {{"code", "c"}})),
            Answer(std::unexpect,
                   "invalid args `origin` for command `native_auth_claim_invite`: command "
                   "native_auth_claim_invite missing required key origin"));
  // Only the "bad" claim reached the service. The one without an origin failed while its arguments
  // were read.
  EXPECT_EQ(h.service.claim_calls, 1);
  ASSERT_TRUE(h.sign(machine()));
  EXPECT_EQ(h.service.status_calls, 3);  // two status commands, one lookup
  EXPECT_EQ(run(h.runtime, native_auth_claim_invite(*h.auth, {{"code", "c"}, {"origin", "o"}})),
            Answer(R"({"credential_id":"machine-2","tenant_id":"t1","status":"active"})"));
  // The service still reports "machine-1", so this sign succeeds, but through a new lookup: the
  // rise to 4 shows that the claim emptied the slot.
  ASSERT_TRUE(h.sign(machine()));
  EXPECT_EQ(h.service.status_calls, 4);

  // A removal check with the enrollment keeps the slot; without, empties it.
  ASSERT_TRUE(run(h.runtime, native_auth_check_removed(*h.auth)));
  // The count stays at 4 because the removal check has its own counter and the enrollment it
  // reported leaves the cached Signer in place.
  ASSERT_TRUE(h.sign(machine()));
  EXPECT_EQ(h.service.status_calls, 4);
  h.service.status = ipc::Status{std::nullopt, {}, {}, {}, true};
  EXPECT_EQ(
      run(h.runtime, native_auth_check_removed(*h.auth)),
      Answer(
          R"({"enrollment":null,"tenant_id":null,"tenant_name":null,"device_name":null,"removed":true})"));
  // With the Signer still cached this sign would succeed, so the refusal shows that the removal
  // check emptied the slot.
  EXPECT_EQ(h.sign(machine()), Answer(std::unexpect, "device_login_replaced"));
}

TEST(NativeAuthSlots, ACommandHoldingTheOldMachineSignerFinishesWithIt) {
  AuthHarness h;
  // Takes the Signer straight from NativeAuth, as a command does between its lookup and its
  // signing, so that the slot can be cleared in that gap.
  auto lookup = run(h.runtime, h.auth->signer_for_machine("machine-1"));
  ASSERT_TRUE(lookup);
  run(h.runtime, h.auth->clear_machine_signer());
  auto url = net::Url::parse(std::string(kOrigin) + "/x");
  // Clearing drops only the slot's hold on the Signer. The lookup result keeps it alive and able
  // to sign, so a claim does not break commands already under way.
  auto signed_headers = run(h.runtime, (*lookup)->sign("GET", *url, std::nullopt));
  EXPECT_TRUE(signed_headers);
}

}  // namespace
}  // namespace quorbel::desktop
