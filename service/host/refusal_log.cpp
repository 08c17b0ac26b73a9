#include "refusal_log.hpp"

namespace quorbel::service {

namespace {

constexpr auto kEvery = std::chrono::minutes(1);
// Reasons kept at most before the old ones are flushed.
constexpr std::size_t kKeptLines = 256;

std::string_view fixed_text(RefusalReason reason) {
  switch (reason) {
    case RefusalReason::ConnectsTooOften:
      return " connects too often";
    case RefusalReason::HoldsTooMany:
      return " holds too many connections";
    case RefusalReason::WaitedTooLong:
      return " waited too long for a connection";
    default:
      return " was refused";
  }
}

// The line with its count, before its final full stop when it has one.
std::string counted(std::string text, std::size_t count) {
  const bool stop = text.ends_with('.');
  if (stop)
    text.pop_back();
  text += " (refused " + std::to_string(count) + (count == 1 ? " time" : " times") +
          " in the last minute)";
  if (stop)
    text += '.';
  return text;
}

}  // namespace

std::string RefusalLog::text_of(const Key& key, const Line& line) {
  if (!line.line.empty())
    return line.line;
  return "Refused a client: account " + std::to_string(key.first) +
         std::string(fixed_text(key.second));
}

void RefusalLog::refused(std::uint32_t account, RefusalReason reason, std::string_view line,
                         Clock::time_point now, const EventReporter& report) {
  if (lines_.size() >= kKeptLines)
    (void)flush(now, report);
  const auto [found, added] = lines_.try_emplace(Key(account, reason), Line{now, 0, {}});
  Line& kept = found->second;
  kept.line.assign(line);
  if (added || now - kept.at >= kEvery) {
    const std::size_t count = kept.count + 1;
    kept.at = now;
    kept.count = 0;
    const std::string text = text_of(found->first, kept);
    report(EventKind::Warning, count > 1 ? counted(text, count) : text);
    return;
  }
  ++kept.count;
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
