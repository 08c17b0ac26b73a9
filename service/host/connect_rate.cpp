/*
 * Buckets refill without a timer: allow first credits the time since the bucket was last topped
 * up, then takes one connection from it.
 */
#include "connect_rate.hpp"

#include <algorithm>

namespace quorbel::service {

namespace {

// Accounts kept before full buckets are forgotten (a full bucket is the
// same as none).
constexpr std::size_t kKeptAccounts = 256;

}  // namespace

bool ConnectRate::allow(std::uint32_t account, Clock::time_point now) {
  if (std::ranges::find(privileged_, account) != privileged_.end())
    return true;
  // Partly used buckets are kept, so the map can still grow beyond this size.
  if (buckets_.size() >= kKeptAccounts)
    forget_full_buckets(now);
  auto [found, added] = buckets_.try_emplace(account, Bucket{rules_.burst, now});
  Bucket& bucket = found->second;
  if (!added && now > bucket.at) {
    const double seconds = std::chrono::duration<double>(now - bucket.at).count();
    // With 0.5 left, 0.1 s at 20 per second gives 2.5, never more than burst.
    bucket.left = std::min(rules_.burst, bucket.left + seconds * rules_.per_second);
    bucket.at = now;
  }
  if (bucket.left < 1)
    return false;
  // Only an accepted connection is charged.
  bucket.left -= 1;
  return true;
}

void ConnectRate::forget_full_buckets(Clock::time_point now) {
  std::erase_if(buckets_, [&](const auto& entry) {
    const double seconds = std::chrono::duration<double>(now - entry.second.at).count();
    return entry.second.left + seconds * rules_.per_second >= rules_.burst;
  });
}

}  // namespace quorbel::service
