// The wall clock in Unix units.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>

namespace quorbel::service {

// Milliseconds since 1970-01-01 00:00:00 UTC; negative before it.
std::int64_t unix_now_millis();
// Nanoseconds since 1970-01-01 00:00:00 UTC (machine key names).
std::int64_t unix_now_nanos();

// The conversions, for a reading of the system clock.
std::int64_t unix_millis_of(const std::timespec& time);
std::int64_t unix_nanos_of(const std::timespec& time);

// A clock giving Unix nanoseconds; tests inject their own.
using UnixClock = std::function<std::int64_t()>;

}  // namespace quorbel::service
