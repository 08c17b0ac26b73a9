/*
 * Runs the machine login's delegation signing against a scripted service over a real Unix socket.
 * sign_with_reply() plays one exchange: the server's thread keeps the request line and sends the
 * given reply, while the coroutine runs on this thread. The tests cover a reply for the expected
 * enrollment, one for another enrollment, and a refusal.
 */
#include "quorbel/ipc/machine_delegate.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_future.hpp>

#include "quorbel/ipc/testing/scripted_server.hpp"
#include "quorbel/testing/temp_folder.hpp"

namespace quorbel::ipc {
namespace {

using platform::send_all;
using testing::accept_client;
using testing::read_line;
using testing::ScriptedServer;

// The machine login's key signing one delegation through a scripted service.
class MachineDelegate : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::ServiceRecord record;
    record.state = platform::ServiceState::Running;
    // The scripted server is a thread of this process, so the process behind the pipe is this one.
    record.process_id = static_cast<std::uint32_t>(::getpid());
    ASSERT_TRUE(pipe_.registry.write(platform::kServiceName, record));
  }

  std::expected<std::string, std::string> sign_with_reply(std::string reply) {
    server_.run([this, reply = std::move(reply)](int listener) {
      platform::UniqueFd client = accept_client(listener);
      request_seen_ = read_line(client.get());
      (void)send_all(client.get(), reply);
    });
    auth::MachineDelegationKey key(machine_delegate_call(pipe_), blocking_);
    asio::io_context io;
    auto future = asio::co_spawn(io, key.sign_delegation(claims_), asio::use_future);
    io.run();
    // The server's thread writes request_seen_, so it is joined before a test reads it.
    server_.join();
    return future.get();
  }

  // The order matters: each of the next three members is built from the one before it.
  quorbel::testing::TempFolder root_;
  platform::Folders folders_ = platform::Folders::under_root(root_.path());
  ServicePipe pipe_ = service_pipe(folders_);
  ScriptedServer server_{pipe_.path};
  asio::thread_pool blocking_{1};
  std::string request_seen_;
  // The origin and credential must match the reply's enrollment; the nonce and key go out in the
  // request.
  auth::DelegationClaims claims_{"https://api.example.test", "machine-7", "n-1",
                                 auth::PublicJwk{"EC", "P-256", "xx", "yy"}};
};

TEST_F(MachineDelegate, SendsNonceAndKeyAndGivesTheMatchingToken) {
  const auto token = sign_with_reply(
      "{\"enrollment\":{\"credential_id\":\"machine-7\",\"origin\":\"https://api.example.test\"},"
      "\"token\":\"a.b.c\"}\n");
  ASSERT_TRUE(token.has_value()) << token.error();
  EXPECT_EQ(*token, "a.b.c");
  EXPECT_EQ(request_seen_,
            "{\"op\":\"delegate\",\"nonce\":\"n-1\",\"jwk\":{\"kty\":\"EC\",\"crv\":\"P-256\","
            "\"x\":\"xx\",\"y\":\"yy\"}}\n");
}

// Only credential_id differs from the claims, and that is enough to refuse the token that came
// with it.
TEST_F(MachineDelegate, AnotherEnrollmentIsRefusedWithBothNamed) {
  const auto token = sign_with_reply(
      "{\"enrollment\":{\"credential_id\":\"machine-9\",\"origin\":\"https://api.example.test\"},"
      "\"token\":\"a.b.c\"}\n");
  ASSERT_FALSE(token.has_value());
  EXPECT_EQ(token.error(),
            "the service is enrolled as machine-9 at https://api.example.test, not machine-7 at "
            "https://api.example.test");
}

TEST_F(MachineDelegate, RefusalGivesThePipeErrorText) {
  const auto token = sign_with_reply("{\"error\":\"not_enrolled\"}\n");
  ASSERT_FALSE(token.has_value());
  EXPECT_EQ(token.error(), "not enrolled");
}

}  // namespace
}  // namespace quorbel::ipc
