/*
 * Checks where the folder table points and how service records travel to and from JSON files below
 * it. The first test reads the standard table; the others move every folder under a root directory
 * and are built only when QUORBEL_TEST_SEAMS is defined. The registry tests share a fixture with a
 * fresh temporary root. Several of them write a good record, change the file or its permissions
 * behind the registry's back, and then check which error or adjusted record a query returns.
 */
#include "quorbel/platform/service_registry.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "quorbel/platform/folders.hpp"

namespace quorbel::platform {
namespace {

namespace fs = std::filesystem;

TEST(Folders, StandardTable) {
  const Folders folders = Folders::standard();
  EXPECT_EQ(service_pipe_path(folders), "/run/quorbel/pipe");
  EXPECT_EQ(service_registry_folder(folders), "/var/lib/quorbel/services");
  EXPECT_EQ(*folders.path(KnownFolder::ServiceAppData), "/var/lib/quorbel-service");
  EXPECT_EQ(*folders.path(KnownFolder::SystemUnits), "/etc/systemd/system");
  EXPECT_FALSE(folders.test_root());
}

#ifdef QUORBEL_TEST_SEAMS

TEST(Folders, TestRootMovesEveryFolder) {
  const Folders folders = Folders::under_root("/tmp/r");
  EXPECT_TRUE(folders.test_root());
  EXPECT_EQ(service_pipe_path(folders), "/tmp/r/run/quorbel/pipe");
  EXPECT_EQ(service_registry_folder(folders), "/tmp/r/var/lib/quorbel/services");
  // LocalAppData is left out of the list because it resolves to one of two of these entries,
  // depending on the effective user; the next test covers it.
  for (const KnownFolder folder :
       {KnownFolder::Runtime, KnownFolder::ProgramData, KnownFolder::ServiceAppData,
        KnownFolder::UserAppData, KnownFolder::UserProfiles, KnownFolder::System,
        KnownFolder::SystemRoot, KnownFolder::SystemUnits}) {
    EXPECT_TRUE(folders.path(folder)->string().starts_with("/tmp/r"));
  }
}

// One rule for the service program's vault and keys: the running account's
// local application data, the service's folder for root and the user's for
// anyone else (a console run by a user).
TEST(Folders, LocalAppDataIsTheRunningAccounts) {
  const Folders folders = Folders::under_root("/tmp/r");
  const auto expected = [&](bool root) {
    return *folders.path(root ? KnownFolder::ServiceAppData : KnownFolder::UserAppData);
  };
  EXPECT_EQ(*folders.path(KnownFolder::LocalAppData), expected(::geteuid() == 0));
  // Only root can take on another account, so an ordinary user stops after checking its own case.
  if (::geteuid() != 0)
    return;
  // Giving up root cannot be undone within a process, so the switch happens in a child and the
  // test process keeps its rights for the tests that follow.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The group has to change first: once the user id is no longer root, setgid would be refused.
    // Exit code 10 means the switch failed and 11 means the wrong folder, and _exit skips the exit
    // handlers and buffered output inherited from the parent.
    if (::setgid(65534) != 0 || ::setuid(65534) != 0)
      ::_exit(10);
    ::_exit(*folders.path(KnownFolder::LocalAppData) == expected(false) ? 0 : 11);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // WEXITSTATUS has a meaning only if the child exited by itself and was not killed by a signal.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

class ServiceRegistryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the six X characters in place, so it needs a writable string, which
    // afterwards holds the real folder name.
    std::string pattern = (fs::temp_directory_path() / "quorbel-registry-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
  }
  void TearDown() override { fs::remove_all(root_); }

  fs::path record_file() const { return *registry().record_path("QuorbelService"); }
  // Builds a new registry on each call, so a query after a write cannot be answered from memory
  // held by the object that wrote.
  ServiceRegistry registry() const { return ServiceRegistry(Folders::under_root(root_)); }

  static ServiceRecord sample() {
    ServiceRecord record;
    record.state = ServiceState::Running;
    record.process_id = 4242;
    record.controls_accepted = kAcceptStop | kAcceptShutdown;
    record.exit_code = 0;
    // Two equal restarts followed by a longer one make the round trip notice a lost duplicate or a
    // changed order.
    record.failure_actions = {86400,
                              {{FailureActionType::Restart, 5000},
                               {FailureActionType::Restart, 5000},
                               {FailureActionType::Restart, 60000}},
                              true};
    return record;
  }

  fs::path root_;
};

TEST_F(ServiceRegistryTest, WritesAtomicallyAndReadsBack) {
  ASSERT_TRUE(registry().write("QuorbelService", sample()));
  EXPECT_EQ(registry().query("QuorbelService"), sample());
  EXPECT_EQ(record_file(), root_ / "var/lib/quorbel/services/QuorbelService.json");
  EXPECT_FALSE(fs::exists(record_file().parent_path() / "QuorbelService.tmp"));
  struct stat info {};
  ASSERT_EQ(::stat(record_file().c_str(), &info), 0);
  // The mask removes the file type bits that st_mode also carries, leaving just the permissions.
  EXPECT_EQ(info.st_mode & 0777, 0644u);
  ASSERT_EQ(::stat(record_file().parent_path().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0755u);

  // The second write meets an existing record and has to replace it whole, including the process
  // id that goes from 4242 to 0.
  ServiceRecord stopped = sample();
  stopped.state = ServiceState::Stopped;
  stopped.process_id = 0;
  stopped.exit_code = 5;
  ASSERT_TRUE(registry().write("QuorbelService", stopped));
  EXPECT_EQ(registry().query("QuorbelService"), stopped);
}

TEST_F(ServiceRegistryTest, RecordFromAnEarlierBootReadsAsStopped) {
  ASSERT_TRUE(registry().write("QuorbelService", sample()));
  nlohmann::json value;
  std::ifstream(record_file()) >> value;
  // The record still says Running with process 4242, but a process id means nothing after a reboot
  // and may belong to another program. The query therefore has to report Stopped and 0, while the
  // failure actions, being settings, survive.
  value["boot_id"] = "another-boot";
  std::ofstream(record_file()) << value.dump();

  const auto record = registry().query("QuorbelService");
  ASSERT_TRUE(record.has_value()) << record.error().text();
  EXPECT_EQ(record->state, ServiceState::Stopped);
  EXPECT_EQ(record->process_id, 0u);
  EXPECT_EQ(record->failure_actions, sample().failure_actions);
}

TEST_F(ServiceRegistryTest, RefusesRecordsThatOthersCouldHaveWritten) {
  ASSERT_TRUE(registry().write("QuorbelService", sample()));
  ASSERT_EQ(::chmod(record_file().c_str(), 0666), 0);
  auto record = registry().query("QuorbelService");
  ASSERT_FALSE(record.has_value());
  EXPECT_EQ(record.error().kind(), IoKind::PermissionDenied);
  EXPECT_EQ(record.error().text(),
            "the service record of QuorbelService is not a file that only its owner can change");

  // 0620 gives write access to the group alone, so this shows that the group bit is enough for a
  // refusal without the bit for others.
  ASSERT_EQ(::chmod(record_file().c_str(), 0620), 0);
  EXPECT_EQ(registry().query("QuorbelService").error().kind(), IoKind::PermissionDenied);

  // Someone else's record, once the test may hand it over.
  ASSERT_EQ(::chmod(record_file().c_str(), 0644), 0);
  // The mode is back to 0644 here, which leaves the foreign owner as the one reason to refuse.
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown(record_file().c_str(), 65534, 65534), 0);
    EXPECT_EQ(registry().query("QuorbelService").error().kind(), IoKind::PermissionDenied);
  }
}

TEST_F(ServiceRegistryTest, RefusesALink) {
  ASSERT_TRUE(registry().write("Other", sample()));
  // The target is a well-formed record with the right mode, so the refusal can come only from the
  // link itself. ELOOP is what open reports for a link under O_NOFOLLOW.
  fs::create_symlink(*registry().record_path("Other"), record_file());
  const auto record = registry().query("QuorbelService");
  ASSERT_FALSE(record.has_value());
  EXPECT_EQ(record.error().os_code(), ELOOP);
}

TEST_F(ServiceRegistryTest, MissingAndUnreadableRecords) {
  auto record = registry().query("QuorbelService");
  ASSERT_FALSE(record.has_value());
  EXPECT_EQ(record.error().kind(), IoKind::NotFound);
  EXPECT_EQ(record.error().text(), "the service QuorbelService is not registered");

  ASSERT_TRUE(registry().write("QuorbelService", sample()));
  for (
      const char* text :
      {"", "{", "[]", R"({"state":"running"})", R"({"state":1e400})",
       R"({"state":"flying","process_id":1,"controls_accepted":0,"exit_code":0,"failure_actions":{"reset_period_secs":0,"actions":[],"on_non_crash_failures":false},"boot_id":""})",
       R"({"state":"running","process_id":-1,"controls_accepted":0,"exit_code":0,"failure_actions":{"reset_period_secs":0,"actions":[],"on_non_crash_failures":false},"boot_id":""})"}) {
    // Writing through the existing file keeps its owner and mode, so the query passes the
    // permission check and fails on the content: broken JSON, a wrong type, missing fields, a
    // number beyond the range of a double, an unknown state or a negative process id.
    std::ofstream(record_file()) << text;
    record = registry().query("QuorbelService");
    ASSERT_FALSE(record.has_value()) << text;
    EXPECT_EQ(record.error().kind(), IoKind::InvalidData) << text;
    EXPECT_EQ(record.error().text(), "the service record of QuorbelService is unreadable");
  }
}

TEST_F(ServiceRegistryTest, NamesCannotLeaveTheFolder) {
  // The names ".hidden" and "x y" contain no slash, so the rule is stricter than a ban on path
  // separators. Reading and writing have to apply it alike.
  for (const char* name : {"", "../QuorbelService", "a/b", ".hidden", "x y"}) {
    EXPECT_EQ(registry().query(name).error().kind(), IoKind::InvalidInput) << name;
    EXPECT_EQ(registry().write(name, sample()).error().kind(), IoKind::InvalidInput) << name;
  }
}

#endif  // QUORBEL_TEST_SEAMS

}  // namespace
}  // namespace quorbel::platform
