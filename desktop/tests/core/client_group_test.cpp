/*
 * Drops the client group and reads back the real, effective and saved group ids, which must be
 * equal so that no other group is left to switch back to.
 */
#include "quorbel/desktop/client_group.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

namespace quorbel::desktop {
namespace {

TEST(ClientGroup, DroppingTheGroupLeavesAllThreeGroupsReal) {
  ASSERT_TRUE(drop_group_for_good());
  gid_t r = 0, e = 0, s = 0;
  ASSERT_EQ(::getresgid(&r, &e, &s), 0);
  EXPECT_EQ(r, e);
  EXPECT_EQ(r, s);
}

}  // namespace
}  // namespace quorbel::desktop
