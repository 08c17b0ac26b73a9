#include "pipe_server.hpp"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <atomic>
#include <deque>
#include <filesystem>
#include <mutex>
#include <regex>
#include <thread>

#include "quorbel/ipc/testing/scripted_server.hpp"
#include "quorbel/testing/temp_folder.hpp"

namespace quorbel::service {
namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;
using platform::ClientIdentity;
using quorbel::testing::TempFolder;
namespace fs = std::filesystem;

const std::string kPong = R"({"uptime_secs":0,"version":"0.1.0"})"
                          "\n";

// The server's uptime grows while a loaded machine runs the cases: replies are
// compared with it read as 0.
std::string at_uptime_zero(const std::string& replies) {
  static const std::regex uptime(R"("uptime_secs":[0-9]+)");
  return std::regex_replace(replies, uptime, R"("uptime_secs":0)");
}

const std::string kStatus = R"({"status":"from the vault"})"
                            "\n";
const std::string kBadRequest = R"({"error":"bad_request"})"
                                "\n";
const std::string kInternal = R"({"error":"internal"})"
                              "\n";

std::size_t open_descriptors() {
  std::size_t count = 0;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    (void)entry;
    ++count;
  }
  return count;
}

// Connects; empty when nobody listens.
platform::UniqueFd connect_to(const fs::path& path) {
  platform::UniqueFd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  const sockaddr_un address = ipc::testing::socket_address(path);
  if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
    return platform::UniqueFd();
  return socket;
}

// Waits up to `wait` until the server has written something or closed.
bool answered_within(int fd, std::chrono::milliseconds wait) {
  pollfd ready{fd, POLLIN, 0};
  return ::poll(&ready, 1, static_cast<int>(wait.count())) == 1;
}

// A pipe server on its own runtime thread, with a scripted client check and
// vault.
class PipeServerTest : public ::testing::Test {
 protected:
  void start(PipeLimits limits = {}) {
    ::signal(SIGPIPE, SIG_IGN);
    options.socket_path = root.path() / "pipe";
    options.lock_path = root.path() / "pipe.lock";
    options.started = std::chrono::steady_clock::now();
    options.limits = limits;
    options.identify =
        [this](int) -> std::expected<std::shared_ptr<const ClientIdentity>, ClientRefusal> {
      ++identifications;
      if (slow_identification) {
        const int now = ++identifying;
        for (int seen = most_identifying; now > seen;)
          if (most_identifying.compare_exchange_weak(seen, now))
            break;
        std::this_thread::sleep_for(50ms);
        --identifying;
      }
      if (refuse || --refused_first >= 0)
        return std::unexpected(ClientRefusal{RefusalReason::NotBesideService,
                                             "/tmp/x rejected: not installed beside the service"});
      return std::make_shared<const ClientIdentity>(
          ClientIdentity{"/opt/quorbel/Quorbel", "alice", 7, 1000});
    };
    options.vault_op = [this](const ClientIdentity&, const ipc::Request& request) -> VaultAnswer {
      const int op = ++vault_ops;
      const bool reset = std::holds_alternative<ipc::Request::Reset>(request.op);
      // A reset answers with far more than a socket buffer holds.
      if (huge_replies && reset)
        return {nlohmann::json{{"status", std::string(1 << 20, 'x')}}, std::nullopt};
      if (refuse_resets && reset)
        return {ipc::ErrorCode::Forbidden,
                Refusal{RefusalReason::Reset, "Refused reset " + std::to_string(op) + "."}};
      return {nlohmann::json{{"status", "from the vault"}}, std::nullopt};
    };
    options.peer_account = [this](int fd) -> std::expected<std::uint32_t, platform::IoError> {
      const std::lock_guard hold(mutex);
      if (next_accounts.empty())
        return socket_peer_account(fd);
      const std::uint32_t account = next_accounts.front();
      next_accounts.pop_front();
      return account;
    };
    options.report = [this](EventKind, std::string_view text) {
      const std::lock_guard hold(mutex);
      events.emplace_back(text);
    };
    auto bound = PipeServer::bind(io, pool, options);
    ASSERT_TRUE(bound) << bound.error().text();
    server.emplace(std::move(*bound));
    asio::co_spawn(io, server->serve(), asio::detached);
    runner = std::thread([this] { io.run(); });
  }
  void TearDown() override {
    io.stop();
    if (runner.joinable())
      runner.join();
    pool.join();
  }

  // Sends `bytes`, closes the sending half and reads everything back.
  std::string exchange(std::string_view bytes) {
    platform::UniqueFd client = connect_to(options.socket_path);
    EXPECT_TRUE(client);
    (void)platform::send_all(client.get(), bytes);
    ::shutdown(client.get(), SHUT_WR);
    return ipc::testing::read_to_end(client.get());
  }

  // Connects as `account`: the server takes the connections in the order
  // they connect, and each its account from the front of the list.
  platform::UniqueFd connect_as(std::uint32_t account) {
    {
      const std::lock_guard hold(mutex);
      next_accounts.push_back(account);
    }
    return connect_to(options.socket_path);
  }

  // Connects as `account` and pings: the connection is identified and idle
  // once this returns.
  platform::UniqueFd pinged_as(std::uint32_t account) {
    platform::UniqueFd client = connect_as(account);
    (void)platform::send_all(client.get(), "{\"op\":\"ping\"}\n");
    EXPECT_EQ(at_uptime_zero(ipc::testing::read_line(client.get())), kPong);
    return client;
  }

  std::vector<std::string> logged() {
    const std::lock_guard hold(mutex);
    return events;
  }

  quorbel::testing::TempFolder root;
  asio::io_context io{1};
  asio::thread_pool pool{4};
  PipeServerOptions options;
  std::optional<PipeServer> server;
  std::thread runner;
  std::atomic<int> identifications{0};
  std::atomic<int> vault_ops{0};
  std::atomic<bool> refuse{false};
  // The first so many clients are refused.
  std::atomic<int> refused_first{0};
  std::atomic<bool> huge_replies{false};
  std::atomic<bool> refuse_resets{false};
  std::atomic<bool> slow_identification{false};
  std::atomic<int> identifying{0};
  std::atomic<int> most_identifying{0};
  std::mutex mutex;
  std::vector<std::string> events;
  std::deque<std::uint32_t> next_accounts;
};

std::string ping_of_length(std::size_t length) {
  const std::string head = R"({"op":"ping","pad":")";
  const std::string tail = "\"}\n";
  return head + std::string(length - head.size() - tail.size(), 'a') + tail;
}

TEST_F(PipeServerTest, FramingOfRequestLines) {
  start();
  struct Case {
    const char* name;
    std::string sent;
    std::string replies;
  };
  const Case cases[] = {
      {"ping", "{\"op\":\"ping\"}\n", kPong},
      {"two requests in order", "{\"op\":\"status\"}\n{\"op\":\"ping\"}\n", kStatus + kPong},
      {"carriage return before the line feed", "{\"op\":\"ping\"}\r\n", kPong},
      {"empty line", "\n", kBadRequest},
      {"whitespace only", " \t \n", kBadRequest},
      {"trailing text", "{\"op\":\"ping\"} x\n", kBadRequest},
      {"two objects", "{\"op\":\"ping\"}{\"op\":\"ping\"}\n", kBadRequest},
      {"unknown op, then the connection goes on", "{\"op\":\"fly\"}\n{\"op\":\"ping\"}\n",
       kBadRequest + kPong},
      {"not UTF-8", "{\"op\":\"ping\",\"x\":\"\xff\"}\n{\"op\":\"ping\"}\n", ""},
      {"last request without a line feed", "{\"op\":\"ping\"}\n{\"op\":\"ping\"}", kPong},
      {"65536 bytes with the line feed", ping_of_length(65536), kPong},
      {"65537 bytes", ping_of_length(65537), ""},
      {"far too long", std::string(200000, ' ') + "\n", ""},
      // A NUL byte must not end the request early: what follows is no ping.
      {"NUL then a second request", "{\"op\":\"ping\"}\0{\"op\":\"reset\"}\n"s, kBadRequest},
      {"NUL after the request", "{\"op\":\"reset\"}\0\n"s, kBadRequest},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(at_uptime_zero(exchange(c.sent)), c.replies);
  }
  EXPECT_EQ(vault_ops, 1);  // the one "status" request
  EXPECT_TRUE(logged().empty());
}

TEST_F(PipeServerTest, TheClientIsIdentifiedOnceWhenItConnects) {
  start();
  platform::UniqueFd client = connect_to(options.socket_path);
  for (int i = 0; i < 500 && identifications == 0; ++i)
    std::this_thread::sleep_for(10ms);
  EXPECT_EQ(identifications, 1);
  (void)platform::send_all(client.get(), "{\"op\":");
  ASSERT_FALSE(answered_within(client.get(), 50ms));
  (void)platform::send_all(client.get(), "\"ping\"}\n");
  EXPECT_EQ(ipc::testing::read_line(client.get()), kPong);
  (void)platform::send_all(client.get(), "{\"op\":\"status\"}\n");
  EXPECT_EQ(ipc::testing::read_line(client.get()), kStatus);
  EXPECT_EQ(identifications, 1);
  EXPECT_EQ(vault_ops, 1);
}

TEST_F(PipeServerTest, ARefusedClientGetsExactlyOneLineAndTheRefusalIsLogged) {
  refuse = true;
  start();
  EXPECT_EQ(exchange("{\"op\":\"status\"}\n{\"op\":\"ping\"}\n{\"op\":\"ping\"}\n"), kInternal);
  EXPECT_EQ(vault_ops, 0);
  EXPECT_EQ(logged(),
            std::vector<std::string>{
                "Refused a client: /tmp/x rejected: not installed beside the service (account " +
                std::to_string(::geteuid()) + ")"});
}

// A client the check refuses holds no connection: it is answered and cut off
// when it connects, without waiting for a line.
TEST_F(PipeServerTest, SilentClientsThatAreRefusedNeverHoldTheConnections) {
  refused_first = 40;
  start();
  std::vector<platform::UniqueFd> silent;
  for (int i = 0; i < 40; ++i)
    silent.push_back(connect_to(options.socket_path));
  for (auto& client : silent) {
    ASSERT_TRUE(answered_within(client.get(), 10000ms));
    EXPECT_EQ(ipc::testing::read_to_end(client.get()), kInternal);
  }
  // The silent clients are still connected; the next one is served.
  EXPECT_EQ(exchange("{\"op\":\"status\"}\n"), kStatus);
  // One account, one reason: one line, the others counted.
  EXPECT_EQ(logged(),
            std::vector<std::string>{
                "Refused a client: /tmp/x rejected: not installed beside the service (account " +
                std::to_string(::geteuid()) + ")"});
}

// An identified client's refused requests, pipelined by the thousand: each
// is answered, and the log holds one line for them until their minute is
// over (the count then follows, as refusal_log_test shows).
TEST_F(PipeServerTest, RefusedRequestsOfAnIdentifiedClientAreLoggedOnceAMinute) {
  constexpr int kResets = 2000;
  refuse_resets = true;
  start();
  platform::UniqueFd client = connect_to(options.socket_path);
  std::string requests;
  for (int i = 0; i < kResets; ++i)
    requests += "{\"op\":\"reset\"}\n";
  std::thread writer([&] { (void)platform::send_all(client.get(), requests); });
  for (int i = 0; i < kResets; ++i)
    ASSERT_EQ(ipc::testing::read_line(client.get()), "{\"error\":\"forbidden\"}\n") << i;
  writer.join();
  EXPECT_EQ(vault_ops, kResets);
  EXPECT_EQ(logged(), std::vector<std::string>{"Refused reset 1."});
}

TEST_F(PipeServerTest, ASilentClientIsCutOffAfterTheLineTimeWithoutALogLine) {
  PipeLimits limits;
  limits.line_time = 100ms;
  start(limits);
  platform::UniqueFd client = connect_to(options.socket_path);
  ASSERT_TRUE(answered_within(client.get(), 5000ms));
  char byte;
  EXPECT_EQ(::recv(client.get(), &byte, 1, 0), 0);  // closed, nothing written
  EXPECT_EQ(identifications, 1);
  EXPECT_TRUE(logged().empty());
}

TEST_F(PipeServerTest, ThirtyTwoOpenConnectionsMakeTheThirtyThirdWait) {
  start();
  std::vector<platform::UniqueFd> held;
  for (int i = 0; i < 32; ++i) {
    held.push_back(connect_to(options.socket_path));
    (void)platform::send_all(held.back().get(), "{\"op\":\"ping\"}\n");
    ASSERT_EQ(ipc::testing::read_line(held.back().get()), kPong);
  }
  platform::UniqueFd waiting = connect_to(options.socket_path);
  ASSERT_TRUE(waiting);  // queued by the kernel, not yet accepted
  (void)platform::send_all(waiting.get(), "{\"op\":\"ping\"}\n");
  EXPECT_FALSE(answered_within(waiting.get(), 200ms));
  held.pop_back();
  EXPECT_EQ(ipc::testing::read_line(waiting.get()), kPong);
}

TEST_F(PipeServerTest, ClientsThatDoNotReadTheirRepliesLoseTheirConnections) {
  huge_replies = true;
  PipeLimits limits;
  limits.write_time = 300ms;
  start(limits);
  std::vector<platform::UniqueFd> held;
  for (int i = 0; i < 32; ++i) {
    held.push_back(connect_to(options.socket_path));
    // A reply larger than the socket's buffers, never read; every other
    // client first leaves a few small replies unread as well.
    std::string requests = "{\"op\":\"reset\"}\n";
    if (i % 2 == 1)
      for (int n = 0; n < 10; ++n)
        requests = "{\"op\":\"ping\"}\n" + requests;
    (void)platform::send_all(held.back().get(), requests);
  }
  platform::UniqueFd waiting = connect_to(options.socket_path);
  ASSERT_TRUE(waiting);
  (void)platform::send_all(waiting.get(), "{\"op\":\"ping\"}\n");
  ASSERT_TRUE(answered_within(waiting.get(), 60000ms));
  EXPECT_TRUE(ipc::testing::read_line(waiting.get())
                  .ends_with(R"("version":"0.1.0"})"
                             "\n"));
  EXPECT_TRUE(logged().empty());
}

// Another account's connections take its share of the slots, then wait,
// then are refused at once; root and a third account are served beside them.
TEST_F(PipeServerTest, AnAccountHoldsItsShareOfTheConnectionsAndOthersAreServedBesideIt) {
  start();
  constexpr std::uint32_t kOther = 1000;
  const PipeLimits limits;
  const std::size_t held = limits.slots.account_share + limits.slots.account_waiting;
  std::vector<platform::UniqueFd> silent;
  for (std::size_t i = 0; i < held; ++i)
    silent.push_back(connect_as(kOther));
  std::vector<platform::UniqueFd> refused;
  for (int i = 0; i < 3; ++i)
    refused.push_back(connect_as(kOther));
  for (auto& client : refused) {
    ASSERT_TRUE(answered_within(client.get(), 10000ms));
    EXPECT_EQ(ipc::testing::read_to_end(client.get()), kInternal);
  }
  EXPECT_EQ(at_uptime_zero(exchange("{\"op\":\"ping\"}\n")), kPong);  // root
  {
    platform::UniqueFd third = connect_as(1001);
    (void)platform::send_all(third.get(), "{\"op\":\"status\"}\n");
    ASSERT_TRUE(answered_within(third.get(), 10000ms));
    EXPECT_EQ(ipc::testing::read_line(third.get()), kStatus);
  }
  // The held ones were identified a share at a time, and none was refused.
  const int identified = static_cast<int>(limits.slots.account_share) + 2;
  for (int i = 0; i < 500 && identifications < identified; ++i)
    std::this_thread::sleep_for(10ms);
  EXPECT_EQ(identifications, identified);
  for (auto& client : silent)
    EXPECT_FALSE(answered_within(client.get(), 0ms));
  EXPECT_EQ(logged(),
            std::vector<std::string>{"Refused a client: account 1000 holds too many connections"});
  // Once the first ones go, the waiting ones are served in turn.
  silent.erase(silent.begin(), silent.begin() + 2);
  for (int i = 0; i < 500 && identifications < identified + 2; ++i)
    std::this_thread::sleep_for(10ms);
  EXPECT_EQ(identifications, identified + 2);
}

TEST_F(PipeServerTest, WhenNoSlotIsFreeTheLongestIdleOfTheAccountHoldingMostIsClosed) {
  PipeLimits limits;
  limits.slots = {.slots = 4, .reserved = 1, .account_share = 2, .idle_reclaim = 200ms};
  start(limits);
  // The other accounts' three slots: two of 1000, one of 1001, idle in
  // that order.
  platform::UniqueFd first = pinged_as(1000);
  platform::UniqueFd second = pinged_as(1000);
  platform::UniqueFd third = pinged_as(1001);
  platform::UniqueFd newcomer = connect_as(1002);
  (void)platform::send_all(newcomer.get(), "{\"op\":\"status\"}\n");
  ASSERT_TRUE(answered_within(newcomer.get(), 10000ms));
  EXPECT_EQ(ipc::testing::read_line(newcomer.get()), kStatus);
  // The first of 1000 was closed for it, without a reply; the others serve.
  ASSERT_TRUE(answered_within(first.get(), 10000ms));
  EXPECT_EQ(ipc::testing::read_to_end(first.get()), "");
  for (auto* kept : {&second, &third}) {
    (void)platform::send_all(kept->get(), "{\"op\":\"ping\"}\n");
    EXPECT_EQ(at_uptime_zero(ipc::testing::read_line(kept->get())), kPong);
  }
  EXPECT_TRUE(logged().empty());
}

// A request that has begun holds its slot for the request time at most,
// while a connection that has not begun one waits the line time.
TEST_F(PipeServerTest, ARequestOnceBegunMustBeWholeWithinTheRequestTime) {
  PipeLimits limits;
  limits.request_time = 100ms;
  start(limits);
  platform::UniqueFd silent = connect_to(options.socket_path);
  platform::UniqueFd begun = connect_to(options.socket_path);
  (void)platform::send_all(begun.get(), "{\"op\":");
  const auto sent = std::chrono::steady_clock::now();
  ASSERT_TRUE(answered_within(begun.get(), 10000ms));
  EXPECT_GE(std::chrono::steady_clock::now() - sent, 100ms);
  EXPECT_EQ(ipc::testing::read_to_end(begun.get()), "");
  EXPECT_FALSE(answered_within(silent.get(), 100ms));
  (void)platform::send_all(silent.get(), "{\"op\":\"ping\"}\n");
  EXPECT_EQ(at_uptime_zero(ipc::testing::read_line(silent.get())), kPong);
  EXPECT_TRUE(logged().empty());
}

// Beyond its rate an account's connections are refused and closed as they
// come, without being identified; one line says so.
TEST_F(PipeServerTest, AnAccountThatConnectsTooOftenIsRefusedAtOnce) {
  PipeLimits limits;
  limits.connects = {.burst = 3, .per_second = 0.001};
  start(limits);
  for (int i = 0; i < 3; ++i)
    pinged_as(1000);
  for (int i = 0; i < 2; ++i) {
    platform::UniqueFd client = connect_as(1000);
    (void)platform::send_all(client.get(), "{\"op\":\"ping\"}\n");
    EXPECT_EQ(ipc::testing::read_to_end(client.get()), kInternal);
  }
  EXPECT_EQ(identifications, 3);
  // Root, and another account, are not held back.
  for (int i = 0; i < 10; ++i)
    EXPECT_EQ(at_uptime_zero(exchange("{\"op\":\"ping\"}\n")), kPong);
  pinged_as(1001);
  EXPECT_EQ(logged(),
            std::vector<std::string>{"Refused a client: account 1000 connects too often"});
}

TEST_F(PipeServerTest, AConnectionThatFindsNoSlotWithinTheLineTimeIsRefused) {
  PipeLimits limits;
  limits.line_time = 200ms;
  limits.slots = {.slots = 1, .reserved = 0};
  start(limits);
  // Holds the one slot: its request has begun.
  platform::UniqueFd holder = connect_to(options.socket_path);
  (void)platform::send_all(holder.get(), "{\"op\":");
  platform::UniqueFd waiting = connect_to(options.socket_path);
  (void)platform::send_all(waiting.get(), "{\"op\":\"ping\"}\n");
  ASSERT_TRUE(answered_within(waiting.get(), 10000ms));
  EXPECT_EQ(ipc::testing::read_to_end(waiting.get()), kInternal);
  EXPECT_EQ(logged(), std::vector<std::string>{
                          "Refused a client: account 0 waited too long for a connection"});
}

TEST_F(PipeServerTest, IdentificationsBeyondTheLimitWaitTheirTurn) {
  slow_identification = true;
  PipeLimits limits;
  limits.max_identifications = 2;
  start(limits);
  std::vector<platform::UniqueFd> clients;
  for (int i = 0; i < 12; ++i) {
    clients.push_back(connect_to(options.socket_path));
    (void)platform::send_all(clients.back().get(), "{\"op\":\"ping\"}\n");
  }
  for (auto& client : clients)
    EXPECT_EQ(ipc::testing::read_line(client.get()), kPong);
  EXPECT_EQ(identifications, 12);
  EXPECT_EQ(most_identifying, 2);
}

TEST_F(PipeServerTest, ASecondServerFailsAtOnceAndLeavesTheFirstOnesSocket) {
  start();
  asio::io_context other_io(1);
  asio::thread_pool other_pool(1);
  auto second = PipeServer::bind(other_io, other_pool, options);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().os_code(), EWOULDBLOCK);
  EXPECT_EQ(exchange("{\"op\":\"ping\"}\n"), kPong);
  other_pool.join();
}

TEST_F(PipeServerTest, ManyRequestsLeaveNoDescriptorsBehind) {
  start();
  // Warm up, then count.
  EXPECT_EQ(exchange("{\"op\":\"status\"}\n"), kStatus);
  const std::size_t before = open_descriptors();
  // One after another, then at once from many clients (where a race would leak).
  for (int i = 0; i < 2000; ++i)
    ASSERT_EQ(exchange("{\"op\":\"status\"}\n"), kStatus) << i;
  std::vector<std::thread> clients;
  std::atomic<int> answered{0};
  for (int t = 0; t < 20; ++t)
    clients.emplace_back([&] {
      for (int i = 0; i < 50; ++i) {
        const std::string reply = exchange("{\"op\":\"status\"}\n");
        if (reply == kStatus)
          ++answered;
        else
          ADD_FAILURE() << reply;
      }
    });
  for (auto& client : clients)
    client.join();
  EXPECT_EQ(answered, 1000);
  // The server closes its ends once it has read each client's end of stream.
  for (int i = 0; i < 500 && open_descriptors() > before; ++i)
    std::this_thread::sleep_for(10ms);
  EXPECT_EQ(open_descriptors(), before);
}

// The service's teardown: the loop stops while a client is being identified,
// then the server goes, then the loop. The identification, which posts its
// result to the loop, has ended before the loop is destroyed.
TEST(PipeServerTeardown, AnIdentificationRunningAtTheStopEndsBeforeTheLoopGoes) {
  TempFolder root;
  std::atomic<bool> identifying = false;
  std::atomic<bool> identified = false;
  PipeServerOptions options;
  options.socket_path = root.path() / "pipe";
  options.lock_path = root.path() / "pipe.lock";
  options.identify =
      [&](int) -> std::expected<std::shared_ptr<const ClientIdentity>, ClientRefusal> {
    identifying = true;
    std::this_thread::sleep_for(300ms);
    identified = true;
    return std::unexpected(ClientRefusal{RefusalReason::NotBesideService,
                                         "/tmp/x rejected: not installed beside the service"});
  };
  options.vault_op = [](const ClientIdentity&, const ipc::Request&) -> VaultAnswer {
    return {ipc::ErrorCode::Internal, std::nullopt};
  };
  options.report = [](EventKind, std::string_view) {};
  auto loop = std::make_unique<asio::io_context>(1);
  asio::thread_pool pool(2);
  auto bound = PipeServer::bind(*loop, pool, options);
  ASSERT_TRUE(bound) << bound.error().text();
  std::optional<PipeServer> server(std::move(*bound));
  asio::co_spawn(*loop, server->serve(), asio::detached);
  std::thread runner([&] { loop->run(); });
  platform::UniqueFd client = connect_to(options.socket_path);
  ASSERT_TRUE(client);
  for (int i = 0; i < 500 && !identifying; ++i)
    std::this_thread::sleep_for(2ms);
  ASSERT_TRUE(identifying);
  loop->stop();
  runner.join();
  server.reset();
  EXPECT_TRUE(identified);
  loop.reset();
  pool.join();
}

}  // namespace
}  // namespace quorbel::service
