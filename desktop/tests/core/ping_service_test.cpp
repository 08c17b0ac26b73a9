#include "quorbel/desktop/ping_service.hpp"

#include <gtest/gtest.h>

#include <sstream>

#include "quorbel/testing/temp_folder.hpp"

namespace quorbel::desktop {
namespace {

TEST(PingService, NoServiceFailsWithTheErrorText) {
  testing::TempFolder root;
  std::ostringstream out, err;
  EXPECT_EQ(ping_service(platform::Folders::under_root(root.path()), out, err), 1);
  EXPECT_EQ(out.str(), "");
  EXPECT_TRUE(err.str().starts_with("Ping failed: ")) << err.str();
}

}  // namespace
}  // namespace quorbel::desktop
