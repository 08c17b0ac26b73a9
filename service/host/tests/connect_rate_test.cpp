/*
 * Drives ConnectRate with made-up times, so that refilling is checked to the millisecond without
 * sleeping; accounts in the constructor's second argument are exempt.
 */
#include "connect_rate.hpp"

#include <gtest/gtest.h>

namespace quorbel::service {
namespace {

using namespace std::chrono_literals;

TEST(ConnectRateTest, AnAccountConnectsItsBurstAtOnceThenAtItsRate) {
  ConnectRate rate(RateRules{.burst = 4, .per_second = 10}, {0});
  const auto t0 = ConnectRate::Clock::time_point{} + 1h;
  for (int i = 0; i < 4; ++i)
    EXPECT_TRUE(rate.allow(7, t0)) << i;
  EXPECT_FALSE(rate.allow(7, t0));
  // 99 ms at 10 a second refill 0.99 of a connection, and only a whole one counts.
  EXPECT_FALSE(rate.allow(7, t0 + 99ms));
  // One connection every 100 ms.
  EXPECT_TRUE(rate.allow(7, t0 + 100ms));
  EXPECT_FALSE(rate.allow(7, t0 + 150ms));
  EXPECT_TRUE(rate.allow(7, t0 + 200ms));
  // Another account has its own bucket; root has none.
  EXPECT_TRUE(rate.allow(8, t0 + 200ms));
  for (int i = 0; i < 1000; ++i)
    ASSERT_TRUE(rate.allow(0, t0));
  // A long pause fills the bucket, no further.
  for (int i = 0; i < 4; ++i)
    EXPECT_TRUE(rate.allow(7, t0 + 1h)) << i;
  // An hour would refill 36000 connections, but the bucket stops at its burst of 4.
  EXPECT_FALSE(rate.allow(7, t0 + 1h));
}

TEST(ConnectRateTest, ManyAccountsDoNotMakeItForgetOneThatIsOverItsRate) {
  ConnectRate rate(RateRules{.burst = 2, .per_second = 1}, {0});
  const auto t0 = ConnectRate::Clock::time_point{} + 1h;
  EXPECT_TRUE(rate.allow(7, t0));
  EXPECT_TRUE(rate.allow(7, t0));
  for (std::uint32_t account = 1000; account < 2000; ++account)
    EXPECT_TRUE(rate.allow(account, t0 + 10ms));
  // Only 0.02 has been refilled by now, so 7 would pass only if the 1000 newcomers had displaced
  // its bucket.
  EXPECT_FALSE(rate.allow(7, t0 + 20ms));
}

}  // namespace
}  // namespace quorbel::service
