/*
 * Watches the system's position service and keeps the newest usable reading. start_position_watch
 * asks for access, configures a geolocator and registers a handler; the handler turns each reading
 * into a Fix with fix_of_reading and stores it with a monotonic time in a slot guarded by a mutex.
 * latest copies the sample out of that slot, and destroying the PositionWatch unregisters the
 * handler.
 */
#include "quorbel/service/geolocation.hpp"

#include <cmath>
#include <cstdio>

namespace quorbel::service {

// Trailing white space is cut so that the code follows on the same line: "Access denied.\r\n" with
// 0x80070005 gives "Access denied. (0x80070005)". A blank message leaves the code alone.
std::string LocationError::text() const {
  char code_text[16];
  std::snprintf(code_text, sizeof code_text, "0x%08X", static_cast<unsigned>(code));
  std::string trimmed = message;
  while (!trimmed.empty() &&
         std::string_view("\t\n\v\f\r ").find(trimmed.back()) != std::string_view::npos)
    trimmed.pop_back();
  if (trimmed.empty())
    return code_text;
  return trimmed + " (" + code_text + ")";
}

PositionWatch::~PositionWatch() {
  if (geolocator_)
    geolocator_->remove_position_changed(token_);
}

// Empty until the first usable reading has arrived. The copy is made under the mutex because the
// handler may be writing at the same time.
std::optional<Sample> PositionWatch::latest() const {
  const std::lock_guard hold(slot_->mutex);
  return slot_->sample;
}

// A failed read, an absent value and a NaN or infinity all count as "not known".
std::optional<double> optional_double(const LocationResult<std::optional<double>>& value) {
  if (!value || !*value || !std::isfinite(**value))
    return std::nullopt;
  return **value;
}

namespace {

// The value when its nearest whole number (halves away from zero) lies in
// [low, high].
std::optional<double> in_range(std::optional<double> value, double low, double high) {
  if (!value || !std::isfinite(*value))
    return std::nullopt;
  // Rounding serves the test only; the value is returned as it came. With a low of 0, -0.4 passes
  // and stays -0.4, while -0.5 rounds to -1 and is dropped.
  const double nearest = std::round(*value);
  if (nearest < low || nearest > high)
    return std::nullopt;
  return value;
}

constexpr double kIntMax = 2147483647.0;

}  // namespace

// Without a source, a point, a timestamp or coordinates in range there is no fix at all, and a
// Default source is turned down too. The other fields are left empty one by one when they are
// missing or out of range.
std::optional<Fix> fix_of_reading(const LocationReading& reading) {
  if (!reading.source || *reading.source == PositionSource::Default || !reading.point)
    return std::nullopt;
  const auto altitude_accuracy = optional_double(reading.altitude_accuracy);
  const auto heading = optional_double(reading.heading);
  const auto speed = optional_double(reading.speed);
  std::optional<double> accuracy;
  if (reading.accuracy)
    accuracy = *reading.accuracy;
  if (!reading.timestamp)
    return std::nullopt;
  std::optional<double> pdop;
  std::optional<double> hdop;
  if (reading.satellite) {
    pdop = optional_double(reading.satellite->position_dilution);
    hdop = optional_double(reading.satellite->horizontal_dilution);
  }
  const GeoPoint& point = *reading.point;
  if (!std::isfinite(point.latitude) || !std::isfinite(point.longitude) ||
      std::fabs(point.latitude) > 90.0 || std::fabs(point.longitude) > 180.0)
    return std::nullopt;
  Fix fix;
  // Windows counts 100-nanosecond steps from 1601. Dividing by 10000 gives milliseconds and the
  // subtraction moves the start to 1970, so 116444736000000000 becomes 0.
  fix.at_unix_millis = *reading.timestamp / 10000 - 11644473600000;
  fix.latitude = point.latitude;
  fix.longitude = point.longitude;
  // An altitude is kept only when the reading also states how accurate it is.
  if (altitude_accuracy)
    fix.altitude_m = in_range(point.altitude, -32768, 32767);
  if (heading) {
    // fmod keeps the sign, so a negative heading needs a full turn added: -90 becomes 270, and 450
    // becomes 90.
    double angle = std::fmod(*heading, 360.0);
    if (angle < 0)
      angle += 360.0;
    fix.angle_deg = in_range(angle, 0, 360);
  }
  // From metres per second to kilometres per hour: 10 becomes 36.
  if (speed)
    fix.speed_kmh = in_range(*speed * 3.6, 0, kIntMax);
  fix.position_accuracy_m = in_range(accuracy, 0, kIntMax);
  // Both dilutions are stored in tenths, so 1.2 becomes 12.
  if (pdop)
    fix.pdop = in_range(*pdop * 10.0, 0, kIntMax);
  if (hdop)
    fix.hdop = in_range(*hdop * 10.0, 0, kIntMax);
  return fix;
}

std::string LocationSource::access_warning(AccessStatus status) {
  return "Windows does not allow the service location (access status " +
         std::to_string(static_cast<int>(status)) + ").";
}

LocationResult<PositionWatch> start_position_watch(LocationSource& source,
                                                   const EventReporter& report,
                                                   MonotonicNow monotonic_now) {
  // Shared with the handler, so the slot stays valid for a call still running while the watch is
  // destroyed.
  auto slot = std::make_shared<SampleSlot>();
  auto access = source.request_access();
  if (!access)
    return std::unexpected(access.error());
  // Missing permission is only reported; the watch is set up all the same.
  if (*access != AccessStatus::Allowed)
    report(EventKind::Warning, source.access_warning(*access));
  auto geolocator = source.create_geolocator();
  if (!geolocator)
    return std::unexpected(geolocator.error());
  if (auto set = (*geolocator)->set_desired_accuracy_high(); !set)
    return std::unexpected(set.error());
  if (auto set = (*geolocator)->set_report_interval(std::chrono::milliseconds(1000)); !set)
    return std::unexpected(set.error());
  if (auto set = (*geolocator)->set_movement_threshold(0.0); !set)
    return std::unexpected(set.error());
  auto token = (*geolocator)
                   ->add_position_changed([slot, monotonic_now = std::move(monotonic_now)](
                                              const LocationReading& reading) {
                     // An unusable reading leaves the previous sample in place. Its age shows in
                     // the monotonic time stored with it.
                     auto fix = fix_of_reading(reading);
                     if (!fix)
                       return;
                     Sample sample{*fix, monotonic_now()};
                     const std::lock_guard hold(slot->mutex);
                     slot->sample = sample;
                   });
  if (!token)
    return std::unexpected(token.error());
  // The token goes along because the destructor needs it to unregister the handler.
  return PositionWatch(std::move(slot), std::move(*geolocator), *token);
}

}  // namespace quorbel::service
