// Whole update runs in the process: the order of their steps, the failure
// record, the lock, and what stops an installation.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>

#include <sstream>

#include "quorbel/ipc/testing/scripted_server.hpp"
#include "quorbel/platform/service_registry.hpp"
#include "quorbel/platform/unique_fd.hpp"
#include "quorbel/service/updater.hpp"
#include "quorbel/service/updater_dir.hpp"
#include "quorbel/testing/backend_double.hpp"
#include "updater_harness.hpp"

namespace quorbel::service {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::write_file;

// The clock's fixed answer. Attempt times in the tests are written as differences from it, so the
// wait before a retry is tested without sleeping.
constexpr std::uint64_t kNowSeconds = 1'797'000'000;

// The fixture runs check_for_updates against a temporary machine, a folder standing for the
// process table and a test signing root. Tests then look at what the run left behind: the state
// file, the warnings, the printed text and the installer's recorded arguments.
class UpdateRun : public quorbel::testing::BackendDoubleTest {
 protected:
  void SetUp() override {
    BackendDoubleTest::SetUp();
    // An entry without an exe link, so a run finds a process that is not the desktop program.
    fs::create_directories(processes.path() / "1");
    env.folders = machine.folders();
    // Events of other kinds are dropped, so the counts in the tests are counts of warnings alone.
    env.report = [this](EventKind kind, std::string_view text) {
      if (kind == EventKind::Warning)
        warnings.emplace_back(text);
    };
    env.trust = signing.trust();
    env.installed_version = "1.0.0";
    // The callback reads the member when it is called, so a test can set tenant after SetUp.
    env.tenant = [this](const platform::Folders&) { return tenant; };
    env.process_root = processes.path();
    env.now = [] { return kNowSeconds; };
    env.out = &out;
  }

  // Every call overwrites the same manifest.json, so a path returned earlier leads to the newest
  // text.
  std::string manifest_file(const std::string& text) {
    const fs::path path = machine.root() / "manifest.json";
    write_file(path, text);
    return path.string();
  }
  // A manifest with one release for everybody.
  std::string offer(const std::string& version, const std::string& url, const std::string& sha) {
    // The arguments go into the JSON unescaped and must not contain quotes or backslashes.
    return manifest_file(R"({"releases":[{"version":")" + version + R"(","url":")" + url +
                         R"(","sha256":")" + sha + R"(","percent":100}]})");
  }
  // An ordinary run returns success even when the check failed, for instance on a missing
  // manifest; the failure is then in state().last_failure. A dry run returns it as the error.
  // ASSERT_TRUE(run(...)) alone therefore doesn't show that an update check succeeded.
  std::expected<void, std::string> run(std::optional<std::string> manifest, bool dry_run = false) {
    return check_for_updates(UpdateOptions{std::move(manifest), dry_run}, env);
  }
  // A state that cannot be parsed marks the test as failed but gives an empty State, so the
  // remaining checks still run.
  State state() {
    auto read = parse_state(read_file(machine.updater() / "state.json"));
    EXPECT_TRUE(read) << read.error();
    return read.value_or(State{});
  }

  testing::UpdaterMachine machine;
  quorbel::testing::TempFolder processes;
  platform::testing::TestSigning signing;
  std::optional<std::string> tenant;
  std::ostringstream out;
  std::vector<std::string> warnings;
  // Declared last and so destroyed first: it holds a pointer to out and callbacks that use the
  // other members.
  UpdaterEnvironment env;
};

TEST_F(UpdateRun, RecordsARepeatingFailureOnce) {
  const std::string missing = (machine.root() / "none.json").string();
  const std::string failure =
      "cannot read the manifest " + missing + ": No such file or directory (os error 2)";
  ASSERT_TRUE(run(missing));
  const State first = state();
  ASSERT_TRUE(first.install_id);
  EXPECT_EQ(first.install_id->size(), 32u);
  EXPECT_EQ(first.last_failure, failure);
  EXPECT_EQ(warnings, std::vector<std::string>{"Checking for updates failed: " + failure});

  // The same failure is already in the state file, so the second run adds no warning.
  ASSERT_TRUE(run(missing));
  EXPECT_EQ(warnings.size(), 1u);
  // A success in between clears the record, so the failure is logged again.
  ASSERT_TRUE(run(manifest_file(R"({"releases":[]})")));
  EXPECT_EQ(state().last_failure, std::nullopt);
  ASSERT_TRUE(run(missing));
  EXPECT_EQ(warnings.size(), 2u);
  // The install id stays the same through failures and a success alike.
  EXPECT_EQ(state().install_id, first.install_id);
}

TEST_F(UpdateRun, DryRunReportsAndWritesOnlyTheInstallId) {
  tenant = "t-7";
  // The folders are made by the updater's own function because a run refuses a product folder with
  // wider permissions, as FailsOnAnUntrustedFolder shows.
  ASSERT_TRUE(prepare_updater_dirs(machine.folders()));
  // The id is fixed because the expected output names one particular bucket.
  write_file(machine.updater() / "state.json",
             R"({"install_id":"00000000000000000000000000000000"})");
  // The version 1.3 is reported as 1.3.0. Neither the address nor the checksum "00" has to be
  // real, since a dry run stops before the download.
  ASSERT_TRUE(run(offer("1.3", "https://example.test/q.msi", "00"), true));
  EXPECT_EQ(out.str(),
            "Installed 1.0.0, tenant t-7, bucket 28\nWould install 1.3.0 from "
            "https://example.test/q.msi\n");
  // Compared as text: the dry run added neither an attempt nor a failure.
  EXPECT_EQ(read_file(machine.updater() / "state.json"),
            R"({"install_id":"00000000000000000000000000000000"})");

  // A dry run returns every failure, unrecorded.
  auto failed = run(manifest_file("{"), true);
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().starts_with("cannot read the manifest ")) << failed.error();
  EXPECT_TRUE(warnings.empty());
  EXPECT_EQ(state().last_failure, std::nullopt);
}

TEST_F(UpdateRun, EndsAtOnceWhileAnotherRunHoldsTheLock) {
  auto dirs = prepare_updater_dirs(machine.folders());
  ASSERT_TRUE(dirs);
  auto held = take_update_lock(dirs->updater);
  // Two checks in one: the outer value is empty on an error, the inner one when the lock is
  // already taken. held keeps the lock until the test ends.
  ASSERT_TRUE(held && *held);
  // The broken manifest is a probe. Had the run got as far as reading it, a failure would have
  // been written to state.json.
  EXPECT_TRUE(run(manifest_file("{")));
  EXPECT_FALSE(fs::exists(machine.updater() / "state.json"));
  auto dry = run(manifest_file("{"), true);
  ASSERT_FALSE(dry);
  EXPECT_EQ(dry.error(), "another update is running");
}

TEST_F(UpdateRun, LeavesEverythingAloneWhileAnInstallerRuns) {
  ASSERT_TRUE(prepare_updater_dirs(machine.folders()));
  write_file(machine.updater() / "Quorbel-0.9.msi", "older");
  write_file(machine.updater() / "state.json", R"({"last_failure":"earlier"})");
  // O_CREAT is needed because no installer has made the lock file yet. flock belongs to the open
  // file description, so this lock also counts against a descriptor opened elsewhere in the same
  // process.
  platform::UniqueFd installer(
      ::open(installer_lock_path(machine.folders()).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644));
  ASSERT_EQ(::flock(installer.get(), LOCK_EX), 0);
  ASSERT_TRUE(run(manifest_file("{")));
  EXPECT_TRUE(fs::exists(machine.updater() / "Quorbel-0.9.msi"));
  // The earlier failure is cleared and the broken manifest leaves no new one: the run ends as a
  // success before reading it.
  EXPECT_EQ(state().last_failure, std::nullopt);
  EXPECT_TRUE(warnings.empty());

  // Closing the descriptor releases the lock, and the next run removes the old package.
  installer.close();
  ASSERT_TRUE(run(manifest_file(R"({"releases":[]})")));
  EXPECT_FALSE(fs::exists(machine.updater() / "Quorbel-0.9.msi"));
}

TEST_F(UpdateRun, InstallsNothingWhileTheDesktopProgramRuns) {
  fs::create_directories(processes.path() / "42");
  // The link's target need not exist; the path it names is enough to recognise the program.
  fs::create_symlink("/opt/quorbel/Quorbel", processes.path() / "42" / "exe");
  // The double answers 404 for this address, so an attempted download would show up as
  // last_failure.
  ASSERT_TRUE(run(offer("1.3", backend->origin() + "/open/windows/packages/none.msi", "00")));
  const State after = state();
  // Being held back by the running program does not count as an attempt, so it brings no wait
  // before the next one.
  EXPECT_EQ(after.attempt, std::nullopt);
  EXPECT_EQ(after.last_failure, std::nullopt);
}

TEST_F(UpdateRun, WaitsBeforeRetryingTheSameVersion) {
  const std::string url = backend->origin() + "/open/windows/packages/none.msi";
  const std::string manifest = offer("1.3", url, "00");
  ASSERT_TRUE(prepare_updater_dirs(machine.folders()));
  // After three attempts the wait ends somewhere between the two ages tested: 2000 seconds is too
  // early, 2500 is late enough.
  const Attempt recent{"1.3.0", kNowSeconds - 2000, 3};
  ASSERT_TRUE(save_update_state(machine.updater() / "state.json", State{"ab", recent, {}}));
  ASSERT_TRUE(run(manifest));
  // Neither the time nor the count moves, so frequent runs do not prolong the wait.
  EXPECT_EQ(state().attempt, recent);
  EXPECT_EQ(state().last_failure, std::nullopt);

  // The wait is over: the attempt is counted and kept whatever the outcome.
  ASSERT_TRUE(save_update_state(machine.updater() / "state.json",
                                State{"ab", Attempt{"1.3.0", kNowSeconds - 2500, 3}, {}}));
  ASSERT_TRUE(run(manifest));
  // The count goes from 3 to 4 and the time becomes the present one, although the download fails
  // with 404.
  EXPECT_EQ(state().attempt, (Attempt{"1.3.0", kNowSeconds, 4}));
  EXPECT_EQ(state().last_failure,
            "cannot download " + url + ": HTTP status 404 (client error) for URL " + url);
}

TEST_F(UpdateRun, InstallsAVerifiedReleaseAndRecordsTheAttempt) {
  const auto file = testing::make_signed_package(machine.root(), "p.msi", "1.3.0.2", signing);
  backend->post("releases/package", {{"name", "p.msi"}, {"file", file.string()}});
  const std::string url = backend->origin() + "/open/windows/packages/p.msi";
  // The checksum comes from the sha256sum program, independent of the updater's own calculation.
  ASSERT_TRUE(run(offer("1.3", url, testing::sha256sum(file))));
  const fs::path package = machine.updater() / "Quorbel-1.3.0.msi";
  // The installer is started detached, so installer_arguments waits up to ten seconds for its
  // record.
  EXPECT_EQ(machine.installer_arguments(),
            testing::installer_arguments_for(package, machine.updater() / "install-1.3.0.log"));
  const State after = state();
  EXPECT_EQ(after.attempt, (Attempt{"1.3.0", kNowSeconds, 1}));
  EXPECT_EQ(after.last_failure, std::nullopt);
  EXPECT_TRUE(warnings.empty());
  // The package stays for the installer; the next full run removes it.
  EXPECT_TRUE(fs::exists(package));
}

TEST_F(UpdateRun, StartsOverFromAnUnreadableState) {
  ASSERT_TRUE(prepare_updater_dirs(machine.folders()));
  // Valid JSON, but not the object a state has to be.
  write_file(machine.updater() / "state.json", "null");
  ASSERT_TRUE(run(manifest_file(R"({"releases":[]})")));
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_TRUE(
      warnings[0].starts_with("Starting over " + (machine.updater() / "state.json").string()));
  // The unreadable text is kept under another name before a new state with a new install id is
  // written.
  EXPECT_EQ(read_file(machine.updater() / "state.unreadable"), "null");
  EXPECT_TRUE(state().install_id);
}

TEST_F(UpdateRun, FailsOnAnUntrustedFolder) {
  fs::create_directories(machine.product());
  // Set explicitly, because the mode create_directories gives depends on the process's umask.
  fs::permissions(machine.product(), fs::perms(0755));
  auto failed = run(manifest_file("{"));
  // Here even an ordinary run returns the error. The state file would lie inside the refused
  // folder.
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(),
            machine.product().string() + " grants access to others than SYSTEM and administrators");
}

TEST(ServiceTenant, IsTheRunningServicesTenantOrNone) {
  testing::UpdaterMachine machine;
  const platform::Folders folders = machine.folders();
  EXPECT_EQ(service_tenant(folders), std::nullopt);

  // This process stands for the running service that answers the pipe.
  platform::ServiceRecord record;
  record.state = platform::ServiceState::Running;
  record.process_id = static_cast<std::uint32_t>(::getpid());
  ASSERT_TRUE(platform::ServiceRegistry(folders).write(platform::kServiceName, record));
  // Builds the server's side of one conversation: accept a client, expect the status request, send
  // the reply. The reply is captured by value because the returned function outlives the call.
  const auto answer = [](std::string reply) {
    return [reply](int listen_fd) {
      auto client = ipc::testing::accept_client(listen_fd);
      EXPECT_EQ(ipc::testing::read_line(client.get()), "{\"op\":\"status\"}\n");
      EXPECT_TRUE(platform::send_all(client.get(), reply));
    };
  };
  {
    // Each server has its own block, so the first is gone before the second uses the same pipe
    // path.
    ipc::testing::ScriptedServer server(platform::service_pipe_path(folders));
    server.run(
        answer(R"({"device_name":"D","enrollment":{"credential_id":"c","origin":"https://o"},)"
               R"("removed":false,"tenant_id":"t-1","tenant_name":"T"})"
               "\n"));
    EXPECT_EQ(service_tenant(folders), "t-1");
  }
  {
    ipc::testing::ScriptedServer server(platform::service_pipe_path(folders));
    server.run(answer(R"({"error":"internal"})"
                      "\n"));
    // An error reply gives no tenant, just as a service that is not running does.
    EXPECT_EQ(service_tenant(folders), std::nullopt);
  }
}

}  // namespace
}  // namespace quorbel::service
