#include "quorbel/service/gpsd_location.hpp"

#include <gps.h>
#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include "quorbel/base/strict_json.hpp"

namespace quorbel::service {

namespace {

constexpr std::int64_t kUnixEpochIn100ns = 116444736000000000;
constexpr auto kReconnectWait = std::chrono::seconds(5);
constexpr std::size_t kMaxReportLine = 65536;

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

// One report line into `data`, as libgps's own reader does it. Its JSON
// reader can loop for ever on a line that is not JSON, so only lines that
// the strict reader accepts reach it; the others are skipped.
bool unpack_report(std::string line, gps_data_t& data) {
  if (!base::parse_strict_json(line))
    return false;
  data.set &= ~PACKET_SET;
  if (gps_unpack(line.data(), &data) != 0)
    return false;
  data.set |= PACKET_SET;
  return true;
}

}  // namespace

std::optional<LocationReading> read_gpsd_report(std::string_view line) {
  gps_data_t data{};
  if (!unpack_report(std::string(line), data))
    return std::nullopt;
  return reading_of(data);
}

namespace {

// What the geolocator shares with its reader thread, which may outlive it by
// one wait for gpsd.
struct GpsdShared {
  GpsdOptions options;
  std::mutex mutex;
  // Held while handlers run, so that none runs after a removal returns.
  std::mutex calling;
  std::condition_variable wake;
  bool stopping = false;
  std::map<std::uint64_t, PositionHandler> handlers;
  std::uint64_t next_token = 0;

  bool stopped() {
    const std::lock_guard hold(mutex);
    return stopping;
  }

  void deliver(const LocationReading& reading) {
    const std::lock_guard hold_calls(calling);
    std::map<std::uint64_t, PositionHandler> current;
    {
      const std::lock_guard hold(mutex);
      current = handlers;
    }
    for (auto& [token, handler] : current)
      handler(reading);
  }

  // Streams reports while gpsd answers; waits and reconnects when it does not.
  void run() {
    while (!stopped()) {
      gps_data_t data{};
      if (gps_open(options.host.c_str(), options.port.c_str(), &data) == 0) {
        gps_stream(&data, WATCH_ENABLE | WATCH_JSON, nullptr);
        std::string pending;
        while (!stopped()) {
          if (!gps_waiting(&data, 250000))
            continue;
          char chunk[4096];
          const ssize_t count = ::recv(data.gps_fd, chunk, sizeof chunk, 0);
          if (count < 0 && errno == EINTR)
            continue;
          if (count <= 0)
            break;
          pending.append(chunk, static_cast<std::size_t>(count));
          std::size_t start = 0;
          for (std::size_t end; (end = pending.find('\n', start)) != std::string::npos;
               start = end + 1) {
            if (unpack_report(pending.substr(start, end + 1 - start), data))
              if (auto reading = reading_of(data))
                deliver(*reading);
          }
          pending.erase(0, start);
          // A line longer than any report: not gpsd speaking.
          if (pending.size() > kMaxReportLine)
            break;
        }
        gps_stream(&data, WATCH_DISABLE, nullptr);
        gps_close(&data);
      }
      std::unique_lock hold(mutex);
      wake.wait_for(hold, kReconnectWait, [this] { return stopping; });
    }
  }
};

class GpsdGeolocator final : public Geolocator {
 public:
  explicit GpsdGeolocator(GpsdOptions options) : shared_(std::make_shared<GpsdShared>()) {
    shared_->options = std::move(options);
    std::thread([shared = shared_] { shared->run(); }).detach();
  }
  // Never waits for gpsd: the reader thread ends by itself within a quarter
  // of a second, and no handler runs once this returns.
  ~GpsdGeolocator() override {
    const std::lock_guard hold_calls(shared_->calling);
    const std::lock_guard hold(shared_->mutex);
    shared_->stopping = true;
    shared_->handlers.clear();
    shared_->wake.notify_all();
  }

  LocationResult<void> set_desired_accuracy_high() override { return {}; }
  LocationResult<void> set_report_interval(std::chrono::milliseconds) override { return {}; }
  LocationResult<void> set_movement_threshold(double) override { return {}; }
  LocationResult<std::uint64_t> add_position_changed(PositionHandler handler) override {
    const std::lock_guard hold(shared_->mutex);
    shared_->handlers[++shared_->next_token] = std::move(handler);
    return shared_->next_token;
  }
  void remove_position_changed(std::uint64_t token) override {
    const std::lock_guard hold_calls(shared_->calling);
    const std::lock_guard hold(shared_->mutex);
    shared_->handlers.erase(token);
  }

 private:
  std::shared_ptr<GpsdShared> shared_;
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
