// The vault file "state.json": the machine's enrollment as stored.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace quorbel::service {

struct SavedEnrollment {
  std::string credential_id;
  std::string origin;
  std::string key_name;
  std::optional<std::string> device_name;
  std::optional<std::string> tenant_id;
  std::optional<std::string> tenant_name;

  bool operator==(const SavedEnrollment&) const = default;
};

struct Saved {
  std::optional<SavedEnrollment> enrollment;
  bool removed = false;
  // Read from files of an older layout only; never written.
  std::optional<std::string> tenant_id;

  bool operator==(const Saved&) const = default;
};

// Compact JSON, members in declaration order, absent values as null, without
// the top-level tenant_id.
std::string write_saved(const Saved& saved);

// Reads a vault file's bytes: members in any order, unknown members ignored,
// duplicates, missing required members, wrong types and trailing text refused.
// Moves an older layout's top-level tenant_id into the enrollment. The error
// names the line and column where the reader stopped.
std::expected<Saved, std::string> parse_saved(std::string_view bytes);

}  // namespace quorbel::service
