#include "quorbel/service/gpsd_location.hpp"

#include <gps.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <expected>
#include <map>
#include <mutex>
#include <thread>

#include "quorbel/base/strict_json.hpp"
#include "quorbel/platform/socket_owner.hpp"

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

std::optional<uid_t> account_uid(const char* name) {
  passwd entry{}, *found = nullptr;
  std::vector<char> buffer(16384);
  if (::getpwnam_r(name, &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr)
    return std::nullopt;
  return found->pw_uid;
}

std::string account_name(uid_t uid) {
  passwd entry{}, *found = nullptr;
  std::vector<char> buffer(16384);
  if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr)
    return "uid " + std::to_string(uid);
  return std::string(found->pw_name) + " (uid " + std::to_string(uid) + ")";
}

bool peer_is_loopback(int fd) {
  sockaddr_storage peer{};
  socklen_t length = sizeof peer;
  if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) != 0)
    return true;
  if (peer.ss_family == AF_INET)
    return (ntohl(reinterpret_cast<const sockaddr_in&>(peer).sin_addr.s_addr) >> 24) == 127;
  if (peer.ss_family == AF_INET6) {
    const in6_addr& address = reinterpret_cast<const sockaddr_in6&>(peer).sin6_addr;
    return IN6_IS_ADDR_LOOPBACK(&address) ||
           (IN6_IS_ADDR_V4MAPPED(&address) && address.s6_addr[12] == 127);
  }
  return true;
}

std::string address_of(const GpsdOptions& options) {
  if (options.host.find(':') != std::string::npos)
    return "[" + options.host + "]:" + options.port;
  return options.host + ":" + options.port;
}

std::string unreachable_text(const GpsdOptions& options) {
  return "The service location is not available: gpsd does not answer at " + address_of(options) +
         " (access status 0).";
}

// Connects to gpsd and keeps the connection only when its listener is
// trusted; otherwise the reason.
std::expected<void, std::string> open_trusted(const GpsdOptions& options, gps_data_t& data) {
  // "localhost" is the loopback, whatever the hosts file says of it: a gpsd
  // listening on either address is reached.
  std::vector<std::string> hosts = {options.host};
  if (options.host == "localhost")
    hosts = {"127.0.0.1", "::1"};
  const bool opened = std::ranges::any_of(hosts, [&](const std::string& host) {
    return gps_open(host.c_str(), options.port.c_str(), &data) == 0;
  });
  if (!opened)
    return std::unexpected(unreachable_text(options));
  if (auto refused = untrusted_listener(data.gps_fd, options)) {
    gps_close(&data);
    return std::unexpected(*refused);
  }
  return {};
}

}  // namespace

GpsdOptions gpsd_address(std::string_view text, GpsdOptions defaults) {
  GpsdOptions options = std::move(defaults);
  if (text.starts_with('[')) {
    const auto close = text.find(']');
    if (close != std::string_view::npos) {
      options.host = std::string(text.substr(1, close - 1));
      if (close + 1 < text.size() && text[close + 1] == ':')
        options.port = std::string(text.substr(close + 2));
      return options;
    }
  }
  const auto colon = text.find(':');
  if (colon == std::string_view::npos || text.find(':', colon + 1) != std::string_view::npos) {
    options.host = std::string(text);
    return options;
  }
  options.host = std::string(text.substr(0, colon));
  options.port = std::string(text.substr(colon + 1));
  return options;
}

std::optional<std::string> untrusted_listener(int fd, const GpsdOptions& options) {
  const std::string prefix =
      "The service location is not available: the listener at " + address_of(options);
  auto owner = platform::tcp_peer_owner(fd);
  if (!owner)
    return prefix + " cannot be checked: " + owner.error() + " (access status 2).";
  if (!*owner) {
    // Not a socket of this machine: the gpsd of the host that was named.
    if (!peer_is_loopback(fd))
      return std::nullopt;
    return prefix + " is not in the kernel's socket tables (access status 2).";
  }
  const uid_t uid = **owner;
  if (uid == 0 || account_uid("gpsd") == uid ||
      std::find(options.also_trusted.begin(), options.also_trusted.end(), uid) !=
          options.also_trusted.end())
    return std::nullopt;
  return prefix + " belongs to the account " + account_name(uid) +
         ", not to root or gpsd, so its positions are not used (access status 2).";
}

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
  std::shared_ptr<GpsdLocation::Refusals> refusals;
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

  // A listener refused since the last one logged is logged once; gpsd going
  // away is not (the start said so when it mattered).
  void note(const std::expected<void, std::string>& opened) {
    const std::lock_guard hold(refusals->mutex);
    if (opened) {
      refusals->last.clear();
      return;
    }
    if (opened.error() == unreachable_text(options) || opened.error() == refusals->last)
      return;
    refusals->last = opened.error();
    if (options.report)
      options.report(EventKind::Warning, opened.error());
  }

  // Streams reports while gpsd answers; waits and reconnects when it does not.
  void run() {
    while (!stopped()) {
      gps_data_t data{};
      auto opened = open_trusted(options, data);
      note(opened);
      if (opened) {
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
  GpsdGeolocator(GpsdOptions options, std::shared_ptr<GpsdLocation::Refusals> refusals)
      : shared_(std::make_shared<GpsdShared>()) {
    shared_->options = std::move(options);
    shared_->refusals = std::move(refusals);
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

GpsdLocation::GpsdLocation(GpsdOptions options) : options_(std::move(options)) {}

LocationResult<AccessStatus> GpsdLocation::request_access() {
  gps_data_t data{};
  auto opened = open_trusted(options_, data);
  const std::lock_guard hold(refusals_->mutex);
  if (!opened) {
    reason_ = opened.error();
    // The start's warning says it; the reader does not say it again.
    refusals_->last = reason_;
    return reason_ == unreachable_text(options_) ? AccessStatus::Unspecified : AccessStatus::Denied;
  }
  gps_close(&data);
  reason_.clear();
  refusals_->last.clear();
  return AccessStatus::Allowed;
}

std::string GpsdLocation::access_warning(AccessStatus status) {
  const std::lock_guard hold(refusals_->mutex);
  return reason_.empty() ? LocationSource::access_warning(status) : reason_;
}

LocationResult<std::unique_ptr<Geolocator>> GpsdLocation::create_geolocator() {
  return std::make_unique<GpsdGeolocator>(options_, refusals_);
}

}  // namespace quorbel::service
