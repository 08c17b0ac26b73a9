// The reporting loop: one reporting run per published enrollment, each with
// its positions branch (queue load, keeper, uploader) and its health branch;
// the keep rule and the failure memory shared by the activities.
#pragma once

#include <asio/awaitable.hpp>
#include <asio/thread_pool.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "quorbel/async/clock.hpp"
#include "quorbel/service/device_api.hpp"
#include "quorbel/service/event.hpp"
#include "quorbel/service/geolocation.hpp"
#include "quorbel/service/health.hpp"
#include "quorbel/service/position_queue.hpp"
#include "quorbel/service/vault.hpp"

namespace quorbel::service {

inline constexpr double kMinimumDistance = 3.0;
inline constexpr double kEarthDiameter = 12742000.0;

// Haversine distance in metres between two fixes.
double distance_m(const Fix& kept, const Fix& candidate);

// Whether the keeper keeps `candidate`, given the last kept sample and when
// it was kept.
bool should_keep(const std::optional<Sample>& kept, std::chrono::steady_clock::time_point kept_at,
                 const Sample& candidate, std::chrono::steady_clock::time_point now,
                 std::chrono::nanoseconds keep_interval = std::chrono::seconds(60));

// The last failure text logged for one activity.
struct FailureMemory {
  std::optional<std::string> last;
};

// Logs "Cannot {what}: {failure}" when the failure differs from the last one
// logged; a success (none) clears the memory.
void report_failure_once(FailureMemory& memory, std::string_view what,
                         const std::optional<std::string>& failure, const EventReporter& report);

// What the loop works with; tests replace the clock, the sources and the
// periods.
struct ReportingOptions {
  std::shared_ptr<const async::Clock> clock = async::system_clock();
  // The clock of the requests' signatures and delegations (the backend
  // judges them against its own time).
  std::shared_ptr<const async::Clock> signing_clock = async::system_clock();
  EventReporter report = report_event;
  std::function<std::int64_t()> unix_now_millis;  // default: the system clock
  std::shared_ptr<LocationSource> location;
  // Blocking; default: read_health with the machine's sources.
  std::function<HealthReport()> read_health;
  QueueFileOptions queue;
  std::chrono::nanoseconds health_period = std::chrono::seconds(300);
  std::chrono::nanoseconds keeper_tick = std::chrono::seconds(10);
  std::chrono::nanoseconds keep_interval = std::chrono::seconds(60);
  std::chrono::nanoseconds watch_retry = std::chrono::seconds(300);
};

// Runs until it is dropped.
asio::awaitable<void> run_reporting(std::shared_ptr<Vault> vault, asio::thread_pool& blocking,
                                    ReportingOptions options);

}  // namespace quorbel::service
