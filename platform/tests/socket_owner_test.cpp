/*
 * Checks how the account behind the other end of a TCP connection is found. The first test feeds a
 * fixed table and a hand-built address to the lookup and key functions; the second asks about a
 * live loopback connection.
 */
#include "quorbel/platform/socket_owner.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "quorbel/testing/foreign_listener.hpp"

namespace quorbel::platform {
namespace {

// Lines as /proc/net/tcp and tcp6 write them.
constexpr std::string_view kTable =
    "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout "
    "inode\n"
    "   0: 0100007F:0B83 00000000:0000 0A 00000000:00000000 00:00000000 00000000 65534        0 "
    "1 1 0 100 0 0 10 0\n"
    "   1: 0100007F:0B83 0100007F:D431 01 00000000:00000000 00:00000000 00000000 65534        0 "
    "2 1 0 20 4 30 10 -1\n"
    "   2: 0100007F:D431 0100007F:0B83 01 00000000:00000000 00:00000000 00000000     0        0 "
    "3 1 0 20 4 30 10 -1\n"
    "   3: broken line\n";

TEST(SocketOwner, TheTableEntryOfTheOtherEndNamesItsOwner) {
  // Entry 0 has the same local address but no remote one, so both ends must match to reach entry
  // 1.
  EXPECT_EQ(socket_table_owner(kTable, {"0100007F:0B83"}, {"0100007F:D431"}), 65534u);
  // Swapping the ends selects entry 2, the other side of the same connection, whose uid is 0.
  EXPECT_EQ(socket_table_owner(kTable, {"0100007F:D431"}, {"0100007F:0B83"}), 0u);
  EXPECT_EQ(socket_table_owner(kTable, {"0100007F:0B84"}, {"0100007F:D431"}), std::nullopt);
  EXPECT_EQ(socket_table_owner("", {"0100007F:0B83"}, {"0100007F:D431"}), std::nullopt);

  sockaddr_storage address{};
  auto& v4 = reinterpret_cast<sockaddr_in&>(address);
  v4.sin_family = AF_INET;
  // 2947 is 0x0B83, the port in the table above.
  v4.sin_port = htons(2947);
  ::inet_pton(AF_INET, "127.0.0.1", &v4.sin_addr);
  const auto keys = socket_table_keys(address);
  ASSERT_EQ(keys.size(), 2u);
  EXPECT_EQ(keys[0], "0100007F:0B83");
  // As a dual-stack listener's table lists it.
  EXPECT_EQ(keys[1], "0000000000000000FFFF00000100007F:0B83");
}

// A listener of another account on a loopback port: the kernel names it.
TEST(SocketOwner, AListenerOfAnotherAccountIsNamedByTheKernel) {
  quorbel::testing::ForeignListener listener;
  if (listener.port() == 0)
    GTEST_SKIP() << "a listener of the account nobody needs root";
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(listener.port());
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  // The lookup needs the connection still established, so the descriptor is closed only
  // afterwards.
  auto owner = tcp_peer_owner(fd);
  ::close(fd);
  // Two layers are checked: the lookup worked, and it found an owner.
  ASSERT_TRUE(owner) << owner.error();
  ASSERT_TRUE(owner->has_value());
  EXPECT_EQ(**owner, listener.uid());
}

}  // namespace
}  // namespace quorbel::platform
