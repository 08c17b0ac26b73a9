// The real location source on Linux: a GNSS receiver served by gpsd. Access
// is "allowed" when gpsd answers; the geolocator's thread streams gpsd's
// reports and reconnects when gpsd goes away.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "quorbel/service/geolocation.hpp"

namespace quorbel::service {

struct GpsdOptions {
  std::string host = "localhost";
  std::string port = "2947";
};

// One report line of gpsd (JSON) as libgps reads it into fresh data: the
// reading of a 2D or 3D fix, or none.
std::optional<LocationReading> read_gpsd_report(std::string_view line);

class GpsdLocation final : public LocationSource {
 public:
  explicit GpsdLocation(GpsdOptions options = {}) : options_(std::move(options)) {}
  LocationResult<AccessStatus> request_access() override;
  LocationResult<std::unique_ptr<Geolocator>> create_geolocator() override;

 private:
  GpsdOptions options_;
};

}  // namespace quorbel::service
