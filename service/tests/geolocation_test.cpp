/*
 * Checks how location readings become fixes and which fixes are kept, without a real location
 * platform. Readings built by reading_at go straight into fix_of_reading, or through a
 * ScriptedLocation into a position watch that holds the latest accepted one. The keep rule and the
 * failure report are called directly, with times and texts made up here, so no test waits for a
 * clock.
 */
#include "quorbel/service/geolocation.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "quorbel/service/reporting.hpp"
#include "scripted_location.hpp"

namespace quorbel::service {
namespace {

using namespace std::chrono_literals;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The baseline the tests alter one property at a time. It has an altitude but no altitude
// accuracy, so its fix carries no altitude until a test sets that accuracy.
LocationReading reading_at(double latitude, double longitude) {
  LocationReading reading;
  reading.source = PositionSource::Satellite;
  reading.point = GeoPoint{latitude, longitude, 120.0};
  // In 100-nanosecond units, this is the instant that converts to Unix millisecond 0. 10000 units
  // make a millisecond, so the table's 19999 units more give 1, the fraction being dropped.
  reading.timestamp = 116444736000000000;
  return reading;
}

TEST(FixOfReading, AcceptedAndIgnoredReadings) {
  // The limits themselves are accepted: latitude 90 and longitude -180 pass, 90.5 does not.
  EXPECT_TRUE(fix_of_reading(reading_at(90.0, -180.0)));
  EXPECT_FALSE(fix_of_reading(reading_at(90.5, 0)));
  EXPECT_FALSE(fix_of_reading(reading_at(0, kNaN)));
  auto by_hand = reading_at(1, 1);
  by_hand.source = PositionSource::Default;
  EXPECT_FALSE(fix_of_reading(by_hand));
  auto no_time = reading_at(1, 1);
  // A missing time drops the whole reading, whereas a missing optional value, such as hdop in the
  // table below, only leaves its own field empty.
  no_time.timestamp = std::unexpected(LocationError{});
  EXPECT_FALSE(fix_of_reading(no_time));
}

TEST(FixOfReading, TheConversionTable) {
  struct Case {
    std::function<void(LocationReading&)> set;
    std::function<void(const Fix&)> check;
  };
  // Headings wrap into one turn, so -90 becomes 270 and 720 becomes 0. Speed goes from metres per
  // second to km/h, 10 becoming 36; a negative or NaN speed is left out while the fix stays.
  const Case cases[] = {
      {[](auto& r) { r.heading = -90.0; }, [](const Fix& f) { EXPECT_EQ(f.angle_deg, 270.0); }},
      {[](auto& r) { r.heading = 720.0; }, [](const Fix& f) { EXPECT_EQ(f.angle_deg, 0.0); }},
      {[](auto&) {}, [](const Fix& f) { EXPECT_FALSE(f.angle_deg); }},
      {[](auto& r) { r.speed = 10.0; }, [](const Fix& f) { EXPECT_EQ(f.speed_kmh, 36.0); }},
      {[](auto& r) { r.speed = -2.0; }, [](const Fix& f) { EXPECT_FALSE(f.speed_kmh); }},
      {[](auto& r) { r.speed = kNaN; }, [](const Fix& f) { EXPECT_FALSE(f.speed_kmh); }},
      {[](auto&) {}, [](const Fix& f) { EXPECT_FALSE(f.altitude_m); }},
      {[](auto& r) { r.altitude_accuracy = 5.0; },
       [](const Fix& f) { EXPECT_EQ(f.altitude_m, 120.0); }},
      {[](auto& r) {
         // The accuracy is set here too, so that the height of 40000 is the only reason for the
         // altitude to be left out.
         r.altitude_accuracy = 5.0;
         r.point = GeoPoint{1, 1, 40000.0};
       },
       [](const Fix& f) { EXPECT_FALSE(f.altitude_m); }},
      {[](auto& r) {
         // The first value comes out ten times larger, 1.25 as 12.5; the error in the second
         // empties hdop alone.
         r.satellite = SatelliteData{1.25, std::unexpected(LocationError{})};
       },
       [](const Fix& f) {
         EXPECT_EQ(f.pdop, 12.5);
         EXPECT_FALSE(f.hdop);
       }},
      {[](auto& r) { r.accuracy = 4.5; },
       [](const Fix& f) { EXPECT_EQ(f.position_accuracy_m, 4.5); }},
      {[](auto& r) { r.timestamp = 116444736000019999; },
       [](const Fix& f) { EXPECT_EQ(f.at_unix_millis, 1); }},
      {[](auto&) {}, [](const Fix& f) { EXPECT_EQ(f.at_unix_millis, 0); }},
  };
  for (const Case& c : cases) {
    auto reading = reading_at(1, 1);
    c.set(reading);
    const auto fix = fix_of_reading(reading);
    // Stops the test before the check dereferences an empty fix.
    ASSERT_TRUE(fix);
    c.check(*fix);
  }
}

TEST(PositionWatch, DeniedAccessWarnsAndStillWatches) {
  auto source = std::make_shared<testing::ScriptedLocation>();
  source->access = AccessStatus::Denied;
  std::vector<std::string> events;
  auto watch = start_position_watch(
      *source, [&](EventKind, std::string_view text) { events.emplace_back(text); },
      [] { return std::chrono::steady_clock::time_point{} + 5s; });
  ASSERT_TRUE(watch) << watch.error().text();
  const std::vector<std::string> expected{
      "Windows does not allow the service location (access status 2)."};
  // Compared before anything is delivered: the refusal yields one warning, yet the watch has
  // started.
  EXPECT_EQ(events, expected);
  source->deliver(reading_at(10, 20));
  auto ignored = reading_at(30, 30);
  ignored.source = PositionSource::Default;
  // A reading that gives no fix must leave the latest one in place, so latitude 10 is still
  // expected, not 30.
  source->deliver(ignored);
  ASSERT_TRUE(watch->latest());
  EXPECT_EQ(watch->latest()->fix.latitude, 10);
  // Assigning an error destroys the watch, which must take its handler off the source; one left
  // behind could be called after the watch is gone.
  watch = std::unexpected(LocationError{});
  EXPECT_EQ(source->handlers(), 0u);
}

TEST(PositionWatch, AFailedStepIsThePlatformsText) {
  testing::ScriptedLocation source;
  source.create_error = LocationError{0x80070005, "Access is denied.\r\n"};
  auto watch = start_position_watch(
      source, [](EventKind, std::string_view) {},
      [] { return std::chrono::steady_clock::time_point{}; });
  ASSERT_FALSE(watch);
  // The line break ending the platform's message is trimmed before the code is added in hex; with
  // an empty message the code stands alone.
  EXPECT_EQ(watch.error().text(), "Access is denied. (0x80070005)");
  EXPECT_EQ((LocationError{0x80004005, ""}.text()), "0x80004005");
}

TEST(KeepRule, TheKeeperTable) {
  const auto t = std::chrono::steady_clock::time_point{} + 1000s;
  auto sample = [](double latitude, double accuracy, std::chrono::steady_clock::time_point at) {
    Sample s;
    s.fix.latitude = latitude;
    // An accuracy of 0 in the calls below means that the fix has none, not that it is exact.
    if (accuracy > 0)
      s.fix.position_accuracy_m = accuracy;
    s.received_at = at;
    return s;
  };
  const double per_metre = 1.0 / 111194.92664455873;  // degrees of latitude per metre
  // With nothing kept before, even a sample accurate to only 500 m is taken.
  EXPECT_TRUE(should_keep(std::nullopt, t, sample(0, 500, t), t));
  const Sample kept = sample(0, 0, t);
  EXPECT_NEAR(distance_m(kept.fix, sample(0.001, 0, t).fix), 111.19, 0.01);
  EXPECT_TRUE(should_keep(kept, t, sample(0.001, 20, t + 10s), t + 10s));
  // At an accuracy of 1 m the shortest move that counts lies between 2.9 and 3.1 m.
  EXPECT_FALSE(should_keep(kept, t, sample(2.9 * per_metre, 1, t + 10s), t + 10s));
  EXPECT_TRUE(should_keep(kept, t, sample(3.1 * per_metre, 1, t + 10s), t + 10s));
  // A 40 m move within a 50 m accuracy does not count as movement, so this sample has to wait for
  // the 60 seconds to pass.
  EXPECT_FALSE(should_keep(kept, t, sample(40 * per_metre, 50, t + 50s), t + 50s));
  EXPECT_TRUE(should_keep(kept, t, sample(40 * per_metre, 50, t + 50s), t + 60s));
  EXPECT_FALSE(should_keep(kept, t, sample(1 * per_metre, 0, t + 1s), t + 59s));
  // The minute runs to the current time, not to the sample's arrival: this one came after 1 second
  // and is kept at exactly 60.
  EXPECT_TRUE(should_keep(kept, t, sample(1 * per_metre, 0, t + 1s), t + 60s));
  // Nothing new arrived: never kept, however long.
  EXPECT_FALSE(should_keep(kept, t, sample(1, 0, t), t + 1h));
}

TEST(ReportFailureOnce, LogsEachNewText) {
  std::vector<std::string> events;
  const EventReporter report = [&](EventKind, std::string_view text) { events.emplace_back(text); };
  // Outlives the loop because it carries the last text from one call to the next.
  FailureMemory memory;
  // Six calls give four events: the second "A" repeats the first and is silent, and the empty
  // entry logs nothing but clears the memory, so the last "A" is logged again.
  for (const std::optional<std::string>& failure :
       {std::optional<std::string>("A"), {"A"}, {"B"}, {"A"}, {}, {"A"}})
    report_failure_once(memory, "do it", failure, report);
  EXPECT_EQ(events, (std::vector<std::string>{"Cannot do it: A", "Cannot do it: B",
                                              "Cannot do it: A", "Cannot do it: A"}));
}

}  // namespace
}  // namespace quorbel::service
