#include "quorbel/desktop/tray.hpp"

#include <gtest/gtest.h>

namespace quorbel::desktop {
namespace {

TEST(Tray, NullBusFails) {
  EXPECT_FALSE(Tray::build(nullptr, std::nullopt, {}).has_value());
}

}  // namespace
}  // namespace quorbel::desktop

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
