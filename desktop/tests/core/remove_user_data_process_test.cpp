// The installed program's --remove-user-data run by another account: a
// set-group-id copy gives up the client group before anything else, so it
// removes only what that account may remove itself.
#include <grp.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "quorbel/testing/process.hpp"
#include "quorbel/testing/temp_folder.hpp"
#include "quorbel/testing/test_client.hpp"

namespace quorbel::desktop {
namespace {

namespace fs = std::filesystem;

using quorbel::testing::read_text;

constexpr uid_t kNobody = 65534;

struct Case {
  const char* name;
  // Who owns the data folder (and its local data folder): the account that
  // runs the program, or root with the client group allowed to write.
  bool owned_by_the_account;
  int exit_code;
  bool removed;
  const char* stderr_starts;
};

void PrintTo(const Case& c, std::ostream* out) {
  *out << c.name;
}

class RemoveUserDataAsAnotherAccount : public ::testing::TestWithParam<Case> {};

TEST_P(RemoveUserDataAsAnotherAccount, RemovesOnlyWhatTheAccountMay) {
  if (::geteuid() != 0)
    GTEST_SKIP() << "installing set-group-id programs and switching accounts needs root";
  const group* client_group = ::getgrnam(QUORBEL_TEST_CLIENT_GROUP);
  ASSERT_NE(client_group, nullptr)
      << "the group " << QUORBEL_TEST_CLIENT_GROUP << " is missing: run scripts/setup";
  const Case& c = GetParam();
  quorbel::testing::TempFolder temp;
  const fs::path root = temp.path();
  fs::permissions(root, fs::perms(0755));
  const fs::path program = root / "opt" / "quorbel" / "Quorbel";
  fs::create_directories(program.parent_path());
  quorbel::testing::install_signed(QUORBEL_DESKTOP_BINARY, program,
                                   {.client_group = QUORBEL_TEST_CLIENT_GROUP});

  // The folder table's user folder under the root, and the program's data
  // folder as the window leaves it.
  const fs::path local = root / "home" / "user" / ".local" / "share";
  const fs::path data = local / "no.quorbel.desktop";
  fs::create_directories(data / "webkitgtk" / "cache");
  std::ofstream(data / "webkitgtk" / "cache" / "entry") << "x";
  const uid_t owner = c.owned_by_the_account ? kNobody : 0;
  const gid_t group = c.owned_by_the_account ? kNobody : client_group->gr_gid;
  for (const fs::path& folder : {local, data, data / "webkitgtk", data / "webkitgtk" / "cache"}) {
    ASSERT_EQ(::chown(folder.c_str(), owner, group), 0);
    fs::permissions(folder, fs::perms(0775));
  }
  ASSERT_EQ(::chown((data / "webkitgtk" / "cache" / "entry").c_str(), owner, group), 0);

  // setpriv sets the account and drops every supplementary group; the
  // program's file gives it the client group as its effective group.
  // Under the sanitizers the leak check cannot stop a set-group-id process's
  // threads.
  const char* sanitizer = std::getenv("ASAN_OPTIONS");
  const std::string sanitizer_options = "ASAN_OPTIONS=" + std::string(sanitizer ? sanitizer : "") +
                                        ":detect_leaks=0:verify_asan_link_order=0";
  const fs::path out = root / "out", err = root / "err";
  const pid_t pid = quorbel::testing::spawn_process(
      {"/usr/bin/setpriv", "--reuid=" + std::to_string(kNobody),
       "--regid=" + std::to_string(kNobody), "--clear-groups", "--", program.string(),
       "--remove-user-data"},
      {"QUORBEL_TEST_ROOT=" + root.string(), "PATH=/usr/bin:/bin", sanitizer_options},
      {.in = "/dev/null", .out = out, .err = err});
  ASSERT_GT(pid, 0);
  EXPECT_EQ(quorbel::testing::wait_exit(pid), c.exit_code) << read_text(err);
  EXPECT_EQ(!fs::exists(data), c.removed);
  // A folder it may not change is retried for the removal's 10 s, then left.
  EXPECT_TRUE(read_text(err).starts_with(c.stderr_starts)) << read_text(err);
}

INSTANTIATE_TEST_SUITE_P(Owners, RemoveUserDataAsAnotherAccount,
                         ::testing::Values(Case{"ItsOwnFolderIsRemoved", true, 0, true, ""},
                                           Case{"AFolderOnlyTheClientGroupMayWriteStays", false, 1,
                                                false, "Quorbel's data is left in place: "}),
                         [](const ::testing::TestParamInfo<Case>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace quorbel::desktop
