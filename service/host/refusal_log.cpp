#include "refusal_log.hpp"

namespace quorbel::service {

namespace {

constexpr auto kEvery = std::chrono::minutes(1);
// Reasons kept at most before the old ones are flushed.
constexpr std::size_t kKeptLines = 256;

std::string counted(const std::string& text, std::size_t count) {
  return "Refused a client: " + text + " (refused " + std::to_string(count) +
         (count == 1 ? " time" : " times") + " in the last minute)";
}

}  // namespace

std::string RefusalLog::text_of(const Key& key, const Line& line) {
  return line.detail.empty() ? "account " + std::to_string(key.first) + key.second : line.detail;
}

void RefusalLog::refused(std::uint32_t account, std::string_view reason, std::string_view detail,
                         Clock::time_point now, const EventReporter& report) {
  if (lines_.size() >= kKeptLines)
    (void)flush(now, report);
  auto found = lines_.find(std::pair<std::uint32_t, std::string_view>(account, reason));
  const bool added = found == lines_.end();
  if (added)
    found = lines_.emplace(Key(account, std::string(reason)), Line{now, 0, {}}).first;
  Line& line = found->second;
  line.detail.assign(detail);
  if (added || now - line.at >= kEvery) {
    const std::size_t count = line.count + 1;
    line.at = now;
    line.count = 0;
    const std::string text = text_of(found->first, line);
    report(EventKind::Warning, count > 1 ? counted(text, count) : "Refused a client: " + text);
    return;
  }
  ++line.count;
}

std::optional<RefusalLog::Clock::time_point> RefusalLog::flush(Clock::time_point now,
                                                               const EventReporter& report,
                                                               bool all) {
  std::optional<Clock::time_point> next;
  for (auto at = lines_.begin(); at != lines_.end();) {
    Line& line = at->second;
    const bool over = all || now - line.at >= kEvery;
    if (over && line.count == 0) {
      at = lines_.erase(at);
      continue;
    }
    if (over) {
      report(EventKind::Warning, counted(text_of(at->first, line), line.count));
      line.at = now;
      line.count = 0;
    }
    if (line.count > 0 && (!next || line.at + kEvery < *next))
      next = line.at + kEvery;
    ++at;
  }
  return next;
}

}  // namespace quorbel::service
