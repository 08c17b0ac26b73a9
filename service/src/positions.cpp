/*
 * Turns queued fixes into the JSON body of an upload, judges the answer and paces the next try.
 * judge_upload reduces a transport error or HTTP answer to one UploadOutcome, reading the body
 * where the status alone does not decide. UploaderPace::settle then turns that outcome into a
 * refused flag, a backoff and a time for the next try.
 */
#include "quorbel/service/positions.hpp"

#include <cmath>
#include <cstdio>

#include "quorbel/base/strict_json.hpp"

namespace quorbel::service {

using nlohmann::json;

namespace {

// Rounds towards minus infinity, where plain division rounds towards zero. Times before 1970 need
// this: -1 ms gives second -1 and a remainder of 999 ms, so the text ends in 23:59:59.999.
std::int64_t floor_div(std::int64_t value, std::int64_t by) {
  const std::int64_t quotient = value / by;
  return (value % by != 0 && (value < 0) != (by < 0)) ? quotient - 1 : quotient;
}

json number_or_null(std::optional<double> value) {
  if (!value || !std::isfinite(*value))
    return nullptr;
  return *value;
}

}  // namespace

std::string format_utc_millis(std::int64_t millis) {
  const std::int64_t seconds = floor_div(millis, 1000);
  const std::int64_t milli = millis - seconds * 1000;
  const std::int64_t days = floor_div(seconds, 86400);
  const std::int64_t of_day = seconds - days * 86400;
  // Days to a civil date, years starting in March.
  const std::int64_t z = days + 719468;
  const std::int64_t era = floor_div(z, 146097);
  const std::int64_t doe = z - era * 146097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  const std::int64_t day = doy - (153 * mp + 2) / 5 + 1;
  const std::int64_t month = mp < 10 ? mp + 3 : mp - 9;
  const std::int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
  // Seven numbers of at most 20 characters, seven separators and the terminator make 148 bytes, so
  // the text is never cut.
  char text[160];
  std::snprintf(text, sizeof text, "%04lld-%02lld-%02lldT%02lld:%02lld:%02lld.%03lldZ",
                static_cast<long long>(year), static_cast<long long>(month),
                static_cast<long long>(day), static_cast<long long>(of_day / 3600),
                static_cast<long long>(of_day / 60 % 60), static_cast<long long>(of_day % 60),
                static_cast<long long>(milli));
  return text;
}

json samples_body(std::span<const Queued> batch) {
  json samples = json::array();
  for (const Queued& entry : batch) {
    const Fix& fix = entry.fix;
    samples.push_back({{"at", format_utc_millis(fix.at_unix_millis)},
                       {"latitude", number_or_null(fix.latitude)},
                       {"longitude", number_or_null(fix.longitude)},
                       {"altitude_m", number_or_null(fix.altitude_m)},
                       {"angle_deg", number_or_null(fix.angle_deg)},
                       {"speed_kmh", number_or_null(fix.speed_kmh)},
                       {"position_accuracy_m", number_or_null(fix.position_accuracy_m)},
                       {"pdop", number_or_null(fix.pdop)},
                       {"hdop", number_or_null(fix.hdop)}});
  }
  return json{{"samples", std::move(samples)}};
}

// Accepts the record as an object or as an array of one element. True means the samples were
// assigned and false that they were not; any other shape is an error, which judge_upload reports
// as Failed.
std::expected<bool, std::string> read_stored(std::string_view body) {
  auto value = base::parse_strict_json(body);
  if (!value)
    return std::unexpected(value.error().text);
  const json* assigned = nullptr;
  if (value->is_object()) {
    const auto found = value->find("assigned");
    if (found == value->end())
      return std::unexpected(std::string("missing field `assigned` of struct Stored"));
    assigned = &*found;
  } else if (value->is_array()) {
    if (value->size() != 1)
      return std::unexpected(std::string("invalid length " + std::to_string(value->size()) +
                                         ", expected struct Stored with 1 element"));
    assigned = &(*value)[0];
  } else {
    return std::unexpected(std::string("invalid type: ") + value->type_name() +
                           ", expected struct Stored");
  }
  if (!assigned->is_boolean())
    return std::unexpected(std::string("invalid type: ") + assigned->type_name() +
                           " for `assigned`, expected a boolean");
  return assigned->get<bool>();
}

// Tells whether the answer is a JSON object with a string message and no authentication error.
// Without one, a 403 or 400 is judged Failed, so the queue keeps its entries instead of dropping
// them.
bool carries_backend_message(const DeviceResponse& answer) {
  if (answer.auth_error)
    return false;
  auto value = base::parse_strict_json(answer.body);
  if (!value || !value->is_object())
    return false;
  const auto message = value->find("message");
  return message != value->end() && message->is_string();
}

// Only a 200 with a readable body, or a 403 or 400 with a backend message, leads to an outcome
// that changes the queue. Everything else is Failed, the one outcome that carries an error text.
JudgedUpload judge_upload(const std::expected<DeviceResponse, std::string>& answer) {
  if (!answer)
    return {UploadOutcome::Failed, answer.error()};
  if (answer->status == 200) {
    auto stored = read_stored(answer->body);
    if (!stored)
      return {UploadOutcome::Failed, stored.error()};
    return {*stored ? UploadOutcome::Accepted : UploadOutcome::Unassigned, {}};
  }
  if (answer->status == 403 && carries_backend_message(*answer))
    return {UploadOutcome::Refused, {}};
  if (answer->status == 400 && carries_backend_message(*answer))
    return {UploadOutcome::Invalid, {}};
  return {UploadOutcome::Failed, "refused with HTTP " + std::to_string(answer->status)};
}

// Returns true only when the refused flag changes, so repeated refusals report a change once.
bool UploaderPace::settle(UploadOutcome outcome, std::chrono::steady_clock::time_point now) {
  const bool was_refused = refused;
  switch (outcome) {
    case UploadOutcome::Accepted:
      refused = false;
      backoff = kFirstBackoff;
      next_try.reset();
      break;
    case UploadOutcome::Unassigned:
    case UploadOutcome::Refused:
      refused = true;
      backoff = kFirstBackoff;
      next_try = now + kLongestBackoff;
      break;
    // The refused flag and the backoff stay as they are; only the waiting time is cleared.
    case UploadOutcome::Invalid:
      next_try.reset();
      break;
    case UploadOutcome::Failed:
      // The wait uses the backoff before it is doubled: the first failure waits kFirstBackoff, the
      // second twice that, up to kLongestBackoff. While refused, a failure waits the longest time
      // at once.
      next_try = now + (refused ? std::chrono::nanoseconds(kLongestBackoff) : backoff);
      backoff = std::min<std::chrono::nanoseconds>(2 * backoff, kLongestBackoff);
      break;
  }
  return refused != was_refused;
}

}  // namespace quorbel::service
