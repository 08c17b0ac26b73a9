/*
 * Runs the broker's serving loop on a thread at one end of a socket pair and drives it from the
 * other, through BrokerClient or with a message built by hand. Accepted requests go on to the
 * service pipe under a temporary root. Where nobody listens there, a request that was passed on
 * shows by its "No such file" error, while a refused one gives "forbidden" or ends the connection.
 * The last test puts a scripted server on the pipe to see two exchanges open at once.
 */
#include "quorbel/desktop/broker.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <future>
#include <thread>

#include "quorbel/ipc/testing/scripted_server.hpp"
#include "quorbel/platform/file_io.hpp"
#include "quorbel/testing/temp_folder.hpp"

namespace quorbel::desktop {
namespace {

// The broker on one end of a pair, serving a pipe nobody listens on.
struct Pair {
  // Declared before pipe, whose initialiser reads root.path(): members are initialised in the
  // order of their declaration.
  testing::TempFolder root;
  ipc::ServicePipe pipe = ipc::service_pipe(platform::Folders::under_root(root.path()));
  std::unique_ptr<BrokerClient> client;
  std::thread broker;
  Pair() {
    int ends[2];
    // SOCK_SEQPACKET keeps record boundaries, so a request and the descriptor sent with it arrive
    // as one message.
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends), 0);
    client = std::make_unique<BrokerClient>(platform::UniqueFd(ends[0]));
    // The thread owns its end and closes it when serving is over. It reaches pipe through this, so
    // the Pair has to outlive it, which the join in the destructor ensures.
    broker = std::thread([fd = ends[1], this]() {
      serve_broker(fd, pipe);
      ::close(fd);
    });
  }
  ~Pair() {
    // The client's end goes first: the broker is still serving the connection, and the join would
    // wait for it without end.
    client.reset();
    broker.join();
  }
};

TEST(Broker, PassesPipeRequestsOnAndReportsAFailedExchange) {
  Pair p;
  auto pong = p.client->call<ipc::Pong>(ipc::Request{ipc::Request::Ping{}});
  ASSERT_FALSE(pong);
  EXPECT_NE(ipc::pipe_error_text(pong.error()).find("No such file"), std::string::npos)
      << ipc::pipe_error_text(pong.error());
  // The connection stays for the next request.
  auto status = p.client->call<ipc::Status>(ipc::Request{ipc::Request::Status{}});
  EXPECT_FALSE(status);
}

TEST(Broker, RefusesAnythingButOnePipeRequestAndDropsTheConnection) {
  // No request at all, another op, a missing newline, two requests in one record, a repeated key,
  // bytes that are not UTF-8, an empty line.
  for (const char* record : {
           "GET / HTTP/1.1\r\n\r\n",
           "{\"op\":\"launch\"}\n",
           "{\"op\":\"ping\"}",
           "{\"op\":\"ping\"}\n{\"op\":\"ping\"}\n",
           "{\"op\":\"ping\",\"op\":\"status\"}\n",
           "\xff\xfe\n",
           "\n",
       }) {
    // Each record needs a new pair, since the refusal ends the connection.
    Pair p;
    auto reply = p.client->exchange_raw(record);
    ASSERT_FALSE(reply) << record;
    // A malformed record gets no error text: the client sees its exchange end without an answer.
    EXPECT_EQ(reply.error().kind(), platform::IoKind::UnexpectedEof) << record;
    // Nothing more is served on it.
    EXPECT_FALSE(p.client->call<ipc::Pong>(ipc::Request{ipc::Request::Ping{}}));
  }
}

TEST(Broker, ResetAndForgetDeviceAreForbiddenAndTheBrokerServesOn) {
  Pair p;
  for (const auto& request :
       {ipc::Request{ipc::Request::Reset{}}, ipc::Request{ipc::Request::ForgetDevice{}}}) {
    auto done = p.client->call<ipc::Done>(request);
    ASSERT_FALSE(done);
    EXPECT_EQ(ipc::pipe_error_text(done.error()), "forbidden");
  }
  // A forbidden request is answered, unlike a malformed one, so the same connection still carries
  // this ping as far as the pipe.
  auto pong = p.client->call<ipc::Pong>(ipc::Request{ipc::Request::Ping{}});
  ASSERT_FALSE(pong);
  EXPECT_NE(ipc::pipe_error_text(pong.error()).find("No such file"), std::string::npos);
}

// A record without its exchange's socket, or with two, ends the broker.
TEST(Broker, ARequestWithoutItsOwnSocketEndsTheBroker) {
  for (int sockets : {0, 2}) {
    testing::TempFolder root;
    const auto pipe = ipc::service_pipe(platform::Folders::under_root(root.path()));
    int ends[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends), 0);
    platform::UniqueFd shell(ends[0]), broker(ends[1]);
    std::thread serving([&] { serve_broker(broker.get(), pipe); });
    // The first end of each pair stays with the test to be watched; the second is the one that is
    // passed.
    int extra[2][2];
    for (auto& pair : extra)
      ASSERT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair), 0);
    const std::string line = "{\"op\":\"ping\"}\n";
    iovec data{const_cast<char*>(line.data()), line.size()};
    // Room for two descriptors, aligned for the header that is written into it. CMSG_SPACE
    // includes the padding and sizes the buffer; CMSG_LEN leaves the trailing padding out and goes
    // into the header.
    alignas(cmsghdr) char control[CMSG_SPACE(2 * sizeof(int))] = {};
    msghdr message{};
    message.msg_iov = &data;
    message.msg_iovlen = 1;
    if (sockets > 0) {
      message.msg_control = control;
      message.msg_controllen = CMSG_SPACE(sockets * sizeof(int));
      cmsghdr* passed = CMSG_FIRSTHDR(&message);
      passed->cmsg_level = SOL_SOCKET;
      passed->cmsg_type = SCM_RIGHTS;
      passed->cmsg_len = CMSG_LEN(sockets * sizeof(int));
      const int fds[2] = {extra[0][1], extra[1][1]};
      std::memcpy(CMSG_DATA(passed), fds, sockets * sizeof(int));
    }
    ASSERT_EQ(::sendmsg(shell.get(), &message, MSG_NOSIGNAL), static_cast<ssize_t>(line.size()));
    ::shutdown(shell.get(), SHUT_WR);
    // Once this returns the broker has finished, so the receives below can use MSG_DONTWAIT
    // without missing a late answer.
    serving.join();
    // Closes the broker's end, which the test still holds; while it is open, the receive below
    // would find no end of the connection.
    broker = platform::UniqueFd();
    char answer;
    EXPECT_EQ(::recv(shell.get(), &answer, 1, MSG_DONTWAIT), 0) << sockets;  // nothing served
    // A passed descriptor is a second hold on the same end. With the test's own closed here, a
    // receive of 0 shows that the broker closed its copy and wrote nothing; a copy still open
    // would give -1 instead.
    for (auto& pair : extra) {
      ::close(pair[1]);
      char byte;
      EXPECT_EQ(::recv(pair[0], &byte, 1, MSG_DONTWAIT), 0) << sockets;  // closed, unanswered
      ::close(pair[0]);
    }
  }
}

// A claim the service answers late holds up no other exchange: each has its
// own pipe connection, and each answer reaches the call that asked.
TEST(Broker, ASlowClaimHoldsUpNoStatusAndAnswersNeverCross) {
  Pair p;
  platform::ServiceRecord running;
  running.state = platform::ServiceState::Running;
  // The record names this process, since the scripted server runs inside it.
  running.process_id = static_cast<std::uint32_t>(::getpid());
  ASSERT_TRUE(p.pipe.registry.write(platform::kServiceName, running));
  // Chooses the answer by the request's text: a claim gets a credential, anything else a status.
  const auto answer = [](int fd, const std::string& line) {
    (void)platform::send_all(
        fd, line.find("claim_invite") != std::string::npos
                ? "{\"credential_id\":\"cred-1\",\"status\":\"active\",\"tenant_id\":\"t-1\"}\n"
                : "{\"device_name\":\"Engine 1\",\"enrollment\":null,\"removed\":false,"
                  "\"tenant_id\":null,\"tenant_name\":null}\n");
  };
  std::promise<void> status_answered;
  auto status_done = status_answered.get_future();
  bool both_at_once = false;
  ipc::testing::ScriptedServer server(p.pipe.path);
  server.run([&](int listener) {
    platform::UniqueFd first = ipc::testing::accept_client(listener);
    const std::string first_line = ipc::testing::read_line(first.get());
    // An empty result means that no second connection came while the first was unanswered.
    platform::UniqueFd second = ipc::testing::accept_client(listener);
    if (!second) {
      // One at a time: answered in turn, so that the test ends.
      answer(first.get(), first_line);
      second = ipc::testing::accept_client(listener);
      answer(second.get(), ipc::testing::read_line(second.get()));
      return;
    }
    both_at_once = true;
    const std::string second_line = ipc::testing::read_line(second.get());
    // The two calls race, so either may connect first. If the claim did, first holds the claim and
    // second gets the status; otherwise it is the other way round.
    const bool claim_first = first_line.find("claim_invite") != std::string::npos;
    // The status now; the claim only once its answer has arrived.
    answer(claim_first ? second.get() : first.get(), claim_first ? second_line : first_line);
    // Bounded, so that a status held up by the claim does not leave both waiting on each other:
    // after 30 s the claim is answered anyway.
    status_done.wait_for(std::chrono::seconds(30));
    answer(claim_first ? first.get() : second.get(), claim_first ? first_line : second_line);
  });
  // The claim runs on its own thread but through the same client as the status below.
  auto claiming = std::async(std::launch::async, [&] {
    return p.client->call<ipc::Claimed>(
        ipc::Request{ipc::Request::ClaimInvite{"Invite1", "https://api.test"}});
  });
  auto status = p.client->call<ipc::Status>(ipc::Request{ipc::Request::Status{}});
  // Set after the status call has returned, which lets the server answer the claim.
  status_answered.set_value();
  auto claimed = claiming.get();
  // both_at_once is written on the server's thread; joining first orders that write before the
  // read below.
  server.join();
  EXPECT_TRUE(both_at_once);
  ASSERT_TRUE(status) << ipc::pipe_error_text(status.error());
  EXPECT_EQ(status->device_name, "Engine 1");
  ASSERT_TRUE(claimed) << ipc::pipe_error_text(claimed.error());
  EXPECT_EQ(claimed->credential_id, "cred-1");
}

}  // namespace
}  // namespace quorbel::desktop
