#include "quorbel/desktop/broker.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <thread>

#include "quorbel/testing/temp_folder.hpp"

namespace quorbel::desktop {
namespace {

// The broker on one end of a pair, serving a pipe nobody listens on.
struct Pair {
  testing::TempFolder root;
  ipc::ServicePipe pipe = ipc::service_pipe(platform::Folders::under_root(root.path()));
  std::unique_ptr<BrokerClient> client;
  std::thread broker;
  Pair() {
    int ends[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends), 0);
    client = std::make_unique<BrokerClient>(platform::UniqueFd(ends[0]));
    broker = std::thread([fd = ends[1], this]() {
      serve_broker(fd, pipe);
      ::close(fd);
    });
  }
  ~Pair() {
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
  for (const char* record : {
           "GET / HTTP/1.1\r\n\r\n",
           "{\"op\":\"launch\"}\n",
           "{\"op\":\"ping\"}",
           "{\"op\":\"ping\"}\n{\"op\":\"ping\"}\n",
           "{\"op\":\"ping\",\"op\":\"status\"}\n",
           "\xff\xfe\n",
           "\n",
       }) {
    Pair p;
    auto reply = p.client->exchange_raw(record);
    ASSERT_FALSE(reply) << record;
    EXPECT_EQ(reply.error().kind(), platform::IoKind::UnexpectedEof) << record;
    // Nothing more is served on it.
    EXPECT_FALSE(p.client->call<ipc::Pong>(ipc::Request{ipc::Request::Ping{}}));
  }
}

TEST(Broker, DroppingTheGroupLeavesAllThreeGroupsReal) {
  ASSERT_TRUE(drop_group_for_good());
  gid_t r = 0, e = 0, s = 0;
  ASSERT_EQ(::getresgid(&r, &e, &s), 0);
  EXPECT_EQ(r, e);
  EXPECT_EQ(r, s);
}

}  // namespace
}  // namespace quorbel::desktop
