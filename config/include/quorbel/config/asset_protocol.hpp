// Turning a request of the web view to the app origin into an embedded file:
// the keys tried, the content type and the headers of the answer. Pure over
// the table, so the shell only carries bytes.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quorbel/config/embedded_files.hpp"

namespace quorbel::config {

struct AssetResponse {
  std::string key;  // the table entry served
  std::vector<std::uint8_t> body;
  std::string content_type;
  std::vector<std::pair<std::string, std::string>> headers;
};

struct AssetError {
  std::string text;
};

// The request path as a key path: query and fragment dropped, one trailing
// "/" cut, percent-decoded, empty segments dropped; "index.html" for an empty
// path. Refused: a "%" without two hexadecimal digits, a decoded NUL or other
// control character, and "." or ".." segments (no key of the table has one).
std::expected<std::string, AssetError> asset_path(std::string_view request_path);

// The keys tried for a key path, in order: the path, the path + ".html", the
// path + "/index.html", "/index.html".
std::vector<std::string> asset_keys(std::string_view path);

// The content type of a served key: by its extension, else text or bytes by
// its content.
std::string asset_content_type(std::string_view key, std::span<const std::uint8_t> body);

// Answers one request path (the part of the address after the host) from the
// table. `content_security_policy` adds that header when one is configured.
std::expected<AssetResponse, AssetError> serve_asset(
    const EmbeddedFiles& files, std::string_view request_path,
    const std::optional<std::string>& content_security_policy = std::nullopt);

// Answers a request of a frame's own origin, which serves one page only
// (`page`, a key of the table) and nothing else of the table.
std::expected<AssetResponse, AssetError> serve_frame_page(
    const EmbeddedFiles& files, std::string_view page, std::string_view request_path,
    const std::optional<std::string>& content_security_policy);

}  // namespace quorbel::config
