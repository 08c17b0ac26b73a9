// A location source driven by the test: its access answer, its failures and
// the readings it delivers.
#pragma once

#include <map>
#include <mutex>

#include "quorbel/service/geolocation.hpp"

namespace quorbel::service::testing {

// Hands out geolocators that keep their handlers in this one source, so deliver() reaches a
// handler whichever geolocator it was added through. While create_error is set, creation fails and
// is not counted. A geolocator holds a plain pointer back to the source, which must outlive it.
class ScriptedLocation final : public LocationSource {
 public:
  AccessStatus access = AccessStatus::Allowed;
  std::optional<LocationError> create_error;

  LocationResult<AccessStatus> request_access() override { return access; }
  LocationResult<std::unique_ptr<Geolocator>> create_geolocator() override {
    if (create_error)
      return std::unexpected(*create_error);
    ++created_;
    return std::make_unique<Scripted>(this);
  }

  // Calls every registered handler with the reading.
  void deliver(const LocationReading& reading) {
    // Copied under the lock but called without it, so a handler may add or remove handlers without
    // locking mutex_ twice. One removed after the copy still gets this reading.
    std::map<std::uint64_t, PositionHandler> copy;
    {
      const std::lock_guard hold(mutex_);
      copy = handlers_;
    }
    for (auto& [token, handler] : copy)
      handler(reading);
  }
  std::size_t handlers() const {
    const std::lock_guard hold(mutex_);
    return handlers_.size();
  }
  int created() const { return created_; }

 private:
  // Has no destructor of its own, so a handler that is not removed stays registered after its
  // geolocator is gone, and handlers() still counts it.
  struct Scripted final : Geolocator {
    explicit Scripted(ScriptedLocation* owner) : owner(owner) {}
    LocationResult<void> set_desired_accuracy_high() override { return {}; }
    LocationResult<void> set_report_interval(std::chrono::milliseconds) override { return {}; }
    LocationResult<void> set_movement_threshold(double) override { return {}; }
    LocationResult<std::uint64_t> add_position_changed(PositionHandler handler) override {
      const std::lock_guard hold(owner->mutex_);
      // Counted up before use, so the first token is 1. The counter belongs to the source, which
      // keeps tokens of different geolocators apart.
      owner->handlers_[++owner->next_token_] = std::move(handler);
      return owner->next_token_;
    }
    void remove_position_changed(std::uint64_t token) override {
      const std::lock_guard hold(owner->mutex_);
      owner->handlers_.erase(token);
    }
    ScriptedLocation* owner;
  };

  mutable std::mutex mutex_;
  std::map<std::uint64_t, PositionHandler> handlers_;
  std::uint64_t next_token_ = 0;
  std::atomic<int> created_{0};
};

}  // namespace quorbel::service::testing
