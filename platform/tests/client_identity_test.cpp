#include "quorbel/platform/client_identity.hpp"

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace quorbel::platform {
namespace {

TEST(ClientIdentityTest, ThePeerOfASocketIsThisProcessWithItsRunningExecutable) {
  int fds[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
  UniqueFd a(fds[0]), b(fds[1]);
  auto peer = identify_peer(a.get());
  ASSERT_TRUE(peer) << peer.error().text();
  EXPECT_EQ(peer->identity.pid, static_cast<std::uint32_t>(::getpid()));
  EXPECT_EQ(peer->identity.uid, ::geteuid());
  EXPECT_EQ(peer->identity.is_admin, ::geteuid() == 0);
  EXPECT_EQ(peer->identity.is_system, ::geteuid() == 0);
  const passwd* account = ::getpwuid(::geteuid());
  EXPECT_EQ(peer->identity.user, account ? account->pw_name : std::to_string(::geteuid()));
  auto own = own_executable_path();
  ASSERT_TRUE(own);
  EXPECT_EQ(peer->identity.exe, *own);
  EXPECT_TRUE(peer->exe_file);
}

TEST(ClientIdentityTest, ANonSocketCannotBeIdentified) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  UniqueFd a(fds[0]), b(fds[1]);
  auto peer = identify_peer(a.get());
  ASSERT_FALSE(peer);
  EXPECT_EQ(peer.error().text(), "Socket operation on non-socket (os error 88)");
}

TEST(ClientIdentityTest, TheExecutableFolderRuleComparesBytesWithASlashBoundary) {
  struct Case {
    const char* exe;
    const char* folder;
    bool inside;
  };
  const Case cases[] = {
      {"/opt/quorbel/Quorbel", "/opt/quorbel", true},
      {"/opt/quorbel/Quorbel", "/opt/quorbel/", true},
      {"/opt/quorbel/Quorbel", "/opt/quorbel//", true},
      {"/opt/quorbel/tools/helper", "/opt/quorbel", true},
      {"/opt/quorbel2/Quorbel", "/opt/quorbel", false},
      {"/opt/Quorbel/Quorbel", "/opt/quorbel", false},
      {"/opt/quorbel", "/opt/quorbel", false},
      {"/opt/quorbel/", "/opt/quorbel", false},
      {"/opt/other/Quorbel", "/opt/quorbel", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(lies_in_folder(c.exe, c.folder), c.inside) << c.exe << " in " << c.folder;
}

}  // namespace
}  // namespace quorbel::platform
