/*
 * Runs the vault's operations against a backend double and compares the complete reply lines. The
 * tests build a client identity, pass it with a request through the fixture's op(), which calls
 * run_vault_op, and look at the reply, the logged texts and the stored file. Refusals come back
 * beside the reply instead of being logged, and the fixture keeps the last one until a test takes
 * it. The last three tests make the backend silent and run operations on several threads; they
 * have to stop the vault before joining them.
 */
#include "vault_ops.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <utility>

#include "quorbel/auth/jwk.hpp"
#include "quorbel/base/crypto.hpp"
#include "vault_harness.hpp"

namespace quorbel::service {
namespace {

using ipc::ErrorCode;
using ipc::Request;
using testing::VaultHarness;

const std::string kOwnExe = "/opt/quorbel/quorbel-service";
// Gives a fixed path in place of the test binary's own, so that system_service() can pass as the
// service's program.
const ExecutableLocator kLocate = [] {
  return std::expected<std::filesystem::path, platform::IoError>(kOwnExe);
};

// The defaults have to match testing::kClient, which the tests expect in log lines about this
// client. The identities built here differ in their last two flags: both false for the desktop,
// the first true for the administrator, both true for the system service.
ClientIdentity desktop(std::uint32_t pid = 42, std::string user = "alice") {
  return {"/opt/quorbel/Quorbel", std::move(user), pid, 1000, false, false};
}
// Root with user id 0, but without the last flag: enough for a reset and not for forgetting the
// device.
ClientIdentity administrator() {
  return {"/opt/quorbel/Quorbel", "root", 43, 0, true, false};
}
// The path can be changed while the account stays the same, which lets a test show that the
// account alone is not enough.
ClientIdentity system_service(std::string exe = kOwnExe) {
  return {std::move(exe), "root", 44, 0, true, true};
}

// A new key on every call. Its private half is dropped, since the tests only name the session key
// and do not sign with it.
auth::PublicJwk session_jwk() {
  return auth::public_jwk_from_point(base::P256PrivateKey::generate()->public_point());
}

// The text as it goes to the client, with the line break at its end, so comparisons cover the
// order of the keys too.
std::string line(const ipc::Reply& reply) {
  return ipc::reply_line(reply);
}

class VaultOpsTest : public ::testing::Test {
 protected:
  // The reply; a refusal to log is kept in `refused`.
  ipc::Reply op(const ClientIdentity& client, Request::Op request) {
    // The request is moved into the call, and each call stands for one client request. Nothing
    // here takes the mutex before the operation is over, so calls from several threads can
    // overlap.
    VaultAnswer answer = run_vault_op(*harness.vault, client, Request{std::move(request)}, kLocate);
    if (answer.refusal) {
      const std::lock_guard hold(mutex);
      refused = std::move(answer.refusal);
    }
    // The explicit move is needed: a member of a local variable is not moved by a plain return.
    return std::move(answer.reply);
  }
  // The line of the last refusal, which must be of `reason`.
  std::string refusal_line(RefusalReason reason) {
    const std::lock_guard hold(mutex);
    if (!refused)
      return "<none>";
    EXPECT_EQ(refused->reason, reason);
    return std::exchange(refused, std::nullopt)->line;
  }
  VaultHarness harness;
  // Guards `refused`, since op() is also called from the tests' threads.
  std::mutex mutex;
  std::optional<Refusal> refused;
};

TEST(VaultOpsChecks, CodesNoncesAndSessionKeys) {
  // Codes have 4 to 32 characters: 3 and 33 are refused, while 4 and 16 + 16 = 32 pass.
  EXPECT_FALSE(valid_invite_code("abc"));
  EXPECT_FALSE(valid_invite_code(std::string(33, 'a')));
  EXPECT_TRUE(valid_invite_code("aB3d"));
  EXPECT_TRUE(valid_invite_code(std::string(16, 'Z') + std::string(16, '9')));
  EXPECT_FALSE(valid_invite_code("abc-def"));
  // The last two bytes are one accented letter in UTF-8. The length of 5 bytes is fine, so it is
  // the letter that is refused: ASCII letters and digits alone count.
  EXPECT_FALSE(valid_invite_code("ABC\xc3\x89"));

  // Nonces have 1 to 128 characters, from letters, digits, dot, underscore and hyphen.
  EXPECT_TRUE(valid_nonce(std::string(128, 'n')));
  EXPECT_FALSE(valid_nonce(std::string(129, 'n')));
  EXPECT_FALSE(valid_nonce(""));
  EXPECT_TRUE(valid_nonce("aZ09._-"));
  EXPECT_FALSE(valid_nonce("a b"));
  EXPECT_FALSE(valid_nonce("a/b"));

  const auth::PublicJwk good = session_jwk();
  // The unspoiled key has to pass, or the refusals below would prove nothing about the single
  // change made in each case.
  EXPECT_TRUE(valid_session_jwk(good));
  struct Case {
    const char* name;
    std::function<void(auth::PublicJwk&)> spoil;
  };
  const Case cases[] = {
      {"kty in lower case", [](auto& j) { j.kty = "ec"; }},
      {"another curve", [](auto& j) { j.crv = "P-384"; }},
      {"padded x", [](auto& j) { j.x += "="; }},
      {"standard alphabet", [](auto& j) { j.x[0] = '+'; }},
      {"short y", [](auto& j) { j.y.pop_back(); }},
      {"spare bits set", [](auto& j) { j.x.back() = j.x.back() == 'B' ? 'C' : 'B'; }},
  };
  for (const auto& c : cases) {
    auth::PublicJwk jwk = good;
    c.spoil(jwk);
    EXPECT_FALSE(valid_session_jwk(jwk)) << c.name;
  }
}

TEST_F(VaultOpsTest, TheStatusOfAMachineNeverEnrolled) {
  EXPECT_EQ(
      line(op(desktop(), Request::Status{})),
      R"({"device_name":null,"enrollment":null,"removed":false,"tenant_id":null,"tenant_name":null})"
      "\n");
  EXPECT_TRUE(harness.texts().empty());
}

TEST_F(VaultOpsTest, DelegateWhileNotEnrolledIsNotEnrolledEvenWhenMalformed) {
  // Both the nonce and the key are malformed, yet the answer is not_enrolled: the enrollment is
  // looked at before the request's contents.
  EXPECT_EQ(line(op(desktop(), Request::Delegate{"bad nonce", auth::PublicJwk{}})),
            "{\"error\":\"not_enrolled\"}\n");
}

TEST_F(VaultOpsTest, DelegationsAreLoggedOncePerProcessAndAccount) {
  ASSERT_TRUE(harness.enroll());
  // Drops what the enrollment logged, so that the count below covers delegations alone.
  harness.clear_events();
  const auto jwk = session_jwk();
  auto first = op(desktop(), Request::Delegate{"nonce-1", jwk});
  ASSERT_TRUE(std::holds_alternative<nlohmann::json>(first)) << line(first);
  const auto& value = std::get<nlohmann::json>(first);
  EXPECT_EQ(value.at("enrollment").at("origin"), harness.backend.origin());
  // A match at position 0 means that the line starts with this text.
  EXPECT_EQ(line(first).rfind("{\"enrollment\":{\"credential_id\":", 0), 0u);
  (void)op(desktop(), Request::Delegate{"nonce-2", jwk});
  (void)op(desktop(43), Request::Delegate{"nonce-3", jwk});
  (void)op(desktop(43, "bob"), Request::Delegate{"nonce-4", jwk});
  const auto texts = harness.texts();
  // Four delegations give three lines: the second one comes from process 42 and alice again and is
  // left out despite its new nonce. Process 43 counts as new, and so does bob with the same
  // process id.
  ASSERT_EQ(texts.size(), 3u);
  const std::string credential = value.at("enrollment").at("credential_id");
  EXPECT_EQ(texts[0], "Delegated credential " + credential + " to session key " +
                          auth::jwk_thumbprint(jwk) + ", with the TPM, for " +
                          std::string(testing::kClient) + ".");
  EXPECT_TRUE(texts[1].ends_with("for alice (process 43, /opt/quorbel/Quorbel).")) << texts[1];
  EXPECT_TRUE(texts[2].ends_with("for bob (process 43, /opt/quorbel/Quorbel).")) << texts[2];
}

TEST_F(VaultOpsTest, ClaimChecksTheCodeFirstAndRefusesWhileEnrolled) {
  ASSERT_TRUE(harness.enroll());
  harness.clear_events();
  // Two characters are too few for a code, so the answer is bad_request although the device is
  // enrolled, and the backend is not asked.
  EXPECT_EQ(line(op(desktop(), Request::ClaimInvite{"ab", harness.backend.origin()})),
            "{\"error\":\"bad_request\"}\n");
  EXPECT_TRUE(harness.backend.requests("/api/device").empty());
  // A code the backend knows, so the refusal can come only from the existing enrollment.
  harness.backend.add_invite("Second2");
  EXPECT_EQ(line(op(desktop(), Request::ClaimInvite{"Second2", harness.backend.origin()})),
            "{\"error\":\"enrolled\"}\n");
  EXPECT_EQ(refusal_line(RefusalReason::InviteWhileEnrolled),
            "Refused a device invite while enrolled, for " + std::string(testing::kClient) + ".");
  // The pipe server logs it, counted.
  EXPECT_TRUE(harness.texts().empty());
}

TEST_F(VaultOpsTest, AClaimAfterTheBackendRemovedTheDeviceEnrollsAgain) {
  auto claimed = harness.enroll();
  ASSERT_TRUE(claimed);
  // Only the backend knows of the removal at this point. The claim has to find it out before it
  // can replace the enrollment still stored here.
  harness.backend.disable(claimed->credential_id);
  harness.backend.add_invite("Second2");
  auto again = op(desktop(), Request::ClaimInvite{"Second2", harness.backend.origin()});
  ASSERT_TRUE(std::holds_alternative<nlohmann::json>(again)) << line(again);
  // A different credential shows that the device was enrolled anew and the old enrollment not just
  // returned.
  EXPECT_NE(std::get<nlohmann::json>(again).at("credential_id"), claimed->credential_id);
}

TEST_F(VaultOpsTest, ResetNeedsAnAdministrator) {
  EXPECT_EQ(line(op(desktop(), Request::Reset{})), "{\"error\":\"forbidden\"}\n");
  EXPECT_EQ(refusal_line(RefusalReason::Reset),
            "Refused a reset by " + std::string(testing::kClient) + ".");
  // Not enrolled: done, nothing saved or logged.
  harness.clear_events();
  EXPECT_EQ(line(op(administrator(), Request::Reset{})), "{}\n");
  EXPECT_EQ(harness.file(), "<none>");
  EXPECT_TRUE(harness.texts().empty());

  ASSERT_TRUE(harness.enroll());
  // Read before the reset, because the name can no longer be found afterwards, and the test still
  // has to check that the key itself is gone.
  const std::string key = harness.enrolled_key_name();
  EXPECT_EQ(line(op(desktop(), Request::Reset{})), "{\"error\":\"forbidden\"}\n");
  EXPECT_EQ(line(op(administrator(), Request::Reset{})), "{}\n");
  EXPECT_EQ(harness.texts().back(),
            "Reset the device login without the backend, for root "
            "(process 43, /opt/quorbel/Quorbel).");
  EXPECT_FALSE(harness.keys.holds(key));
  EXPECT_EQ(
      line(op(desktop(), Request::Status{})),
      R"({"device_name":null,"enrollment":null,"removed":false,"tenant_id":null,"tenant_name":null})"
      "\n");
}

TEST_F(VaultOpsTest, OnlyTheServiceProgramAsTheSystemAccountMayForget) {
  ASSERT_TRUE(harness.enroll());
  // Each of these misses something: the first two are not the system account, the third is another
  // program, and the last has the right path in other letter case, so paths are compared exactly.
  for (const auto& client : {desktop(), administrator(), system_service("/opt/quorbel/Quorbel"),
                             system_service("/OPT/quorbel/quorbel-service")}) {
    EXPECT_EQ(line(op(client, Request::ForgetDevice{})), "{\"error\":\"forbidden\"}\n");
    EXPECT_EQ(refusal_line(RefusalReason::Forget),
              "Refused to forget the device for " + client_description(client) + ".");
  }
  EXPECT_EQ(line(op(system_service(), Request::ForgetDevice{})), "{}\n");
  EXPECT_EQ(harness.enrolled_key_name(), "");
}

// A claim waiting for a silent backend holds the change turn, not the mutex:
// a second claim waits for its turn without asking the backend, reads are
// answered meanwhile, and a stop ends both.
TEST_F(VaultOpsTest, AClaimWaitingForTheBackendHoldsUpTheNextChangeButNoRead) {
  harness.backend.add_invite("First1");
  harness.backend.add_invite("Second2");
  // A delay of 600000 ms is ten minutes, far longer than the test should take, so what ends the
  // wait is the stop.
  harness.backend.fault({{"path", "/open/auth/resolve"}, {"delay_ms", 600000}});
  std::string first;
  std::string second;
  // Atomic because it is read while the thread runs. The two strings are read after the joins and
  // need no such care.
  std::atomic<bool> first_done{false};
  std::thread claiming([&] {
    first = line(op(desktop(), Request::ClaimInvite{"First1", harness.backend.origin()}));
    first_done = true;
  });
  // Makes sure that the first claim holds the turn before the second thread starts; otherwise
  // either could come first.
  ASSERT_TRUE(harness.wait_for_requests("/open/auth/resolve", 1));
  std::thread waiting([&] {
    second = line(op(desktop(), Request::ClaimInvite{"Second2", harness.backend.origin()}));
  });
  EXPECT_EQ(
      line(op(desktop(), Request::Status{})),
      R"({"device_name":null,"enrollment":null,"removed":false,"tenant_id":null,"tenant_name":null})"
      "\n");
  EXPECT_EQ(line(op(desktop(), Request::Delegate{"nonce-1", session_jwk()})),
            "{\"error\":\"not_enrolled\"}\n");
  EXPECT_FALSE(first_done);
  // Gives the second claim time to reach the backend if it did not wait for its turn. The count
  // must still be 1.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(harness.backend.requests("/open/auth/resolve").size(), 1u);
  // Has to come before the joins, which would otherwise last as long as the delay.
  harness.vault->stop();
  claiming.join();
  waiting.join();
  EXPECT_EQ(first, "{\"error\":\"backend_unreachable\"}\n");
  EXPECT_EQ(second, "{\"error\":\"backend_unreachable\"}\n");
  // The two texts tell the claims apart: the first had its request cut off, the second was still
  // waiting for its turn and sent none.
  EXPECT_EQ(harness.texts(),
            (std::vector<std::string>{"The backend failed: unreachable: the request was abandoned",
                                      "The backend failed: unreachable: the service is stopping"}));
  EXPECT_EQ(harness.backend.requests("/open/auth/resolve").size(), 1u);
  EXPECT_EQ(harness.file(), "<none>");
}

// The product's window signs its requests while a removal check waits for a
// silent backend: the delegation and the status are answered meanwhile, and
// the check, cut by the stop, keeps the enrollment.
TEST_F(VaultOpsTest, DelegationsAndStatusAreAnsweredWhileARemovalCheckWaits) {
  ASSERT_TRUE(harness.enroll());
  const std::string enrolled_file = harness.file();
  harness.backend.fault({{"path", "/open/auth/nonce"}, {"delay_ms", 600000}});
  std::string checked;
  std::atomic<bool> check_done{false};
  std::thread checking([&] {
    checked = line(op(desktop(), Request::CheckRemoved{}));
    check_done = true;
  });
  // From here on the check is known to be waiting for the backend, so the two answers below are
  // given during that wait.
  ASSERT_TRUE(harness.wait_for_requests("/open/auth/nonce", 1));
  const auto delegated = op(desktop(), Request::Delegate{"nonce-1", session_jwk()});
  EXPECT_TRUE(std::holds_alternative<nlohmann::json>(delegated)) << line(delegated);
  const std::string status = line(op(desktop(), Request::Status{}));
  EXPECT_NE(status.find(R"("enrollment":{"credential_id":)"), std::string::npos) << status;
  // Neither waited for the check.
  EXPECT_FALSE(check_done);
  harness.vault->stop();
  checking.join();
  // A check that was cut off answers with the status as it stands. Silence from the backend must
  // not count as a removal.
  EXPECT_EQ(checked, status);
  EXPECT_EQ(harness.file(), enrolled_file);
}

// With the backend silent, an account's clients wait for at most two removal
// checks: a third check of theirs is answered at once from the published
// status, and a claim at once as enrolled; another account's check still
// waits for the shared call. Nothing is asked of the backend twice.
TEST_F(VaultOpsTest, AnAccountWaitsForAtMostTwoRemovalChecks) {
  ASSERT_TRUE(harness.enroll());
  harness.clear_events();
  harness.backend.fault({{"path", "/open/auth/nonce"}, {"delay_ms", 600000}});
  const std::string status = line(op(desktop(), Request::Status{}));
  std::atomic<int> done{0};
  std::vector<std::thread> waiting;
  // The client is captured by value because the parameter is gone once this function returns,
  // while the thread still needs it.
  const auto check = [&](ClientIdentity client) {
    waiting.emplace_back([&, client] {
      EXPECT_EQ(line(op(client, Request::CheckRemoved{})), status);
      ++done;
    });
  };
  check(desktop(42));
  // The first check has to have sent its request before the others start, so that they find a call
  // to share.
  ASSERT_TRUE(harness.wait_for_requests("/open/auth/nonce", 1));
  check(desktop(43));
  // Another account's client.
  check(ClientIdentity{"/opt/quorbel/Quorbel", "bob", 44, 1001, false, false});
  // Lets both new threads settle into their wait. If alice's third check came too early, it could
  // take one of her two places and block the test.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(done, 0);
  ClientIdentity third = desktop(45);
  EXPECT_EQ(line(op(third, Request::CheckRemoved{})), status);
  harness.backend.add_invite("Second2");
  // A claim would have to ask the backend whether the device was removed. With both places taken,
  // it goes by the stored enrollment and is refused.
  EXPECT_EQ(line(op(third, Request::ClaimInvite{"Second2", harness.backend.origin()})),
            "{\"error\":\"enrolled\"}\n");
  EXPECT_EQ(refusal_line(RefusalReason::InviteWhileEnrolled),
            "Refused a device invite while enrolled, for " + client_description(third) + ".");
  EXPECT_EQ(done, 0);
  // Three waiting checks from two accounts share a single request.
  EXPECT_EQ(harness.backend.requests("/open/auth/nonce").size(), 1u);
  harness.vault->stop();
  for (auto& thread : waiting)
    thread.join();
  // The stop released all three, each with the status from before the silence.
  EXPECT_EQ(done, 3);
}

}  // namespace
}  // namespace quorbel::service
