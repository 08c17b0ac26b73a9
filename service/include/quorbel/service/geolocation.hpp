// The position source: the platform's location readings behind one narrow
// interface (access request, a geolocator with its settings, position
// events), the check that turns a reading into a Fix, and the watch that
// keeps the latest accepted reading for the keeper.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "quorbel/service/event.hpp"
#include "quorbel/service/position_queue.hpp"

namespace quorbel::service {

// A failure of the location platform: a result code and its message.
struct LocationError {
  std::uint32_t code = 0x80004005;
  std::string message;
  // "{message} (0xXXXXXXXX)", or the code alone when the message is empty.
  std::string text() const;
};

template <typename T>
using LocationResult = std::expected<T, LocationError>;

enum class AccessStatus : int { Unspecified = 0, Allowed = 1, Denied = 2 };
enum class PositionSource : int {
  Cellular = 0,
  Satellite = 1,
  WiFi = 2,
  IPAddress = 3,
  Unknown = 4,
  Default = 5,
  Obfuscated = 6
};

struct GeoPoint {
  double latitude = 0;
  double longitude = 0;
  double altitude = 0;
};

struct SatelliteData {
  LocationResult<std::optional<double>> position_dilution;
  LocationResult<std::optional<double>> horizontal_dilution;
};

// One reading as the platform's getters give it; each may fail on its own.
struct LocationReading {
  LocationResult<PositionSource> source = PositionSource::Unknown;
  LocationResult<GeoPoint> point = GeoPoint{};
  LocationResult<double> accuracy = std::unexpected(LocationError{});
  LocationResult<std::optional<double>> altitude_accuracy = std::nullopt;
  LocationResult<std::optional<double>> heading = std::nullopt;
  LocationResult<std::optional<double>> speed = std::nullopt;
  // 100 ns units since 1601-01-01 UTC.
  LocationResult<std::int64_t> timestamp = std::unexpected(LocationError{});
  LocationResult<SatelliteData> satellite = std::unexpected(LocationError{});
};

using PositionHandler = std::function<void(const LocationReading&)>;

// A geolocator: its settings and its position events. Handlers run on
// threads of the source's choosing.
class Geolocator {
 public:
  virtual ~Geolocator() = default;
  virtual LocationResult<void> set_desired_accuracy_high() = 0;
  virtual LocationResult<void> set_report_interval(std::chrono::milliseconds interval) = 0;
  virtual LocationResult<void> set_movement_threshold(double metres) = 0;
  virtual LocationResult<std::uint64_t> add_position_changed(PositionHandler handler) = 0;
  // After it returns the handler is not called again.
  virtual void remove_position_changed(std::uint64_t token) = 0;
};

// The platform's location service.
class LocationSource {
 public:
  virtual ~LocationSource() = default;
  // Blocking.
  virtual LocationResult<AccessStatus> request_access() = 0;
  // The warning logged when the access request did not answer Allowed.
  virtual std::string access_warning(AccessStatus status);
  virtual LocationResult<std::unique_ptr<Geolocator>> create_geolocator() = 0;
};

// One accepted reading and when the handler stored it.
struct Sample {
  Fix fix;
  std::chrono::steady_clock::time_point received_at;
};

struct SampleSlot {
  std::mutex mutex;
  std::optional<Sample> sample;
};

// A running watch: dropping it removes the handler and releases the
// geolocator.
class PositionWatch {
 public:
  PositionWatch(std::shared_ptr<SampleSlot> slot, std::unique_ptr<Geolocator> geolocator,
                std::uint64_t token)
      : slot_(std::move(slot)), geolocator_(std::move(geolocator)), token_(token) {}
  PositionWatch(PositionWatch&&) = default;
  PositionWatch& operator=(PositionWatch&&) = default;
  ~PositionWatch();

  std::optional<Sample> latest() const;

 private:
  std::shared_ptr<SampleSlot> slot_;
  std::unique_ptr<Geolocator> geolocator_;
  std::uint64_t token_ = 0;
};

// The finite value of an optional-double getter, or none.
std::optional<double> optional_double(const LocationResult<std::optional<double>>& value);

// The Fix of an acceptable reading, or none for one to ignore.
std::optional<Fix> fix_of_reading(const LocationReading& reading);

using MonotonicNow = std::function<std::chrono::steady_clock::time_point()>;

// Blocking: asks for access (a refusal is only the warning), creates the
// geolocator with its settings and registers the handler.
LocationResult<PositionWatch> start_position_watch(LocationSource& source,
                                                   const EventReporter& report,
                                                   MonotonicNow monotonic_now);

}  // namespace quorbel::service
