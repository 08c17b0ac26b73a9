#include "quorbel/service/gpsd_location.hpp"

#include <gps.h>

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

namespace quorbel::service {

namespace {

constexpr std::int64_t kUnixEpochIn100ns = 116444736000000000;
constexpr auto kReconnectWait = std::chrono::seconds(5);

std::optional<double> finite(double value) {
  return std::isfinite(value) ? std::optional<double>(value) : std::nullopt;
}

// One gpsd report of a 2D or 3D fix as a platform reading.
std::optional<LocationReading> reading_of(const gps_data_t& data) {
  if (!(data.set & LATLON_SET) || data.fix.mode < MODE_2D)
    return std::nullopt;
  LocationReading reading;
  reading.source = PositionSource::Satellite;
  const double altitude = data.fix.mode >= MODE_3D ? data.fix.altMSL : NAN;
  reading.point = GeoPoint{data.fix.latitude, data.fix.longitude, altitude};
  if (const auto eph = finite(data.fix.eph))
    reading.accuracy = *eph;
  else
    reading.accuracy = std::unexpected(LocationError{0x80004005, "no horizontal error"});
  reading.altitude_accuracy = data.fix.mode >= MODE_3D ? finite(data.fix.epv) : std::nullopt;
  reading.heading = finite(data.fix.track);
  reading.speed = finite(data.fix.speed);
  if (data.fix.time.tv_sec == 0 && data.fix.time.tv_nsec == 0)
    reading.timestamp = std::unexpected(LocationError{0x80004005, "no time"});
  else
    reading.timestamp = kUnixEpochIn100ns +
                        static_cast<std::int64_t>(data.fix.time.tv_sec) * 10000000 +
                        data.fix.time.tv_nsec / 100;
  reading.satellite = SatelliteData{finite(data.dop.pdop), finite(data.dop.hdop)};
  return reading;
}

class GpsdGeolocator final : public Geolocator {
 public:
  explicit GpsdGeolocator(GpsdOptions options)
      : options_(std::move(options)), thread_([this] { run(); }) {}
  ~GpsdGeolocator() override {
    {
      const std::lock_guard hold(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    thread_.join();
  }

  LocationResult<void> set_desired_accuracy_high() override { return {}; }
  LocationResult<void> set_report_interval(std::chrono::milliseconds) override { return {}; }
  LocationResult<void> set_movement_threshold(double) override { return {}; }
  LocationResult<std::uint64_t> add_position_changed(PositionHandler handler) override {
    const std::lock_guard hold(mutex_);
    handlers_[++next_token_] = std::move(handler);
    return next_token_;
  }
  void remove_position_changed(std::uint64_t token) override {
    // Taken while the handlers run, so none runs after this returns.
    const std::lock_guard calling(calling_);
    const std::lock_guard hold(mutex_);
    handlers_.erase(token);
  }

 private:
  bool stopping() {
    const std::lock_guard hold(mutex_);
    return stopping_;
  }

  void deliver(const LocationReading& reading) {
    const std::lock_guard calling(calling_);
    std::map<std::uint64_t, PositionHandler> handlers;
    {
      const std::lock_guard hold(mutex_);
      handlers = handlers_;
    }
    for (auto& [token, handler] : handlers)
      handler(reading);
  }

  // Streams reports while gpsd answers; waits and reconnects when it does not.
  void run() {
    while (!stopping()) {
      gps_data_t data{};
      if (gps_open(options_.host.c_str(), options_.port.c_str(), &data) == 0) {
        gps_stream(&data, WATCH_ENABLE | WATCH_JSON, nullptr);
        while (!stopping()) {
          if (!gps_waiting(&data, 250000))
            continue;
          if (gps_read(&data, nullptr, 0) < 0)
            break;
          if (auto reading = reading_of(data))
            deliver(*reading);
        }
        gps_stream(&data, WATCH_DISABLE, nullptr);
        gps_close(&data);
      }
      std::unique_lock hold(mutex_);
      wake_.wait_for(hold, kReconnectWait, [this] { return stopping_; });
    }
  }

  GpsdOptions options_;
  std::mutex mutex_;
  std::mutex calling_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::map<std::uint64_t, PositionHandler> handlers_;
  std::uint64_t next_token_ = 0;
  std::thread thread_;
};

}  // namespace

LocationResult<AccessStatus> GpsdLocation::request_access() {
  gps_data_t data{};
  if (gps_open(options_.host.c_str(), options_.port.c_str(), &data) != 0)
    return AccessStatus::Unspecified;
  gps_close(&data);
  return AccessStatus::Allowed;
}

LocationResult<std::unique_ptr<Geolocator>> GpsdLocation::create_geolocator() {
  return std::make_unique<GpsdGeolocator>(options_);
}

}  // namespace quorbel::service
