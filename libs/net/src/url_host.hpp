// Pieces of the URL reader shared by its modules: percent-encoding and hosts.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "quorbel/net/url.hpp"

namespace quorbel::net::url_detail {

// The standard's percent-encode sets, each a superset of the one before.
enum class EncodeSet { C0Control, Fragment, Query, SpecialQuery, Path, Userinfo, Component };

bool in_encode_set(unsigned char byte, EncodeSet set);

// Appends bytes (UTF-8), percent-encoding those in the set.
void percent_encode_append(std::string& out, std::string_view bytes, EncodeSet set);

// Forbidden domain code points (ASCII only), which no domain may hold.
bool is_forbidden_domain(unsigned char c);

// The standard's domain to ASCII (beStrict false) of valid UTF-8.
std::expected<std::string, UrlError> domain_to_ascii(std::string_view domain);

// The host parser; not_special selects the opaque-host form.
std::expected<Host, UrlError> parse_host(std::string_view input, bool not_special);

// Input with every invalid UTF-8 sequence replaced by U+FFFD.
std::string valid_utf8(std::string_view bytes);

// The IPv4 number parser's acceptance, for "ends in a number".
bool ends_in_a_number(std::string_view domain);

}  // namespace quorbel::net::url_detail
