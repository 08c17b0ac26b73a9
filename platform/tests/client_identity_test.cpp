#include "quorbel/platform/client_identity.hpp"

#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "quorbel/testing/temp_folder.hpp"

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

TEST(ClientIdentityTest, ThePeersGroupsAreThoseItConnectedWith) {
  if (::geteuid() != 0)
    GTEST_SKIP() << "needs root to act as another account";
  quorbel::testing::TempFolder folder;
  for (auto p = folder.path(); p != p.root_path(); p = p.parent_path())
    ::chmod(p.c_str(), 0755);
  const std::string path = (folder.path() / "socket").string();
  UniqueFd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  ASSERT_EQ(::bind(listener.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::chmod(path.c_str(), 0666), 0);
  ASSERT_EQ(::listen(listener.get(), 1), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const gid_t supplementary[] = {4242, 4343};
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (::setgroups(2, supplementary) != 0 || ::setgid(5000) != 0 || ::setuid(65534) != 0 ||
        ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
      ::_exit(10);
    char byte;
    (void)!::read(fd, &byte, 1);  // until the test is done
    ::_exit(0);
  }
  UniqueFd connection(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
  ASSERT_TRUE(connection);
  auto peer = identify_peer(connection.get());
  ASSERT_TRUE(peer) << peer.error().text();
  EXPECT_EQ(peer->identity.uid, 65534u);
  EXPECT_EQ(peer->groups, (std::vector<std::uint32_t>{5000, 4242, 4343}));
  for (const std::uint32_t group : {5000u, 4242u, 4343u})
    EXPECT_TRUE(carries_group(*peer, group)) << group;
  EXPECT_FALSE(carries_group(*peer, 0));
  EXPECT_FALSE(carries_group(*peer, 65534));
  connection = UniqueFd();
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST(ClientIdentityTest, GroupsAreLookedUpByName) {
  auto root = group_id("root");
  ASSERT_TRUE(root) << root.error().text();
  EXPECT_EQ(*root, std::optional<std::uint32_t>(0));
  auto missing = group_id("quorbel-no-such-group");
  ASSERT_TRUE(missing) << missing.error().text();
  EXPECT_EQ(*missing, std::nullopt);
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
