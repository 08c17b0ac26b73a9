// The position upload: batches of the queue sent to "/api/gps/samples",
// the answer judged, the queue settled, the wait before the next try.
#pragma once

#include <chrono>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>

#include "quorbel/service/device_api.hpp"
#include "quorbel/service/position_queue.hpp"

namespace quorbel::service {

inline constexpr std::string_view kPositionsPath = "/api/gps/samples";
inline constexpr std::chrono::seconds kFirstBackoff{10};
inline constexpr std::chrono::seconds kLongestBackoff{300};

// Unix milliseconds as "YYYY-MM-DDTHH:MM:SS.mmmZ" (proleptic Gregorian, UTC).
std::string format_utc_millis(std::int64_t millis);

// {"samples":[...]} with each sample's members sorted by name.
nlohmann::json samples_body(std::span<const Queued> batch);

// The `assigned` member of a 200 answer (object or one-element array form).
std::expected<bool, std::string> read_stored(std::string_view body);

// An answer with a backend message: no X-Auth-Error, and a body that is one
// JSON object whose `message` is a string.
bool carries_backend_message(const DeviceResponse& answer);

struct JudgedUpload {
  UploadOutcome outcome;
  // The failure's text for Failed.
  std::string failure;
};
JudgedUpload judge_upload(const std::expected<DeviceResponse, std::string>& answer);

// The uploader's pacing between passes.
struct UploaderPace {
  std::chrono::nanoseconds backoff = kFirstBackoff;
  std::optional<std::chrono::steady_clock::time_point> next_try;
  bool refused = false;

  // Applies one pass's outcome at `now`; true when `refused` changed.
  bool settle(UploadOutcome outcome, std::chrono::steady_clock::time_point now);
};

}  // namespace quorbel::service
