// Reading the members of one JSON object as a typed record, for every reader
// of records that come from outside (pipe requests and replies, the vault,
// backend answers).
#pragma once

#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "quorbel/base/strict_json.hpp"

namespace quorbel::base {

// Reads the members of one JSON object as a record named `record`; keeps the
// first failure, after which every read gives an empty value. Error texts name
// the record and the member, never a member's value.
class RecordReader {
 public:
  RecordReader(const nlohmann::json& value, std::string_view record);

  // The member, or null when it is missing (or a read failed before).
  const nlohmann::json* find(std::string_view name) const;
  // A member that must be there; a failure when it is missing.
  const nlohmann::json* required(std::string_view name);

  std::string text(std::string_view name);
  // A text member that may be missing or null.
  std::optional<std::string> text_or_null(std::string_view name);
  bool boolean_or(std::string_view name, bool fallback);
  // A non-negative integer that fits 64 bits (no fraction, no exponent).
  std::uint64_t unsigned64(std::string_view name);

  // A member that is itself a record, read by `read`.
  template <class Read>
  auto nested(std::string_view name, Read read) {
    using Result = decltype(read(std::declval<const nlohmann::json&>()));
    const nlohmann::json* member = required(name);
    if (member == nullptr)
      return typename Result::value_type{};
    Result result = read(*member);
    if (!result) {
      fail(name, ": " + result.error().text);
      return typename Result::value_type{};
    }
    return *std::move(result);
  }

  // Records the failure of member `name` (the first one only).
  void fail(std::string_view name, std::string_view what);

  // The record, or the first failure.
  template <class R>
  std::expected<R, JsonError> finish(R record) {
    if (error_)
      return std::unexpected(*error_);
    return record;
  }

 private:
  void fail_record(std::string what);

  const nlohmann::json& value_;
  std::string_view record_;
  std::optional<JsonError> error_;
};

}  // namespace quorbel::base
