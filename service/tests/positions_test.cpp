/*
 * Checks the steps from a queued position to the next upload: times become UTC text, entries
 * become the request body, the reply is judged as an outcome, and the outcome sets the pace of the
 * next try. The functions are called directly with fixed values, so no network or real waiting is
 * involved.
 */
#include "quorbel/service/positions.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace quorbel::service {
namespace {

using namespace std::chrono_literals;

TEST(FormatUtcMillis, TheCalendarTable) {
  EXPECT_EQ(format_utc_millis(1700000000123), "2023-11-14T22:13:20.123Z");
  EXPECT_EQ(format_utc_millis(0), "1970-01-01T00:00:00.000Z");
  // One millisecond before 1970 has to round down into the previous day. Division that cuts toward
  // zero would leave a negative remainder here.
  EXPECT_EQ(format_utc_millis(-1), "1969-12-31T23:59:59.999Z");
  EXPECT_EQ(format_utc_millis(951782400000), "2000-02-29T00:00:00.000Z");
  EXPECT_EQ(format_utc_millis(-62135596800000), "0001-01-01T00:00:00.000Z");
  EXPECT_EQ(format_utc_millis(253402300799999), "9999-12-31T23:59:59.999Z");
}

TEST(SamplesBody, MembersAreSortedAndEveryOneIsPresent) {
  Fix fix;
  fix.at_unix_millis = 1700000000123;
  fix.latitude = 59.5;
  // Not a number has no JSON form and goes out as null. The speed is printed as 36.0 here, unlike
  // the 36 of the queue file, and the sequence number is not sent.
  fix.longitude = std::numeric_limits<double>::quiet_NaN();
  fix.speed_kmh = 36.0;
  const Queued entries[] = {{7, fix}};
  EXPECT_EQ(samples_body(entries).dump(),
            R"({"samples":[{"altitude_m":null,"angle_deg":null,"at":"2023-11-14T22:13:20.123Z",)"
            R"("hdop":null,"latitude":59.5,"longitude":null,"pdop":null,)"
            R"("position_accuracy_m":null,"speed_kmh":36.0}]})");
}

TEST(JudgeUpload, TheOutcomeTable) {
  struct Case {
    std::uint16_t status;
    std::string body;
    std::optional<std::string> auth_error;
    UploadOutcome outcome;
    std::string failure;
  };
  // A 403 or 400 counts as the backend's own answer only with a message that is text. The same 403
  // with an auth error is a plain failure, which keeps the entries queued.
  const Case cases[] = {
      {200, R"({"assigned":true})", {}, UploadOutcome::Accepted, ""},
      {200, R"({"assigned":false,"x":1})", {}, UploadOutcome::Unassigned, ""},
      {200, R"([true])", {}, UploadOutcome::Accepted, ""},
      {200,
       R"({"assigned":1})",
       {},
       UploadOutcome::Failed,
       "invalid type: number for `assigned`, expected a boolean"},
      {200, R"({"assigned":true,"assigned":true})", {}, UploadOutcome::Failed, ""},
      {200, R"("x")", {}, UploadOutcome::Failed, "invalid type: string, expected struct Stored"},
      {403, R"({"message":"no resource"})", {}, UploadOutcome::Refused, ""},
      {403, R"({"message":"no resource"})", "credential_disabled", UploadOutcome::Failed,
       "refused with HTTP 403"},
      {403, "", {}, UploadOutcome::Failed, "refused with HTTP 403"},
      {400, R"({"message":"bad"})", {}, UploadOutcome::Invalid, ""},
      {400, R"({"message":1})", {}, UploadOutcome::Failed, "refused with HTTP 400"},
      {401, R"({"message":"x"})", "credential_disabled", UploadOutcome::Failed,
       "refused with HTTP 401"},
      {204, "", {}, UploadOutcome::Failed, "refused with HTTP 204"},
      {500, "", {}, UploadOutcome::Failed, "refused with HTTP 500"},
  };
  for (const Case& c : cases) {
    const auto judged = judge_upload(DeviceResponse{c.body, c.auth_error, c.status});
    EXPECT_EQ(judged.outcome, c.outcome) << c.status << " " << c.body;
    // An empty expected text means the wording is not checked, as for the repeated member.
    if (!c.failure.empty()) {
      EXPECT_EQ(judged.failure, c.failure) << c.status << " " << c.body;
    }
  }
  const auto none = judge_upload(std::unexpected(std::string("connection refused")));
  EXPECT_EQ(none.outcome, UploadOutcome::Failed);
  EXPECT_EQ(none.failure, "connection refused");
}

TEST(UploaderPace, BackoffDoublesTo300AndRefusalPacesEveryFiveMinutes) {
  UploaderPace pace;
  const auto t0 = std::chrono::steady_clock::time_point{} + 1000s;
  std::vector<std::chrono::seconds> waits;
  for (int i = 0; i < 7; ++i) {
    EXPECT_FALSE(pace.settle(UploadOutcome::Failed, t0));
    waits.push_back(std::chrono::duration_cast<std::chrono::seconds>(*pace.next_try - t0));
  }
  // The sixth wait would be 320 s after 160 s and is cut to 300 s.
  EXPECT_EQ(waits, (std::vector<std::chrono::seconds>{10s, 20s, 40s, 80s, 160s, 300s, 300s}));
  // The result is true at the two steps here that change refused: this one and the final Accepted.
  EXPECT_TRUE(pace.settle(UploadOutcome::Refused, t0));
  EXPECT_EQ(*pace.next_try, t0 + 300s);
  EXPECT_EQ(pace.backoff, 10s);
  EXPECT_FALSE(pace.settle(UploadOutcome::Failed, t0));
  EXPECT_EQ(*pace.next_try, t0 + 300s);  // refused: every failure waits 300 s
  // The backoff still doubles from 10 s to 20 s while refused, although the wait itself stays at
  // 300 s.
  EXPECT_EQ(pace.backoff, 20s);
  EXPECT_FALSE(pace.settle(UploadOutcome::Invalid, t0));
  EXPECT_FALSE(pace.next_try);
  EXPECT_TRUE(pace.refused);
  EXPECT_TRUE(pace.settle(UploadOutcome::Accepted, t0));
  EXPECT_FALSE(pace.next_try);
  EXPECT_EQ(pace.backoff, 10s);
}

}  // namespace
}  // namespace quorbel::service
