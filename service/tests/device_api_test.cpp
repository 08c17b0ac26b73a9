/*
 * Posts signed JSON through a device signer to the backend double and checks when a delegation is
 * reused, renewed or given up. The post is a coroutine, so run_on_loop drives it on a thread of
 * its own while the pool passed along takes the blocking work. SetUp enrolls first, since the
 * signer is made for that enrollment. The tests then compare the returned status, body and
 * auth_error with the requests the double logged; a renewal shows as a second nonce and a new key
 * id.
 */
#include "quorbel/service/device_api.hpp"

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>
#include <thread>

#include "vault_harness.hpp"

namespace quorbel::service {
namespace {

using nlohmann::json;
using testing::VaultHarness;

// Runs one coroutine on a loop thread of its own and gives its result. The
// loop must outlive the blocking pool: a pool thread may still be releasing
// its hold on the loop after the coroutine has finished.
template <typename T>
T run_on_loop(asio::io_context& io, asio::awaitable<T> work) {
  // An earlier call left the loop stopped, and without a restart run would return at once.
  io.restart();
  // Keeps run from returning for lack of work before the coroutine has been spawned.
  auto guard = asio::make_work_guard(io);
  std::thread loop([&] { io.run(); });
  auto future = asio::co_spawn(io, std::move(work), asio::use_future);
  // Waits without taking the result, because get rethrows what the coroutine threw. Thrown before
  // the join, that would destroy a joinable thread and end the process.
  future.wait();
  guard.reset();
  io.stop();
  loop.join();
  return future.get();
}

class DeviceApi : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(h.enroll());
    // The credential id and origin must match what the vault holds, or signing is refused, as a
    // test further down shows.
    auto made = new_device_signer(h.vault, Enrollment{"cred-1", h.backend.origin()}, pool);
    ASSERT_TRUE(made) << made.error();
    signer = std::make_unique<DeviceSigner>(std::move(*made));
  }

  std::expected<DeviceResponse, std::string> post(const std::string& path, const json& body) {
    return run_on_loop(io, post_device_json(*signer, path, body, pool));
  }

  asio::io_context io;  // declared first, so it goes after the pool
  asio::thread_pool pool{4};
  VaultHarness h;
  std::unique_ptr<DeviceSigner> signer;
};

TEST_F(DeviceApi, PostsSignedJsonThatTheBackendVerifies) {
  const auto answer = post("/api/device/health", {{"battery", 50}, {"charging", true}});
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(answer->status, 200);
  EXPECT_EQ(answer->body, R"({"ok":true})");
  EXPECT_EQ(answer->auth_error, std::nullopt);
  const auto sent = h.backend.requests("/api/device/health");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_TRUE(sent[0].at("verified").get<bool>()) << sent[0].dump();
  // The JSON library keeps object members sorted by name and dumps them without spaces, so the
  // exact text can be compared.
  EXPECT_EQ(sent[0].at("body"), R"({"battery":50,"charging":true})");
  EXPECT_EQ(sent[0].at("headers").at("content-type"), "application/json");
  // A second report reuses the delegation: no second nonce.
  ASSERT_TRUE(post("/api/gps/samples", json::array()));
  EXPECT_EQ(h.backend.requests("/open/auth/nonce").size(), 1u);
  EXPECT_TRUE(h.backend.requests("/api/gps/samples")[0].at("verified").get<bool>());
}

TEST_F(DeviceApi, AStaleDelegationIsRenewedOnceAndTheSameBodyResent) {
  // One stale answer is scripted: the first post is refused, a new nonce and session key are
  // fetched, and the second post passes. That gives two posts, two nonces and two key ids.
  h.backend.stale();
  const auto answer = post("/api/device/health", {{"battery", 7}});
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(answer->status, 200);
  const auto sent = h.backend.requests("/api/device/health");
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].at("body"), sent[1].at("body"));
  EXPECT_TRUE(sent[1].at("verified").get<bool>());
  EXPECT_NE(sent[0].at("keyid"), sent[1].at("keyid"));
  EXPECT_EQ(h.backend.requests("/open/auth/nonce").size(), 2u);
}

TEST_F(DeviceApi, TwoStaleAnswersInARowReturnTheSecond) {
  // Both attempts are answered stale. The limit is one renewal for a post, so the second 401 is
  // handed to the caller as a response and no third request follows.
  h.backend.fault({{"path", "/api/device/health"},
                   {"status", 401},
                   {"headers", {{"X-Auth-Error", "delegation_stale"}}},
                   {"times", 2}});
  const auto answer = post("/api/device/health", {{"battery", 7}});
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(answer->status, 401);
  EXPECT_EQ(answer->auth_error, "delegation_stale");
  EXPECT_EQ(h.backend.requests("/api/device/health").size(), 2u);
}

// An answer that must not lead to a renewal. auth_error is the header value the double sends, and
// read_as is what the caller should find in the response; the two differ when the value cannot be
// read as plain text.
struct NoRenewalRow {
  const char* name;
  int status;
  std::string auth_error;
  std::optional<std::string> read_as;
};

// The test library finds this by argument lookup and prints the row's name in place of its raw
// bytes.
void PrintTo(const NoRenewalRow& row, std::ostream* out) {
  *out << row.name;
}

class DeviceApiNoRenewal : public DeviceApi, public ::testing::WithParamInterface<NoRenewalRow> {};

TEST_P(DeviceApiNoRenewal, AnswersAtOnce) {
  const NoRenewalRow& row = GetParam();
  h.backend.fault({{"path", "/api/device/health"},
                   {"status", row.status},
                   {"headers", {{"X-Auth-Error", row.auth_error}}},
                   {"body", "as sent"}});
  const auto answer = post("/api/device/health", json::object());
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(answer->status, row.status);
  EXPECT_EQ(answer->auth_error, row.read_as);
  EXPECT_EQ(answer->body, "as sent");
  // One request in the log proves that the answer was returned without another try.
  EXPECT_EQ(h.backend.requests("/api/device/health").size(), 1u);
}

// A renewal needs both status 401 and the exact text delegation_stale: another letter case or a
// 403 is not enough. The row with bytes 0xC3 0xA9 at the end of the value expects no auth_error at
// all, yet its status and body still come through.
INSTANTIATE_TEST_SUITE_P(
    Rows, DeviceApiNoRenewal,
    ::testing::Values(
        NoRenewalRow{"credential_disabled", 401, "credential_disabled", "credential_disabled"},
        NoRenewalRow{"other_letter_case", 401, "Delegation_Stale", "Delegation_Stale"},
        NoRenewalRow{"stale_with_403", 403, "delegation_stale", "delegation_stale"},
        NoRenewalRow{"byte_above_126", 401, "delegation_stale\xc3\xa9", std::nullopt},
        NoRenewalRow{"server_error", 500, "x", "x"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DeviceApi, ADisabledCredentialIsReturnedWithoutRenewal) {
  h.backend.disable("cred-1");
  const auto answer = post("/api/device/health", json::object());
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(answer->status, 401);
  EXPECT_EQ(answer->auth_error, "credential_disabled");
  EXPECT_EQ(h.backend.requests("/api/device/health").size(), 1u);
}

TEST_F(DeviceApi, AnOldSignerIsRefusedOnceTheMachineEnrolledAnew) {
  {
    // Another enrollment took the place of the one the signer was built for.
    auto lock = h.vault->lock();
    // The vault is still enrolled, but under another id than the signer's "cred-1", and that is
    // answered as NotEnrolled. The enclosing scope releases the lock before the post, whose
    // signing goes through the vault on another thread.
    lock->saved.enrollment->credential_id = "cred-2";
  }
  const auto answer = post("/api/device/health", json::object());
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(),
            "the device key failed to sign a delegation token: the vault refused: NotEnrolled");
}

TEST_F(DeviceApi, AMissingMachineKeyIsKeyUnavailable) {
  h.keys.erase(h.enrolled_key_name());
  h.reload();
  // Made anew because the signer from SetUp predates the reload. Making one succeeds even though
  // the key is gone; the loss shows at the first post, when a token has to be signed.
  auto made = new_device_signer(h.vault, Enrollment{"cred-1", h.backend.origin()}, pool);
  ASSERT_TRUE(made);
  const auto answer = run_on_loop(io, post_device_json(*made, "/api/device/health", {}, pool));
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(),
            "the device key failed to sign a delegation token: the vault refused: KeyUnavailable");
  EXPECT_EQ(h.texts().size(), 1u);  // only the enrollment line, no key warning
}

TEST_F(DeviceApi, AnUnreachableBackendIsTheClientsText) {
  // A dropped connection gives no response, so the result is an error text. Just a part of it is
  // compared, as the rest depends on how the connection failed.
  h.backend.fault({{"path", "/api/device/health"}, {"drop", true}});
  const auto answer = post("/api/device/health", json::object());
  ASSERT_FALSE(answer);
  EXPECT_NE(answer.error().find("error sending request"), std::string::npos) << answer.error();
}

}  // namespace
}  // namespace quorbel::service
