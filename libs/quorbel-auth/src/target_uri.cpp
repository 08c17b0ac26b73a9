// The backend URL rule and the "@target-uri" text that request signatures cover.
#include <string>

#include "quorbel/auth/signing.hpp"

namespace quorbel::auth {
namespace {

bool in_ipv4_private(std::uint32_t a) {
  return (a >> 24) == 10 || (a >> 24) == 127 || (a >> 20) == ((172u << 4) | 1) ||
         (a >> 16) == ((192u << 8) | 168);
}

// "http" for the local machine and private networks, "https" for the rest.
bool local_or_private(const net::Host& host) {
  switch (host.type) {
    case net::HostType::Domain:
    case net::HostType::Opaque: {
      const std::string_view name = host.serialized;
      // The dot in the suffix matters: api.localhost matches, notlocalhost does not.
      return name == "localhost" || name.ends_with(".localhost");
    }
    case net::HostType::Ipv4:
      return in_ipv4_private(host.ipv4);
    case net::HostType::Ipv6: {
      const auto& p = host.ipv6;
      if (p == std::array<std::uint16_t, 8>{0, 0, 0, 0, 0, 0, 0, 1})
        return true;
      // The unique local range fc00::/7: the mask ignores the lowest bit of the first byte, so
      // 0xFD12 gives 0xFC00 and matches.
      if ((p[0] & 0xFE00) == 0xFC00)
        return true;
      const bool mapped =
          p[0] == 0 && p[1] == 0 && p[2] == 0 && p[3] == 0 && p[4] == 0 && p[5] == 0xFFFF;
      return mapped && in_ipv4_private((std::uint32_t{p[6]} << 16) | p[7]);
    }
    case net::HostType::Empty:
      return false;
  }
  return false;
}

bool is_hex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
// Expects a character that is_hex accepted; the tests rely on ASCII placing digits before capitals
// and capitals before small letters.
int hex_value(char c) {
  return c <= '9' ? c - '0' : (c >= 'a' ? c - 'a' + 10 : c - 'A' + 10);
}
bool safe_for_reencoding(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         std::string_view("-._~$&+,/:;=@").find(static_cast<char>(c)) != std::string_view::npos;
}
// Wider than the set above: these extra characters do not force a re-encoding, but they are
// escaped once something else does.
bool accepted_as_written(unsigned char c) {
  return safe_for_reencoding(c) ||
         std::string_view("!'()*[]").find(static_cast<char>(c)) != std::string_view::npos;
}

InvalidUrl invalid(std::string reason) {
  return InvalidUrl{std::move(reason)};
}

}  // namespace

std::expected<void, AuthError> check_backend_url(const net::Url& url) {
  const auto& host = url.host();
  if (!host || host->serialized.empty())
    return std::unexpected(invalid(url.href() + " has no host"));
  // The scheme must match exactly both ways: https to a private address is refused just like http
  // to a public host.
  const std::string_view expected = local_or_private(*host) ? "http" : "https";
  if (url.scheme() != expected)
    return std::unexpected(invalid(url.href() + " must use " + std::string(expected) +
                                   ", which the backend assumes for its host"));
  // An empty password after a colon counts too, so the record's flag is asked.
  if (!url.username().empty() || !url.password().empty() || url.password_given())
    return std::unexpected(invalid(url.href() + " has credentials"));
  return {};
}

// Builds scheme, host, optional port, path and query; a fragment is not included.
std::expected<std::string, AuthError> canonical_target_uri(const net::Url& url) {
  if (auto checked = check_backend_url(url); !checked)
    return std::unexpected(checked.error());
  std::string out(url.scheme());
  out += "://";
  out += url.hostname();
  if (url.port()) {
    out += ':';
    out += std::to_string(*url.port());
  }

  const std::string_view path = url.pathname();
  std::string decoded;
  // The path is kept or rewritten as a whole. /a%2fb stays as written, while /a|b%2fc is decoded
  // to /a|b/c and becomes /a%7Cb/c.
  bool as_written = true;
  for (std::size_t i = 0; i < path.size(); ++i) {
    if (path[i] == '%') {
      // An escape needs two hex digits after the percent sign, so one cut short at the end of the
      // path is an error.
      if (i + 2 >= path.size() || !is_hex(path[i + 1]) || !is_hex(path[i + 2]))
        return std::unexpected(invalid(std::string(path) + " has an invalid percent-encoding"));
      decoded.push_back(static_cast<char>(hex_value(path[i + 1]) * 16 + hex_value(path[i + 2])));
      i += 2;
    } else {
      decoded.push_back(path[i]);
      if (!accepted_as_written(static_cast<unsigned char>(path[i])))
        as_written = false;
    }
  }
  if (as_written) {
    out += path;
  } else {
    static constexpr char kHex[] = "0123456789ABCDEF";
    for (const char ch : decoded) {
      const auto b = static_cast<unsigned char>(ch);
      // Works on decoded bytes, so existing escapes are normalized too and not escaped twice.
      if (safe_for_reencoding(b)) {
        out.push_back(ch);
      } else {
        out.push_back('%');
        out.push_back(kHex[b >> 4]);
        out.push_back(kHex[b & 15]);
      }
    }
  }
  // The query is copied unchanged, and a present but empty one still gives a question mark.
  if (const auto query = url.query()) {
    out.push_back('?');
    out += *query;
  }
  return out;
}

}  // namespace quorbel::auth
