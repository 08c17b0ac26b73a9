/*
 * Handles the addresses of a sign-in that runs in a web page, from its opening to its answer.
 * start_sign_in checks the opening address and takes the state out of its query. sign_in_return
 * tests a later address against that state and gives back the raw query once it is the flow's
 * answer. sign_in_completion puts such a query on the app's own callback address, and
 * sign_in_cancelled does the same with an access_denied error. Nothing is kept between calls, so
 * the caller has to hold the state.
 */
#include "quorbel/desktop/sign_in.hpp"

#include <vector>

#include "quorbel/desktop/bridge.hpp"
#include "quorbel/desktop/navigation.hpp"
#include "quorbel/net/url.hpp"

namespace quorbel::desktop {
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

// One name or value of a form-encoded query: "+" is a space, "%XX" a byte
// (a "%" without two hex digits stays as it is).
std::string form_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '+') {
      out += ' ';
    } else if (c == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
               hex_value(text[i + 2]) >= 0) {
      // "%2F" gives 2 * 16 + 15 = 47, a "/". Skipping both digits keeps the output from being
      // decoded twice: "%2541" becomes "%41", not "A".
      out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

std::string form_encode(std::string_view text) {
  constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char c : text) {
    // Unsigned, so that a byte above 127 gives a valid index into kHex: 0xE9 becomes "%E9".
    const auto u = static_cast<unsigned char>(c);
    if ((u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '-' ||
        u == '.' || u == '_' || u == '*') {
      out += c;
    } else if (u == ' ') {
      out += '+';
    } else {
      out += '%';
      out += kHex[u >> 4];
      out += kHex[u & 15];
    }
  }
  return out;
}

// The query's pairs, decoded, in order.
std::vector<std::pair<std::string, std::string>> query_pairs(std::string_view query) {
  // Splitting comes before decoding, so an encoded "%26" or "%3D" stays inside its value. "a=1&&b"
  // gives (a, 1) and (b, empty), and "a=b=c" gives (a, b=c).
  std::vector<std::pair<std::string, std::string>> pairs;
  while (!query.empty()) {
    const std::size_t amp = query.find('&');
    const std::string_view part = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
    if (part.empty())
      continue;
    const std::size_t eq = part.find('=');
    pairs.emplace_back(form_decode(part.substr(0, eq)),
                       eq == std::string_view::npos ? "" : form_decode(part.substr(eq + 1)));
  }
  return pairs;
}

// The first value of `name`, as a page's URLSearchParams.get reads it.
std::optional<std::string> query_value(std::string_view query, std::string_view name) {
  for (auto& [key, value] : query_pairs(query))
    if (key == name)
      return std::move(value);
  return std::nullopt;
}

bool is_loopback(const net::Url& url) {
  const std::string_view host = url.hostname();
  if (!url.host())
    return false;
  switch (url.host()->type) {
    case net::HostType::Ipv4:
      return (url.host()->ipv4 >> 24) == 127;
    case net::HostType::Ipv6:
      return host == "[::1]";
    case net::HostType::Domain:
      return host == "localhost" || host.ends_with(".localhost");
    default:
      return false;
  }
}

}  // namespace

std::expected<SignInFlow, std::string> start_sign_in(std::string_view address, bool loopback_http) {
  auto url = net::Url::parse(address);
  if (!url)
    return std::unexpected(std::string("the sign-in address is not a URL"));
  const bool https = url->scheme() == "https";
  const bool http = url->scheme() == "http" && loopback_http && is_loopback(*url);
  if (!https && !http)
    return std::unexpected(std::string("the sign-in address must be an https address"));
  if (!url->username().empty() || !url->password().empty())
    return std::unexpected(std::string("the sign-in address must not carry credentials"));
  auto state = query_value(url->query().value_or(""), "state");
  // An empty state is refused here because sign_in_return accepts no answer for one.
  if (!state || state->empty())
    return std::unexpected(std::string("the sign-in address has no state"));
  return SignInFlow{url->href(), std::move(*state)};
}

std::optional<std::string> sign_in_return(std::string_view address, std::string_view state) {
  if (state.empty())
    return std::nullopt;
  auto url = net::Url::parse(address);
  if (!url || !url->pathname().ends_with("/callback"))
    return std::nullopt;
  const std::string_view query = url->query().value_or("");
  bool state_seen = false;
  bool state_matches = false;
  bool has_result = false;
  for (const auto& [key, value] : query_pairs(query)) {
    if (key == "state") {
      if (state_seen)
        return std::nullopt;  // a second state: not the flow's own answer
      state_seen = true;
      state_matches = value == state;
    }
    // The loop goes on after a match, because a second state further along must still void the
    // answer. A code needs a value, while an error counts even when empty.
    has_result = has_result || (key == "code" && !value.empty()) || key == "error";
  }
  if (!state_matches || !has_result)
    return std::nullopt;
  return std::string(query);
}

bool sign_in_window_shows(std::string_view address) {
  return address == "about:blank" || is_browser_address(address);
}

std::string sign_in_completion(std::string_view query) {
  // The query is added as it stands, so it must already be encoded.
  return std::string(kAppOrigin) + "/callback?" + std::string(query);
}

std::string sign_in_cancelled(std::string_view state) {
  // The state is held decoded and needs encoding again: "a&b" goes out as "a%26b" and stays one
  // value.
  return sign_in_completion("error=access_denied&state=" + form_encode(state));
}

}  // namespace quorbel::desktop
