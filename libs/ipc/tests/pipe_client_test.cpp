/*
 * Checks the pipe's client against a scripted server on a real Unix socket, with the service
 * registry in a temporary folder. A test chooses what the registry says and what the server
 * answers, makes its call on its own thread, then joins the server before looking at what the
 * server recorded. The registry normally names this process, because the server's thread belongs
 * to it; the tests of a wrong server change or remove that record. A second fixture keeps the
 * listener's queue full to reach the waiting and the giving up.
 */
#include "quorbel/ipc/pipe_client.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "quorbel/ipc/testing/scripted_server.hpp"
#include "quorbel/testing/temp_folder.hpp"

namespace quorbel::ipc {
namespace {

using platform::IoError;
using platform::IoKind;
using platform::ServiceRecord;
using platform::ServiceState;
using namespace std::chrono_literals;
using platform::send_all;
using testing::accept_client;
using testing::read_line;
using testing::read_to_end;
using testing::ScriptedServer;

ServiceRecord running(std::uint32_t pid) {
  ServiceRecord record;
  record.state = ServiceState::Running;
  record.process_id = pid;
  record.controls_accepted = platform::kAcceptStop | platform::kAcceptShutdown;
  return record;
}

// Gives a fixed error when `error` is a refusal, so a test that got the wrong alternative fails on
// its comparison instead of on a null pointer. Its kind, Other, is none of the kinds expected
// below. It is static because a reference to it is returned.
const IoError& io_error(const PipeError& error) {
  static const IoError not_io = IoError::fixed(IoKind::Other, "a refusal, not an IoError");
  const auto* io = std::get_if<IoError>(&error);
  return io != nullptr ? *io : not_io;
}

class PipeClient : public ::testing::Test {
 protected:
  void SetUp() override { register_service(running(static_cast<std::uint32_t>(::getpid()))); }

  // Can be called again in a test to replace the record. A failed assertion here leaves only this
  // function, though the test is still marked as failed.
  void register_service(const ServiceRecord& record) {
    ASSERT_TRUE(pipe_.registry.write(platform::kServiceName, record));
  }

  // A server that answers one request with `reply` and records the request.
  void answer_once(std::string reply) {
    // run() joins an earlier script first, so a test can call this once for each exchange. It
    // returns while the server still waits; join the server before reading request_seen_.
    server_.run([this, reply = std::move(reply)](int listener) {
      platform::UniqueFd client = accept_client(listener);
      request_seen_ = read_line(client.get());
      (void)send_all(client.get(), reply);
    });
  }

  // A status call to a server that keeps every byte it receives.
  std::expected<Status, PipeError> status_to_listening_server(std::string& received) {
    // Differs from an empty result, so a test that then finds "" knows that the script ran and
    // received nothing.
    received = "not read";
    server_.run([&received](int listener) {
      platform::UniqueFd client = accept_client(listener);
      received = read_to_end(client.get());
    });
    auto reply = status(pipe_);
    // The script writes through a reference to the caller's string, so it must have ended before
    // the caller reads it.
    server_.join();
    return reply;
  }

  // The order matters: the paths come from the folder, the pipe from the paths, and the server
  // binds to the pipe. Destruction runs backwards, so the server joins its script before
  // request_seen_ and the folder go away.
  quorbel::testing::TempFolder root_;
  platform::Folders folders_ = platform::Folders::under_root(root_.path());
  ServicePipe pipe_ = service_pipe(folders_);
  std::string request_seen_;  // written by the server's thread
  ScriptedServer server_{pipe_.path};
};

TEST_F(PipeClient, UsesTheFolderTablesPipe) {
  EXPECT_EQ(pipe_.path, root_.path() / "run" / "quorbel" / "pipe");
  EXPECT_EQ(pipe_.service_name, "QuorbelService");
}

TEST_F(PipeClient, StatusSendsOneLineAndReadsTheReply) {
  answer_once(
      reply_line(reply_value(Status{Enrollment{"cred", "https://b"}, "t", "T", "D", false})));
  const auto reply = status(pipe_);
  server_.join();
  ASSERT_TRUE(reply.has_value()) << pipe_error_text(reply.error());
  EXPECT_EQ(request_seen_, "{\"op\":\"status\"}\n");
  EXPECT_EQ(reply->enrollment, (Enrollment{"cred", "https://b"}));
  EXPECT_EQ(reply->device_name, "D");
}

// The server is joined after each call, so request_seen_ holds that call's request and not the one
// before. The requests are compared as literal bytes, which fixes the order of their members too.
TEST_F(PipeClient, EachWrapperSendsItsRequest) {
  answer_once("{\"uptime_secs\":7,\"version\":\"0.1.0\"}\n");
  EXPECT_EQ(ping(pipe_), (Pong{"0.1.0", 7}));
  server_.join();
  EXPECT_EQ(request_seen_, "{\"op\":\"ping\"}\n");

  answer_once("{\"credential_id\":\"c\",\"status\":\"active\",\"tenant_id\":\"t\"}\n");
  EXPECT_EQ(claim_invite(pipe_, "CODE", "https://b"), (Claimed{"c", "t", "active"}));
  server_.join();
  EXPECT_EQ(request_seen_,
            "{\"op\":\"claim_invite\",\"code\":\"CODE\",\"origin\":\"https://b\"}\n");

  const auth::PublicJwk jwk{"EC", "P-256", "xx", "yy"};
  answer_once("{\"enrollment\":{\"credential_id\":\"c\",\"origin\":\"o\"},\"token\":\"tok\"}\n");
  EXPECT_EQ(delegate(pipe_, "nonce", jwk), (Delegation{"tok", Enrollment{"c", "o"}}));
  server_.join();
  EXPECT_EQ(request_seen_,
            "{\"op\":\"delegate\",\"nonce\":\"nonce\",\"jwk\":{\"kty\":\"EC\",\"crv\":\"P-256\","
            "\"x\":\"xx\",\"y\":\"yy\"}}\n");

  answer_once("{\"removed\":true}\n");
  EXPECT_TRUE(check_removed(pipe_)->removed);
  server_.join();
  EXPECT_EQ(request_seen_, "{\"op\":\"check_removed\"}\n");

  answer_once("{}\n");
  EXPECT_TRUE(call<Done>(pipe_, Request{Request::ForgetDevice{}}));
  server_.join();
  EXPECT_EQ(request_seen_, "{\"op\":\"forget_device\"}\n");
}

// A refusal is a reply that was read, so the error holds an ErrorCode and not an IoError. Its text
// is the code's name with spaces for underscores: not_enrolled gives "not enrolled".
TEST_F(PipeClient, RefusalGivesTheCodeAndItsText) {
  for (const auto& [line, text] :
       {std::pair{"{\"error\":\"not_enrolled\"}\n", "not enrolled"},
        std::pair{"{\"error\":\"backend_unreachable\"}\n", "backend unreachable"}}) {
    answer_once(line);
    const auto reply = status(pipe_);
    server_.join();
    ASSERT_FALSE(reply.has_value());
    EXPECT_TRUE(std::holds_alternative<ErrorCode>(reply.error()));
    EXPECT_EQ(pipe_error_text(reply.error()), text);
  }
}

// Servers that are not the running service's process: not one byte reaches them.
TEST_F(PipeClient, RefusesAServerThatIsNotTheService) {
  ServiceRecord stopped;
  stopped.exit_code = 1067;
  // Another process, the number right after this one's, which shows that the match must be exact,
  // and a record that names no running process.
  const ServiceRecord impostors[] = {running(1),
                                     running(static_cast<std::uint32_t>(::getpid()) + 1), stopped};
  for (const ServiceRecord& record : impostors) {
    register_service(record);
    std::string received;
    const auto reply = status_to_listening_server(received);
    ASSERT_FALSE(reply.has_value());
    EXPECT_EQ(pipe_error_text(reply.error()), "the pipe is not the Quorbel service's");
    EXPECT_EQ(io_error(reply.error()).kind(), IoKind::PermissionDenied);
    EXPECT_EQ(received, "");
  }
}

// With no record there is no process to compare the server with; this has an error text of its
// own, and again nothing is sent.
TEST_F(PipeClient, ServiceWithoutARecordIsRefused) {
  std::filesystem::remove(*pipe_.registry.record_path(platform::kServiceName));
  std::string received;
  const auto reply = status_to_listening_server(received);
  EXPECT_EQ(pipe_error_text(reply.error()), "the service QuorbelService is not registered");
  EXPECT_EQ(received, "");
}

TEST_F(PipeClient, NoServerFailsAtOnce) {
  // The socket is there but nobody listens: the service died.
  ::unlink(pipe_.path.c_str());
  // bind() creates the socket's file and fails if the path exists, so the fixture's file had to go
  // first. Without a listen(), connecting to the new file gives ECONNREFUSED.
  platform::UniqueFd unbound(::socket(AF_UNIX, SOCK_STREAM, 0));
  const sockaddr_un address = testing::socket_address(pipe_.path);
  ASSERT_EQ(::bind(unbound.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  auto reply = status(pipe_);
  EXPECT_EQ(io_error(reply.error()).os_code(), ECONNREFUSED) << pipe_error_text(reply.error());

  // No socket at all: the service does not run.
  ::unlink(pipe_.path.c_str());
  reply = status(pipe_);
  EXPECT_EQ(io_error(reply.error()).os_code(), ENOENT) << pipe_error_text(reply.error());
}

// A listener with a backlog of 0 and one connection queued on it, not
// accepted: every further connect finds the pipe busy.
class PipeClientBusy : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(pipe_.registry.write(platform::kServiceName,
                                     running(static_cast<std::uint32_t>(::getpid()))));
    const sockaddr_un address = testing::socket_address(pipe_.path);
    // On Linux a backlog of 0 still admits one waiting connection, since the queue counts as full
    // only when its length exceeds the backlog. This connection takes that one place.
    ASSERT_EQ(::connect(filler_.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address),
              0);
  }

  quorbel::testing::TempFolder root_;
  ServicePipe pipe_ = service_pipe(platform::Folders::under_root(root_.path()));
  ScriptedServer server_{pipe_.path, 0};
  // Non-blocking, so that SetUp() fails instead of hanging should the queue have no room for it.
  platform::UniqueFd filler_{::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0)};
};

TEST_F(PipeClientBusy, WaitsWhileThePipeIsBusyAndGoesOnWhenItFreesUp) {
  const auto started = std::chrono::steady_clock::now();
  server_.run([](int listener) {
    std::this_thread::sleep_for(300ms);  // the pipe stays busy for a while
    // Connections are accepted in the order they were queued: the first is the filler, whose place
    // then becomes free for the client that waits.
    platform::UniqueFd queued = accept_client(listener);
    platform::UniqueFd client = accept_client(listener);
    read_line(client.get());
    (void)send_all(client.get(), "{\"uptime_secs\":1,\"version\":\"0.1.0\"}\n");
  });
  const auto reply = ping(pipe_);
  const auto waited = std::chrono::steady_clock::now() - started;
  server_.join();
  ASSERT_TRUE(reply.has_value()) << pipe_error_text(reply.error());
  // The clock started before the script, so the whole sleep of 300 ms lies within `waited`; the
  // lower bound leaves some slack and still rules out a reply without waiting.
  EXPECT_GE(waited, 250ms);
}

// No script runs here, so nothing is accepted and the queue stays full. EAGAIN is what a
// non-blocking connect gets from a full queue. The lower bound allows 100 ms below the two
// seconds; the upper one is wide, for slow machines, and shows that the wait ends.
TEST_F(PipeClientBusy, GivesUpWithTheBusyErrorAfterTwoSeconds) {
  const auto started = std::chrono::steady_clock::now();
  const auto reply = status(pipe_);
  const auto waited = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(reply.has_value());
  EXPECT_EQ(io_error(reply.error()).os_code(), EAGAIN) << pipe_error_text(reply.error());
  EXPECT_GE(waited, 1900ms);
  EXPECT_LT(waited, 10s);
}

// The script's end closes its socket, and that end of the stream completes the reply in place of
// the line feed.
TEST_F(PipeClient, ReplyWithoutAFinalLineFeedIsRead) {
  server_.run([](int listener) {
    platform::UniqueFd client = accept_client(listener);
    read_line(client.get());
    (void)send_all(client.get(), "{\"removed\":true}");
  });
  const auto reply = status(pipe_);
  server_.join();
  ASSERT_TRUE(reply.has_value()) << pipe_error_text(reply.error());
  EXPECT_TRUE(reply->removed);
}

TEST_F(PipeClient, ReplyLongerThanTheReadBufferIsReadWhole) {
  Status big;
  big.tenant_name = std::string(20000, 'n');
  // The text after the line feed must be dropped before parsing, because a reply with trailing
  // text is refused as unreadable.
  answer_once(reply_line(reply_value(big)) + "ignored after the line");
  const auto reply = status(pipe_);
  server_.join();
  ASSERT_TRUE(reply.has_value()) << pipe_error_text(reply.error());
  EXPECT_EQ(*reply, big);
}

TEST_F(PipeClient, UnreadableRepliesGiveTheirTexts) {
  struct Case {
    const char* name;
    std::string reply;
    bool read_request;  // false: close without reading what was sent
    IoKind kind;
    std::string text;
  };
  // In the first case 0xC3 opens a two-byte character, but a quote follows where the second byte
  // belongs.
  const Case cases[] = {
      {"InvalidUtf8", "{\"tenant_name\":\"\xC3\"}\n", true, IoKind::InvalidData,
       "stream did not contain valid UTF-8"},
      {"CloseWithoutReply", "", true, IoKind::UnexpectedEof, "unexpected end of file"},
      {"CloseWithTheRequestUnread", "", false, IoKind::UnexpectedEof, "unexpected end of file"},
      {"DuplicateMember", "{\"removed\":true,\"removed\":false}\n", true, IoKind::InvalidData,
       "duplicate member \"removed\""},
      {"NotTheRecord", "{\"removed\":\"yes\"}\n", true, IoKind::InvalidData,
       "Status: member \"removed\" must be a boolean"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server_.run([&c](int listener) {
      platform::UniqueFd client = accept_client(listener);
      // On Linux, closing a Unix socket with unread data can give the peer ECONNRESET instead of a
      // plain end of stream. The client must report both as the same end of file, so one case
      // waits for the request and leaves it unread.
      if (c.read_request)
        read_line(client.get());
      else
        testing::wait_readable(client.get());
      (void)send_all(client.get(), c.reply);
    });
    const auto reply = status(pipe_);
    server_.join();
    ASSERT_FALSE(reply.has_value());
    EXPECT_EQ(io_error(reply.error()).kind(), c.kind);
    EXPECT_EQ(pipe_error_text(reply.error()), c.text);
  }
}

// The byte 0xFF occurs nowhere in UTF-8. No script runs, so the error must come from the client's
// own check and not from a reply.
TEST_F(PipeClient, RequestThatIsNotUtf8IsNotSent) {
  const auto reply = claim_invite(pipe_, "\xFF", "https://b");
  ASSERT_FALSE(reply.has_value());
  EXPECT_EQ(pipe_error_text(reply.error()), "the request is not valid UTF-8");
}

}  // namespace
}  // namespace quorbel::ipc
