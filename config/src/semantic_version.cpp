/*
 * Parses a version made of three numbers with optional pre-release and build parts. The optional
 * parts are cut off first and checked as dot-separated identifiers; what remains must be exactly
 * major, minor and patch.
 */
#include <charconv>

#include "quorbel/config/app_context.hpp"

namespace quorbel::config {
namespace {

bool is_identifier_text(std::string_view part) {
  if (part.empty())
    return false;
  for (std::size_t start = 0;;) {
    const std::size_t dot = part.find('.', start);
    const std::string_view item = part.substr(start, dot - start);
    // Reached by "a..b" and by a leading or trailing dot.
    if (item.empty())
      return false;
    for (const char c : item) {
      if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-'))
        return false;
    }
    if (dot == std::string_view::npos)
      return true;
    start = dot + 1;
  }
}

bool read_number(std::string_view text, std::uint64_t& out) {
  if (text.empty() || (text.size() > 1 && text[0] == '0'))
    return false;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out);
  return error == std::errc{} && end == text.data() + text.size();
}

}  // namespace

std::expected<SemanticVersion, ConfigError> parse_semantic_version(std::string_view text) {
  const auto invalid = [&] {
    return std::unexpected(ConfigError{"invalid semantic version: " + std::string(text)});
  };
  SemanticVersion version;
  std::string_view core = text;
  // The plus is cut first because build text may contain a dash: "1.2.3+a-b" has the build "a-b"
  // and no pre-release.
  if (const std::size_t plus = core.find('+'); plus != std::string_view::npos) {
    version.build = core.substr(plus + 1);
    if (!is_identifier_text(version.build))
      return invalid();
    core = core.substr(0, plus);
  }
  if (const std::size_t dash = core.find('-'); dash != std::string_view::npos) {
    version.pre_release = core.substr(dash + 1);
    if (!is_identifier_text(version.pre_release))
      return invalid();
    core = core.substr(0, dash);
  }
  const std::size_t first = core.find('.');
  const std::size_t second =
      first == std::string_view::npos ? std::string_view::npos : core.find('.', first + 1);
  // The test for a second dot has to come first, since the offsets in the later calls are only
  // meaningful when both dots exist.
  if (second == std::string_view::npos || !read_number(core.substr(0, first), version.major) ||
      !read_number(core.substr(first + 1, second - first - 1), version.minor) ||
      !read_number(core.substr(second + 1), version.patch))
    return invalid();
  return version;
}

}  // namespace quorbel::config
