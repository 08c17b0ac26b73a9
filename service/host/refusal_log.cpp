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

void RefusalLog::refused(std::uint32_t account, std::string reason, std::string text,
                         Clock::time_point now, const EventReporter& report) {
  if (lines_.size() >= kKeptLines)
    (void)flush(now, report);
  auto [found, added] = lines_.try_emplace({account, std::move(reason)}, Line{now, 0, {}});
  Line& line = found->second;
  line.text = std::move(text);
  if (added || now - line.at >= kEvery) {
    const std::size_t count = line.count + 1;
    line.at = now;
    line.count = 0;
    report(EventKind::Warning,
           count > 1 ? counted(line.text, count) : "Refused a client: " + line.text);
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
      report(EventKind::Warning, counted(line.text, line.count));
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
