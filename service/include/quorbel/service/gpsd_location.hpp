// The real location source on Linux: a GNSS receiver served by gpsd. Access
// is "allowed" when gpsd answers; the geolocator's thread streams gpsd's
// reports and reconnects when gpsd goes away.
#pragma once

#include <sys/types.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quorbel/service/geolocation.hpp"

namespace quorbel::service {

struct GpsdOptions {
  std::string host = "localhost";
  std::string port = "2947";
  // Accounts trusted to serve positions besides root and the gpsd account
  // (tests: their own stand-ins).
  std::vector<uid_t> also_trusted{};
  // Where a refusal of the listener found after the start is logged, once.
  EventReporter report{};
};

// The gpsd address of a setting "host", "host:port", "[v6 address]" or
// "[v6 address]:port" (a bare v6 address is a host); the parts not given
// keep their defaults.
GpsdOptions gpsd_address(std::string_view text, GpsdOptions defaults = {});

// Why the gpsd at the other end of `fd` is not trusted, or none: positions
// come only from a listener of root or of the gpsd account (any account may
// listen on gpsd's port when gpsd does not), as the kernel's socket tables
// name its owner; a remote host's gpsd is the one configured.
std::optional<std::string> untrusted_listener(int fd, const GpsdOptions& options);

// One report line of gpsd (JSON) as libgps reads it into fresh data: the
// reading of a 2D or 3D fix, or none.
std::optional<LocationReading> read_gpsd_report(std::string_view line);

class GpsdLocation final : public LocationSource {
 public:
  explicit GpsdLocation(GpsdOptions options = {});
  LocationResult<AccessStatus> request_access() override;
  // What the last access request found: gpsd absent, or its listener not
  // trusted.
  std::string access_warning(AccessStatus status) override;
  LocationResult<std::unique_ptr<Geolocator>> create_geolocator() override;

  // The refusal last logged (by the start's warning or the reader), so that
  // one refusal is logged once.
  struct Refusals {
    std::mutex mutex;
    std::string last;
  };

 private:
  GpsdOptions options_;
  std::shared_ptr<Refusals> refusals_ = std::make_shared<Refusals>();
  std::string reason_;
};

}  // namespace quorbel::service
