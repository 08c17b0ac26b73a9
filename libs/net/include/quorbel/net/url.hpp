// A URL reader after the WHATWG URL Standard: the special schemes are parsed
// in full (http and https above all), other schemes keep opaque hosts and paths.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorbel::net {

// The standard's validation errors that make parsing fail.
enum class UrlError {
  Failure,  // generic; the reader itself reports one of the named failures below
  MissingSchemeNonRelativeUrl,
  HostMissing,
  HostInvalidCodePoint,
  DomainInvalidCodePoint,
  DomainToAscii,
  PortOutOfRange,
  PortInvalid,
  Ipv4TooManyParts,
  Ipv4NonNumericPart,
  Ipv4OutOfRangePart,
  Ipv6Unclosed,
  Ipv6InvalidCompression,
  Ipv6TooManyPieces,
  Ipv6MultipleCompression,
  Ipv6InvalidCodePoint,
  Ipv6TooFewPieces,
  Ipv4InIpv6TooManyPieces,
  Ipv4InIpv6InvalidCodePoint,
  Ipv4InIpv6OutOfRangePart,
  Ipv4InIpv6TooFewParts,
};

// The standard's name of the failure, e.g. "host-invalid-code-point".
std::string_view url_error_text(UrlError error);

// The failure as the native commands report it to the page: "empty host",
// "invalid international domain name", "invalid port number", "invalid IPv4
// address", "invalid IPv6 address", "invalid domain character" or "relative
// URL without a base".
std::string_view url_failure_reason(UrlError error);

enum class HostType { Domain, Ipv4, Ipv6, Opaque, Empty };

struct Host {
  HostType type = HostType::Empty;
  std::string serialized;               // as in the URL's text ("[::1]" for IPv6)
  std::uint32_t ipv4 = 0;               // when type == Ipv4
  std::array<std::uint16_t, 8> ipv6{};  // when type == Ipv6
};

class Url {
 public:
  // Input is UTF-8; invalid sequences read as U+FFFD. With a base, the input
  // may be a relative reference ("/open/auth/nonce", "../x", "?q").
  static std::expected<Url, UrlError> parse(std::string_view input, const Url* base = nullptr);

  const std::string& href() const;  // the serialization
  std::string_view scheme() const;  // lower case, without ":"
  std::string_view username() const;
  std::string_view password() const;
  const std::optional<Host>& host() const;    // none when the URL has no host
  std::string_view hostname() const;          // the serialized host, or ""
  std::optional<std::uint16_t> port() const;  // none when absent or the default
  std::uint16_t port_or_default() const;      // 0 for schemes without a default
  std::string_view pathname() const;
  std::optional<std::string_view> query() const;     // without "?"; none when absent
  std::optional<std::string_view> fragment() const;  // without "#"; none when absent
  std::string_view search() const;  // "?" and the query, or "" (as the standard's API)
  std::string_view hash() const;    // "#" and the fragment, or ""
  bool special() const;
  bool has_opaque_path() const;
  std::string origin() const;  // ASCII serialization, "null" for an opaque origin

  // True when the input's user information held a ":" before its "@", so an
  // empty password was given ("http://:@h/"); the record alone cannot show it.
  bool password_given() const { return password_given_; }

 private:
  friend class UrlParser;
  void serialize();

  std::string scheme_;
  std::string username_;
  std::string password_;
  bool password_given_ = false;
  std::optional<Host> host_;
  std::optional<std::uint16_t> port_;
  bool opaque_path_ = false;
  std::vector<std::string> path_;  // segments; one item holding the whole path when opaque
  std::optional<std::string> query_;
  std::optional<std::string> fragment_;
  // Built once by serialize().
  std::string href_;
  std::string pathname_;
  std::string search_;
  std::string hash_;
};

}  // namespace quorbel::net
