/*
 * Pings the service in two ways: by calling ping_service in the test process, and by running an
 * installed tool against the real service under a temporary root. The process tests sign and
 * install the programs, start the service, then compare the exit code and both output streams.
 * They need root and the client group, and are skipped without root. The fixture takes a refused
 * ping from its own process as the sign that the service is up, so start_service comes before the
 * pings.
 */
#include "quorbel/desktop/ping_service.hpp"

#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "quorbel/testing/process.hpp"
#include "quorbel/testing/temp_folder.hpp"
#include "quorbel/testing/test_client.hpp"

namespace quorbel::desktop {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using quorbel::testing::read_text;

TEST(PingService, WithoutAServiceItFailsWithTheErrorText) {
  quorbel::testing::TempFolder root;
  std::ostringstream out, err;
  // The root is empty, so the ping fails on a missing file and the text ends in ENOENT's number,
  // 2.
  EXPECT_EQ(ping_service(platform::Folders::under_root(root.path()), out, err), 1);
  EXPECT_EQ(out.str(), "");
  EXPECT_EQ(err.str(), "Ping failed: No such file or directory (os error 2)\n");
}

// The real service, run under a temporary root as a service (so its record
// names its process), and the ping tool installed as a client.
class PingServiceProcessTest : public ::testing::Test {
 protected:
  // A started program and the files that collect its output. A pid of -1 means none is running,
  // which TearDown goes by.
  struct Child {
    pid_t pid = -1;
    fs::path out, err;
  };

  // After a skip or a failed ASSERT here, gtest leaves out the test body but still calls TearDown,
  // which then finds service.pid at -1.
  void SetUp() override {
    if (::geteuid() != 0)
      GTEST_SKIP() << "installing set-group-id clients needs root";
    ASSERT_NE(::getgrnam(QUORBEL_TEST_CLIENT_GROUP), nullptr)
        << "the group " << QUORBEL_TEST_CLIENT_GROUP << " is missing: run scripts/setup";
    fs::create_directories(install);
    install_signed(QUORBEL_SERVICE_BINARY, install / "quorbel-service", true);
  }

  void TearDown() override {
    // Waiting after the signal matters: the temporary root is removed after TearDown, and the
    // service should be gone by then.
    if (service.pid > 0) {
      ::kill(service.pid, SIGTERM);
      ::waitpid(service.pid, nullptr, 0);
    }
  }

  static void install_signed(const fs::path& from, const fs::path& to, bool client_group) {
    quorbel::testing::install_signed(from, to,
                                     {client_group ? QUORBEL_TEST_CLIENT_GROUP : nullptr});
  }

  Child spawn(const fs::path& program, std::vector<std::string> arguments) {
    // Shared by all children of this test process, so no two write to the same files: the first
    // test's service gets out-0 and its ping out-1.
    static int counter = 0;
    Child child{-1, root.path() / ("out-" + std::to_string(counter)),
                root.path() / ("err-" + std::to_string(counter))};
    ++counter;
    arguments.insert(arguments.begin(), program.string());
    // The child's environment is built from nothing, so settings of the machine that runs the
    // tests do not leak in; the loop below carries over ASAN_OPTIONS and PATH alone. INVOCATION_ID
    // is what systemd sets for the processes of a unit.
    std::vector<std::string> entries{
        "QUORBEL_TEST_ROOT=" + root.path().string(),
        "QUORBEL_TEST_SIGNING_ROOT=" + quorbel::testing::test_signing().root.public_key_sha256,
        "INVOCATION_ID=quorbel-desktop-test"};
    for (char** entry = environ; *entry; ++entry)
      if (std::string_view(*entry).starts_with("ASAN_OPTIONS=") ||
          std::string_view(*entry).starts_with("PATH="))
        entries.emplace_back(*entry);
    child.pid =
        quorbel::testing::spawn_process(std::move(arguments), std::move(entries),
                                        {.in = "/dev/null", .out = child.out, .err = child.err});
    EXPECT_GT(child.pid, 0);
    return child;
  }

  struct Outcome {
    int exit_code;
    std::string out, err;
  };
  Outcome run(const fs::path& program, std::vector<std::string> arguments) {
    Child child = spawn(program, std::move(arguments));
    // The output files are read after the exit, when they are complete.
    const int code = quorbel::testing::wait_exit(child.pid);
    return {code, read_text(child.out), read_text(child.err)};
  }

  // Starts the service and waits for its record to say it runs.
  void start_service() {
    service = spawn(install / "quorbel-service", {});
    // Asks every 20 ms for up to 20 s. Any other error text, such as that of a missing file,
    // counts as not up yet.
    for (auto deadline = std::chrono::steady_clock::now() + 20s;
         std::chrono::steady_clock::now() < deadline;) {
      std::ostringstream out, err;
      if (ping_service(platform::Folders::under_root(root.path()), out, err) == 1 &&
          err.str() == "Ping failed: internal\n")
        return;  // it answers (and refuses this unsigned test process)
      std::this_thread::sleep_for(20ms);
    }
    FAIL() << "the service did not start: " << read_text(service.err);
  }

  void service_stop() {
    ::kill(service.pid, SIGTERM);
    quorbel::testing::wait_exit(service.pid);
    // Keeps TearDown from signalling a process that has already been waited for, whose number may
    // belong to another by then.
    service.pid = -1;
  }

  // Declared before install, whose initialiser uses it.
  quorbel::testing::TempFolder root;
  fs::path install = root.path() / "opt" / "quorbel";
  Child service;
};

TEST_F(PingServiceProcessTest, TheRunningServiceAnswersWithItsVersionAndUptime) {
  install_signed(QUORBEL_DESKTOP_PING_TOOL, install / "Quorbel", true);
  start_service();
  auto pinged = run(install / "Quorbel", {root.path().string()});
  EXPECT_EQ(pinged.exit_code, 0) << pinged.err;
  EXPECT_TRUE(
      std::regex_match(pinged.out, std::regex("Quorbel service 0\\.1\\.0 up for [0-9]+ s\n")))
      << pinged.out;
  EXPECT_EQ(pinged.err, "");
}

TEST_F(PingServiceProcessTest, AClientTheServiceRefusesFailsWithTheCodeAsText) {
  // Signed and beside the service, but without the client group.
  install_signed(QUORBEL_DESKTOP_PING_TOOL, install / "Quorbel", false);
  start_service();
  auto pinged = run(install / "Quorbel", {root.path().string()});
  EXPECT_EQ(pinged.exit_code, 1);
  EXPECT_EQ(pinged.out, "");
  EXPECT_EQ(pinged.err, "Ping failed: internal\n");
}

TEST_F(PingServiceProcessTest, TheGroupIsGivenUpAfterTheConnectAndItsFailureIsThePings) {
  start_service();
  bool connected_first = false;
  std::ostringstream out, err;
  // The service would refuse this unsigned process with "internal". The callback's text in err
  // instead shows that its failure ends the ping before that answer counts.
  const int code = ping_service(platform::Folders::under_root(root.path()), out, err,
                                [&]() -> std::expected<void, std::string> {
                                  connected_first = true;
                                  return std::unexpected("cannot drop the client group: test");
                                });
  EXPECT_TRUE(connected_first);
  EXPECT_EQ(code, 1);
  EXPECT_EQ(out.str(), "");
  EXPECT_EQ(err.str(), "Ping failed: cannot drop the client group: test\n");

  // Without a service there is no connection, and nothing is given up.
  service_stop();
  // Reset, since the first half set it. The callback below would succeed, so the exit code 1 comes
  // from the failed connect.
  connected_first = false;
  std::ostringstream out2, err2;
  EXPECT_EQ(ping_service(platform::Folders::under_root(root.path()), out2, err2,
                         [&]() -> std::expected<void, std::string> {
                           connected_first = true;
                           return {};
                         }),
            1);
  EXPECT_FALSE(connected_first);
}

}  // namespace
}  // namespace quorbel::desktop
