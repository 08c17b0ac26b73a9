/*
 * Turns a request path into the embedded file that answers it. asset_path normalises the raw path
 * or refuses it, asset_keys lists the keys to try in order, and serve_asset returns the first one
 * whose file can be read, with a content type and, if given, a policy header. serve_frame_page
 * shares the normalisation but answers for one fixed page and tries no other key. No state is kept
 * between requests.
 */
#include "quorbel/config/asset_protocol.hpp"

#include <algorithm>
#include <array>
#include <cctype>

#include "quorbel/base/strict_json.hpp"

namespace quorbel::config {
namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9')
    return c - '0';
  if (c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  if (c >= 'A' && c <= 'F')
    return c - 'A' + 10;
  return -1;
}

AssetError refused() {
  return AssetError{"malformed request path"};
}

struct ContentType {
  std::string_view extension;
  std::string_view type;
};

// Module scripts are only run when served with a JavaScript type.
constexpr std::array<ContentType, 22> kContentTypes{{
    {"css", "text/css"},
    {"gif", "image/gif"},
    {"htm", "text/html"},
    {"html", "text/html"},
    {"ico", "image/vnd.microsoft.icon"},
    {"jpeg", "image/jpeg"},
    {"jpg", "image/jpeg"},
    {"js", "text/javascript"},
    {"json", "application/json"},
    {"map", "application/json"},
    {"mjs", "text/javascript"},
    {"otf", "font/otf"},
    {"png", "image/png"},
    {"svg", "image/svg+xml"},
    {"ttf", "font/ttf"},
    {"txt", "text/plain"},
    {"wasm", "application/wasm"},
    {"webmanifest", "application/manifest+json"},
    {"webp", "image/webp"},
    {"woff", "font/woff"},
    {"woff2", "font/woff2"},
    {"xml", "application/xml"},
}};

}  // namespace

// The result starts with a slash and has no empty, "." or ".." segments: "/a//b%20c/?v=1" gives
// "/a/b c", and "/" gives "/index.html".
std::expected<std::string, AssetError> asset_path(std::string_view request_path) {
  std::string_view path = request_path.substr(0, request_path.find_first_of("?#"));
  if (path.ends_with('/'))
    path.remove_suffix(1);

  std::string decoded;
  decoded.reserve(path.size());
  for (std::size_t i = 0; i < path.size(); ++i) {
    char c = path[i];
    if (c == '%') {
      if (i + 2 >= path.size())
        return std::unexpected(refused());
      const int high = hex_value(path[i + 1]);
      const int low = hex_value(path[i + 2]);
      if (high < 0 || low < 0)
        return std::unexpected(refused());
      // Decoding happens once and before the split below, so "%2e%2e" is caught as ".." and "%2F"
      // separates segments, while "%252e" stays the literal text "%2e".
      c = static_cast<char>(high << 4 | low);
      i += 2;
    }
    const auto byte = static_cast<unsigned char>(c);
    // Tested after decoding so that an escaped control byte such as "%00" or "%0a" is refused too.
    if (byte < 0x20 || byte == 0x7f)
      return std::unexpected(refused());
    decoded.push_back(c);
  }

  std::string joined;
  for (std::size_t start = 0; start <= decoded.size();) {
    const std::size_t slash = std::min(decoded.find('/', start), decoded.size());
    const std::string_view segment = std::string_view(decoded).substr(start, slash - start);
    if (segment == "." || segment == "..")
      return std::unexpected(refused());
    if (!segment.empty()) {
      joined.push_back('/');
      joined += segment;
    }
    start = slash + 1;
  }
  if (joined.empty())
    return std::string("/index.html");
  return joined;
}

// Order matters: for "/about" the exact file wins, then "/about.html", then "/about/index.html".
// The root page comes last, so a path with no file of its own still gets an answer as long as
// "/index.html" is embedded.
std::vector<std::string> asset_keys(std::string_view path) {
  const std::string base(path);
  return {base, base + ".html", base + "/index.html", "/index.html"};
}

std::string asset_content_type(std::string_view key, std::span<const std::uint8_t> body) {
  const std::string_view name = key.substr(key.rfind('/') + 1);
  const std::size_t dot = name.rfind('.');
  // A dot at position 0 belongs to a name such as ".js" and does not start an extension.
  if (dot != std::string_view::npos && dot > 0) {
    std::string extension(name.substr(dot + 1));
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    const auto found = std::find_if(kContentTypes.begin(), kContentTypes.end(),
                                    [&](const ContentType& t) { return t.extension == extension; });
    if (found != kContentTypes.end())
      return std::string(found->type);
  }
  // No known extension ("_headers"): text when the bytes read as text.
  const std::string_view text(reinterpret_cast<const char*>(body.data()), body.size());
  // NUL is valid UTF-8, so it needs its own test to mark a body as binary.
  if (text.find('\0') == std::string_view::npos && base::is_valid_utf8(text))
    return "text/plain";
  return "application/octet-stream";
}

std::expected<AssetResponse, AssetError> serve_asset(
    const EmbeddedFiles& files, std::string_view request_path,
    const std::optional<std::string>& content_security_policy) {
  auto path = asset_path(request_path);
  if (!path)
    return std::unexpected(path.error());
  for (std::string& key : asset_keys(*path)) {
    auto body = files.get_embedded_file(key);
    // A file that is absent and one that fails to decompress both come back empty, so either moves
    // on to the next key.
    if (!body)
      continue;
    AssetResponse response;
    // The type comes from the key that matched, not from the request: "/about" answered by
    // "/about.html" is text/html. It is worked out before key is moved from.
    response.content_type = asset_content_type(key, *body);
    response.key = std::move(key);
    response.body = *std::move(body);
    // No Access-Control-Allow-Origin: the app's own requests are same-origin,
    // and no other origin may read the embedded files.
    if (content_security_policy)
      response.headers.emplace_back("Content-Security-Policy", *content_security_policy);
    return response;
  }
  return std::unexpected(AssetError{"no embedded file answers the request"});
}

std::expected<AssetResponse, AssetError> serve_frame_page(
    const EmbeddedFiles& files, std::string_view page, std::string_view request_path,
    const std::optional<std::string>& content_security_policy) {
  auto path = asset_path(request_path);
  if (!path)
    return std::unexpected(path.error());
  auto body = files.get_embedded_file(page);
  // The normalised path must equal page exactly, so page has to be in asset_path's form, with a
  // leading slash. A different path is an error here and does not fall back to the start page.
  if (*path != page || !body)
    return std::unexpected(AssetError{"no embedded file answers the request"});
  AssetResponse response;
  response.content_type = asset_content_type(page, *body);
  response.key = std::string(page);
  response.body = *std::move(body);
  if (content_security_policy)
    response.headers.emplace_back("Content-Security-Policy", *content_security_policy);
  return response;
}

}  // namespace quorbel::config
