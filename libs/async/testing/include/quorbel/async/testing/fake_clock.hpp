// Test builds only: virtual time for the code that reads a Clock.
#pragma once

#include <cstddef>
#include <memory>

#include "quorbel/async/clock.hpp"

namespace quorbel::async {

// Virtual time: both clocks stand still until advanced; sleepers wake when
// the monotonic clock reaches their deadline.
class FakeClock final : public Clock {
 public:
  FakeClock();
  ~FakeClock() override;
  std::chrono::steady_clock::time_point monotonic_now() const override;
  std::chrono::system_clock::time_point wall_now() const override;
  asio::awaitable<void> sleep_for(std::chrono::nanoseconds duration) const override;

  // Moves both clocks forward and wakes the sleepers that are due.
  void advance(std::chrono::nanoseconds duration);
  // Moves the wall clock alone, forward or back.
  void shift_wall(std::chrono::nanoseconds offset);
  std::size_t sleepers() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace quorbel::async
