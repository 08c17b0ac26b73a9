// How often each account may connect to the pipe: a bucket of `burst`
// connections per account, refilled at `per_second`; a connection that
// finds its account's bucket empty is refused before anything else is done
// with it. Privileged accounts (root and the service's own) are not counted.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <vector>

namespace quorbel::service {

struct RateRules {
  double burst = 64;
  double per_second = 20;
};

class ConnectRate {
 public:
  using Clock = std::chrono::steady_clock;

  ConnectRate(RateRules rules, std::vector<std::uint32_t> privileged)
      : rules_(rules), privileged_(std::move(privileged)) {}

  // True when a connection of `account` may go on at `now`; it is counted.
  bool allow(std::uint32_t account, Clock::time_point now);

 private:
  struct Bucket {
    double left = 0;
    Clock::time_point at{};
  };
  void forget_full_buckets(Clock::time_point now);

  RateRules rules_;
  std::vector<std::uint32_t> privileged_;
  std::unordered_map<std::uint32_t, Bucket> buckets_;
};

}  // namespace quorbel::service
