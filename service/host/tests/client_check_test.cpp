/*
 * Runs identify_client over a connected socket pair, so that this test process is its own client,
 * and checks which refusal each configured group gives. No group, an unknown group and a group the
 * process lacks each fail by themselves; its own group passes and the location check refuses
 * instead.
 */
#include "client_check.hpp"

#include <grp.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

namespace quorbel::service {
namespace {

// The group check comes first, before any file is read; a client that passes
// it meets the location and signature checks.
TEST(ClientCheck, TheClientGroupIsCheckedBeforeTheExecutable) {
  int fds[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
  platform::UniqueFd a(fds[0]), b(fds[1]);
  const std::string exe = platform::own_executable_path()->string();
  const group* own = ::getgrgid(::getegid());
  ASSERT_NE(own, nullptr);
  struct Case {
    std::string group;
    RefusalReason reason;
    std::string refusal;
  };
  // The cases copy the group's name, as a later group lookup may overwrite what getgrgid returned.
  const Case cases[] = {
      {"", RefusalReason::NoClientGroup, exe + " rejected: no client group is configured"},
      {"quorbel-no-such-group", RefusalReason::ClientGroupMissing,
       exe + " rejected: the client group quorbel-no-such-group does not exist"},
      {own->gr_gid == 0 ? "nogroup" : "root", RefusalReason::WithoutClientGroup,
       exe + " rejected: connected without the client group"},
      {own->gr_name, RefusalReason::NotBesideService,
       exe + " rejected: not installed beside the service"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.group);
    ClientCheck check;
    check.client_group = c.group;
    // A folder away from the test binary, so that even the right group ends in a refusal.
    check.own_executable = [] { return std::filesystem::path("/opt/quorbel/quorbel-service"); };
    auto identified = identify_client(a.get(), check);
    ASSERT_FALSE(identified);
    EXPECT_EQ(identified.error().reason, c.reason);
    EXPECT_EQ(identified.error().text, c.refusal);
  }
}

}  // namespace
}  // namespace quorbel::service
