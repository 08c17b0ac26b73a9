/*
 * Reads typed members out of one JSON object, so that a caller can read a whole record in a row
 * and check for failure once, through finish. Each typed read looks its member up through find,
 * which answers null once an error is kept; later reads then do nothing and the first error
 * stands.
 */
#include "quorbel/base/record_reader.hpp"

#include "quorbel/base/json_writer.hpp"

namespace quorbel::base {
namespace {

using nlohmann::json;

std::string quoted(std::string_view name) {
  std::string out;
  append_json_string(out, name);
  return out;
}

}  // namespace

// Keeps a reference to `value` and a view of `record`, so both must outlive the reader.
RecordReader::RecordReader(const json& value, std::string_view record)
    : value_(value), record_(record) {
  if (!value.is_object())
    fail_record("expected a JSON object");
}

const json* RecordReader::find(std::string_view name) const {
  if (error_)
    return nullptr;
  const auto found = value_.find(name);
  return found == value_.end() ? nullptr : &*found;
}

const json* RecordReader::required(std::string_view name) {
  const json* member = find(name);
  // Null can also mean an earlier failure, which must not be replaced by this one.
  if (member == nullptr && !error_)
    fail_record("missing member " + quoted(name));
  return member;
}

std::string RecordReader::text(std::string_view name) {
  const json* member = required(name);
  if (member == nullptr)
    return {};
  if (!member->is_string()) {
    fail(name, "must be a string");
    return {};
  }
  return member->get<std::string>();
}

std::optional<std::string> RecordReader::text_or_null(std::string_view name) {
  const json* member = find(name);
  if (member == nullptr || member->is_null())
    return std::nullopt;
  if (!member->is_string()) {
    fail(name, "must be a string or null");
    return std::nullopt;
  }
  return member->get<std::string>();
}

bool RecordReader::boolean_or(std::string_view name, bool fallback) {
  const json* member = find(name);
  if (member == nullptr)
    return fallback;
  // A JSON null counts as present and is refused, unlike in text_or_null.
  if (!member->is_boolean()) {
    fail(name, "must be a boolean");
    return fallback;
  }
  return member->get<bool>();
}

std::uint64_t RecordReader::unsigned64(std::string_view name) {
  const json* member = required(name);
  if (member == nullptr)
    return 0;
  // Non-negative integers that fit 64 bits parse as unsigned; anything
  // larger, negative or with a fraction or exponent does not.
  if (!member->is_number_unsigned()) {
    fail(name, "must be a non-negative integer that fits 64 bits");
    return 0;
  }
  return member->get<std::uint64_t>();
}

void RecordReader::fail(std::string_view name, std::string_view what) {
  // nested passes a text that starts with ':', which follows the name directly; other texts get a
  // space, as in: member "id" must be a string.
  if (!error_)
    fail_record("member " + quoted(name) + (what.starts_with(':') ? "" : " ") + std::string(what));
}

// Overwrites without looking, so callers first make sure that no error is kept.
void RecordReader::fail_record(std::string what) {
  error_ = JsonError{std::string(record_) + ": " + what};
}

}  // namespace quorbel::base
