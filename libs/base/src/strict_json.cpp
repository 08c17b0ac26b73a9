#include "quorbel/base/strict_json.hpp"

#include <optional>
#include <set>
#include <vector>

namespace quorbel::base {
namespace {

using nlohmann::json;

// nlohmann's messages carry an "[json.exception...] " prefix and may quote the
// token read so far; both go, so that no input reaches a log or a reply.
std::string clean_message(std::string_view what) {
  std::string text(what);
  if (text.starts_with("[json.exception.")) {
    const auto end = text.find("] ");
    if (end != std::string::npos)
      text.erase(0, end + 2);
  }
  if (const auto start = text.find("; last read: '"); start != std::string::npos) {
    const auto expected = text.rfind("'; expected ");
    if (expected != std::string::npos && expected >= start + 14)
      text.erase(start, expected + 1 - start);
    else
      text.erase(start);
  }
  if (const auto overflow = text.find("number overflow"); overflow != std::string::npos)
    text.erase(overflow + 15);
  return text;
}

}  // namespace

std::expected<json, JsonError> parse_strict_json(std::string_view text) {
  // The parser skips a UTF-8 byte order mark by itself; the value must be all.
  if (text.starts_with("\xEF\xBB\xBF"))
    return std::unexpected(
        JsonError{"parse error at line 1, column 1: unexpected byte order mark"});

  // The parser takes a NUL byte for the end of the text, so what follows one
  // would go unread: a NUL is never part of a JSON text (inside a string it
  // must be escaped), wherever it stands.
  if (const auto nul = text.find('\0'); nul != std::string_view::npos)
    return std::unexpected(
        JsonError{"parse error at byte " + std::to_string(nul + 1) + ": unexpected NUL byte"});

  // The member names seen so far, one set per object still open.
  std::vector<std::set<std::string>> open_objects;
  // The first name given twice; the empty name counts too.
  std::optional<std::string> duplicate;
  const json::parser_callback_t track = [&](int, json::parse_event_t event, json& parsed) {
    switch (event) {
      case json::parse_event_t::object_start:
        open_objects.emplace_back();
        break;
      case json::parse_event_t::object_end:
        open_objects.pop_back();
        break;
      case json::parse_event_t::key:
        if (!open_objects.back().insert(parsed.get_ref<const std::string&>()).second && !duplicate)
          duplicate = parsed.get_ref<const std::string&>();
        break;
      default:
        break;
    }
    return true;
  };

  json value;
  try {
    value = json::parse(text.begin(), text.end(), track);
  } catch (const json::exception& error) {
    return std::unexpected(JsonError{clean_message(error.what())});
  }
  if (duplicate) {
    std::string message = "duplicate member ";
    message += json(*duplicate).dump(-1, ' ', false, json::error_handler_t::replace);
    return std::unexpected(JsonError{std::move(message)});
  }
  return value;
}

bool is_valid_utf8(std::string_view bytes) {
  std::size_t i = 0;
  const std::size_t n = bytes.size();
  while (i < n) {
    const auto lead = static_cast<unsigned char>(bytes[i]);
    if (lead < 0x80) {
      ++i;
      continue;
    }
    std::size_t length;
    unsigned char low = 0x80, high = 0xBF;  // range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      if (lead == 0xE0)
        low = 0xA0;  // overlong
      if (lead == 0xED)
        high = 0x9F;  // surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      if (lead == 0xF0)
        low = 0x90;  // overlong
      if (lead == 0xF4)
        high = 0x8F;  // above U+10FFFF
    } else {
      return false;
    }
    if (n - i < length)
      return false;
    const auto second = static_cast<unsigned char>(bytes[i + 1]);
    if (second < low || second > high)
      return false;
    for (std::size_t k = 2; k < length; ++k) {
      const auto next = static_cast<unsigned char>(bytes[i + k]);
      if (next < 0x80 || next > 0xBF)
        return false;
    }
    i += length;
  }
  return true;
}

}  // namespace quorbel::base
