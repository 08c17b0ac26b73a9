#include "quorbel/service/timestamp.hpp"

namespace quorbel::service {
namespace {

std::timespec now() {
  std::timespec time{};
  ::clock_gettime(CLOCK_REALTIME, &time);
  return time;
}

}  // namespace

// tv_nsec always lies in [0, 1e9), so both conversions round towards the past,
// also before 1970.
std::int64_t unix_millis_of(const std::timespec& time) {
  return static_cast<std::int64_t>(time.tv_sec) * 1000 + time.tv_nsec / 1000000;
}

std::int64_t unix_nanos_of(const std::timespec& time) {
  return static_cast<std::int64_t>(time.tv_sec) * 1000000000 + time.tv_nsec;
}

std::int64_t unix_now_millis() {
  return unix_millis_of(now());
}
std::int64_t unix_now_nanos() {
  return unix_nanos_of(now());
}

}  // namespace quorbel::service
