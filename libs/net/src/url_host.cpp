// Hosts of the URL reader: IPv4, IPv6, opaque hosts and the host parser, and
// the percent-encode sets and UTF-8 decoding they share with the parser.
#include "url_host.hpp"

#include <algorithm>
#include <optional>
#include <vector>

namespace quorbel::net::url_detail {
namespace {

bool is_ascii_digit(char c) {
  return c >= '0' && c <= '9';
}
bool is_ascii_hex(char c) {
  return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
// Expects a character that is_ascii_hex accepts, since anything else falls through to the last
// line and yields a meaningless number. The callers test first.
int hex_value(char c) {
  if (is_ascii_digit(c))
    return c - '0';
  if (c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  return c - 'A' + 10;
}

// '%' is not in this list, so an opaque host may carry percent escapes; is_forbidden_domain adds
// it for domains.
bool is_forbidden_host(unsigned char c) {
  switch (c) {
    case 0x00:
    case '\t':
    case '\n':
    case '\r':
    case ' ':
    case '#':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '|':
      return true;
    default:
      return false;
  }
}

// A '%' that is not followed by two hex digits is copied as it stands, so "%4" and "%zz" come out
// unchanged while "%41" becomes "A". The result may be any bytes, not just UTF-8, which is why
// parse_host passes it on through valid_utf8.
std::string percent_decode(std::string_view input) {
  std::string out;
  out.reserve(input.size());
  for (std::size_t i = 0; i < input.size(); ++i) {
    if (input[i] == '%' && i + 2 < input.size() && is_ascii_hex(input[i + 1]) &&
        is_ascii_hex(input[i + 2])) {
      out.push_back(static_cast<char>(hex_value(input[i + 1]) * 16 + hex_value(input[i + 2])));
      i += 2;
    } else {
      out.push_back(input[i]);
    }
  }
  return out;
}

// ---- IPv4 ----

// The IPv4 number parser: none on failure; values saturate above 2^32.
std::optional<std::uint64_t> ipv4_number(std::string_view input) {
  if (input.empty())
    return std::nullopt;
  unsigned radix = 10;
  // The prefix picks the radix, and what is left may be empty: "0x" alone parses as 0. A lone "0"
  // stays decimal, while "08" turns octal and fails on the 8.
  if (input.size() >= 2 && (input.substr(0, 2) == "0x" || input.substr(0, 2) == "0X")) {
    input.remove_prefix(2);
    radix = 16;
  } else if (input.size() >= 2 && input[0] == '0') {
    input.remove_prefix(1);
    radix = 8;
  }
  std::uint64_t value = 0;
  for (const char c : input) {
    unsigned d;
    if (radix == 16 && is_ascii_hex(c))
      d = static_cast<unsigned>(hex_value(c));
    else if (radix == 10 && is_ascii_digit(c))
      d = static_cast<unsigned>(c - '0');
    else if (radix == 8 && c >= '0' && c <= '7')
      d = static_cast<unsigned>(c - '0');
    else
      return std::nullopt;
    // Clamping at 2^40 keeps value * radix within 64 bits however long the input is, and still
    // leaves the result above the limits parse_ipv4 checks, the largest of which is 2^32.
    value = std::min<std::uint64_t>(value * radix + d, std::uint64_t{1} << 40);
  }
  return value;
}

// Returns at least one part, even for empty input, so callers may use back() unchecked. A trailing
// dot gives an empty last part: "a." splits into "a" and "".
std::vector<std::string_view> split_dots(std::string_view input) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = input.find('.', start);
    parts.push_back(input.substr(start, dot - start));
    if (dot == std::string_view::npos)
      return parts;
    start = dot + 1;
  }
}

std::expected<std::uint32_t, UrlError> parse_ipv4(std::string_view input) {
  auto parts = split_dots(input);
  // One trailing dot is tolerated. An empty part anywhere else reaches ipv4_number, which refuses
  // it.
  if (parts.back().empty() && parts.size() > 1)
    parts.pop_back();
  if (parts.size() > 4)
    return std::unexpected(UrlError::Ipv4TooManyParts);
  std::vector<std::uint64_t> numbers;
  for (const auto part : parts) {
    auto n = ipv4_number(part);
    if (!n)
      return std::unexpected(UrlError::Ipv4NonNumericPart);
    numbers.push_back(*n);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i)
    if (numbers[i] > 255)
      return std::unexpected(UrlError::Ipv4OutOfRangePart);
  // The last number fills the bytes the earlier ones leave over, so its limit depends on the
  // count: below 2^32 when alone, 65536 as the third and 256 as the fourth.
  if (numbers.back() >= (std::uint64_t{1} << (8 * (5 - numbers.size()))))
    return std::unexpected(UrlError::Ipv4OutOfRangePart);
  // For "1.2.3" the sum starts at 3 and adds 1 << 24 and 2 << 16, which gives 1.2.0.3.
  std::uint64_t ipv4 = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i)
    ipv4 += numbers[i] << (8 * (3 - i));
  return static_cast<std::uint32_t>(ipv4);
}

std::string serialize_ipv4(std::uint32_t address) {
  std::string out;
  for (int shift = 24; shift >= 0; shift -= 8) {
    out += std::to_string((address >> shift) & 0xFF);
    if (shift > 0)
      out.push_back('.');
  }
  return out;
}

// ---- IPv6 ----

std::expected<std::array<std::uint16_t, 8>, UrlError> parse_ipv6(std::string_view input) {
  // Pieces are written from the left as they are read. When "::" occurs, compress holds the index
  // just after it, and the pieces from there on are moved to the end once the input is used up.
  std::array<std::uint16_t, 8> address{};
  std::size_t piece = 0;
  std::optional<std::size_t> compress;
  std::size_t p = 0;
  // Reading past the end gives -1, which no byte can equal because bytes are widened as unsigned.
  // This makes the lookahead below valid at any position.
  auto at = [&](std::size_t i) -> int {
    return i < input.size() ? static_cast<unsigned char>(input[i]) : -1;
  };
  if (at(p) == ':') {
    if (at(p + 1) != ':')
      return std::unexpected(UrlError::Ipv6InvalidCompression);
    p += 2;
    // Stepping piece forward reserves one zero piece, so "::" stands for at least one.
    compress = ++piece;
  }
  while (at(p) != -1) {
    if (piece == 8)
      return std::unexpected(UrlError::Ipv6TooManyPieces);
    // A colon where a piece should start is the second of a "::", as the first was consumed after
    // the previous piece.
    if (at(p) == ':') {
      if (compress)
        return std::unexpected(UrlError::Ipv6MultipleCompression);
      ++p;
      compress = ++piece;
      continue;
    }
    unsigned value = 0;
    std::size_t length = 0;
    // Stops after four digits; a fifth is then neither '.' nor ':' and is refused below.
    while (length < 4 && at(p) != -1 && is_ascii_hex(static_cast<char>(at(p)))) {
      value = value * 16 + static_cast<unsigned>(hex_value(static_cast<char>(at(p))));
      ++p;
      ++length;
    }
    if (at(p) == '.') {
      if (length == 0)
        return std::unexpected(UrlError::Ipv4InIpv6InvalidCodePoint);
      // The digits just read as hex were really the first decimal part of an embedded IPv4
      // address, so they are read again. That address takes two pieces, hence the limit of 6 on
      // the index.
      p -= length;
      if (piece > 6)
        return std::unexpected(UrlError::Ipv4InIpv6TooManyPieces);
      int seen = 0;
      while (at(p) != -1) {
        std::optional<unsigned> part;
        if (seen > 0) {
          if (at(p) == '.' && seen < 4)
            ++p;
          else
            return std::unexpected(UrlError::Ipv4InIpv6InvalidCodePoint);
        }
        if (at(p) == -1 || !is_ascii_digit(static_cast<char>(at(p))))
          return std::unexpected(UrlError::Ipv4InIpv6InvalidCodePoint);
        while (at(p) != -1 && is_ascii_digit(static_cast<char>(at(p)))) {
          const unsigned n = static_cast<unsigned>(at(p) - '0');
          // The first digit only sets part, so a 0 followed by another digit is recognised as a
          // leading zero and refused, while a plain "0" passes.
          if (!part)
            part = n;
          else if (*part == 0)
            return std::unexpected(UrlError::Ipv4InIpv6InvalidCodePoint);
          else
            part = *part * 10 + n;
          if (*part > 255)
            return std::unexpected(UrlError::Ipv4InIpv6OutOfRangePart);
          ++p;
        }
        // Two decimal parts share one piece: 192 then 168 gives 0xC0 * 0x100 + 0xA8 = 0xC0A8. The
        // index moves on after the second and fourth parts.
        address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + *part);
        ++seen;
        if (seen == 2 || seen == 4)
          ++piece;
      }
      if (seen != 4)
        return std::unexpected(UrlError::Ipv4InIpv6TooFewParts);
      break;
    } else if (at(p) == ':') {
      ++p;
      // A single colon may not end the address: "1:" fails here, but "1::" goes on to the
      // compression branch.
      if (at(p) == -1)
        return std::unexpected(UrlError::Ipv6InvalidCodePoint);
    } else if (at(p) != -1) {
      return std::unexpected(UrlError::Ipv6InvalidCodePoint);
    }
    address[piece++] = static_cast<std::uint16_t>(value);
  }
  // Swaps the pieces after the "::" with the zeros at the end, last one first. For "1::2",
  // compress is 2 and piece is 3, so one swap moves the 2 from index 2 to index 7.
  if (compress) {
    std::size_t swaps = piece - *compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[piece], address[*compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return std::unexpected(UrlError::Ipv6TooFewPieces);
  }
  return address;
}

std::string serialize_ipv6(const std::array<std::uint16_t, 8>& address) {
  // The first longest run of two or more zero pieces is compressed.
  std::optional<std::size_t> compress;
  // Starting at 1 leaves a single zero piece uncompressed, and the strict comparison below keeps
  // the earlier of two equal runs.
  std::size_t best = 1;
  for (std::size_t i = 0; i < 8;) {
    if (address[i] != 0) {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < 8 && address[j] == 0)
      ++j;
    if (j - i > best) {
      best = j - i;
      compress = i;
    }
    i = j;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "[";
  bool ignore0 = false;
  for (std::size_t i = 0; i < 8; ++i) {
    if (ignore0 && address[i] == 0)
      continue;
    ignore0 = false;
    if (compress == i) {
      // After an earlier piece one colon is already written, so a second completes the "::"; at
      // index 0 both are needed.
      out += i == 0 ? "::" : ":";
      ignore0 = true;
      continue;
    }
    bool started = false;
    for (int shift = 12; shift >= 0; shift -= 4) {
      const unsigned d = (address[i] >> shift) & 0xF;
      // Leading zeros are dropped, but the last digit is written regardless, so a zero piece
      // outside the compressed run prints as "0".
      if (d != 0 || started || shift == 0) {
        out.push_back(kHex[d]);
        started = true;
      }
    }
    if (i != 7)
      out.push_back(':');
  }
  out.push_back(']');
  return out;
}

}  // namespace

bool is_forbidden_domain(unsigned char c) {
  return is_forbidden_host(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

// The tests run from the smallest shared group to the largest, each set returning once its own
// characters are covered, so their order matters. '%' is encoded only for Component; the other
// sets leave existing escapes intact.
bool in_encode_set(unsigned char c, EncodeSet set) {
  if (c <= 0x1F || c > 0x7E)
    return true;
  if (set == EncodeSet::C0Control)
    return false;
  // Fragment is settled apart from the sets below because it encodes '`' but not '#', whereas
  // Query does the reverse.
  if (set == EncodeSet::Fragment)
    return c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
  if (c == ' ' || c == '"' || c == '#' || c == '<' || c == '>')
    return true;
  if (set == EncodeSet::Query)
    return false;
  if (set == EncodeSet::SpecialQuery)
    return c == '\'';
  if (c == '?' || c == '^' || c == '`' || c == '{' || c == '}')
    return true;
  if (set == EncodeSet::Path)
    return false;
  if (c == '/' || c == ':' || c == ';' || c == '=' || c == '@' || (c >= '[' && c <= '^') ||
      c == '|')
    return true;
  if (set == EncodeSet::Userinfo)
    return false;
  return (c >= '$' && c <= '&') || c == '+' || c == ',';
}

void percent_encode_append(std::string& out, std::string_view bytes, EncodeSet set) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (const char ch : bytes) {
    // The unsigned cast keeps the table indexes in 0 to 15 for bytes of 0x80 and above; 0xE9
    // becomes "%E9".
    const auto c = static_cast<unsigned char>(ch);
    if (in_encode_set(c, set)) {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    } else {
      out.push_back(ch);
    }
  }
}

bool ends_in_a_number(std::string_view domain) {
  auto parts = split_dots(domain);
  if (parts.back().empty()) {
    if (parts.size() == 1)
      return false;
    parts.pop_back();
  }
  const auto last = parts.back();
  // Digits alone are enough, even where ipv4_number refuses them: "a.09" counts as ending in a
  // number, so parse_host reports an IPv4 error rather than accepting it as a domain.
  if (!last.empty() && std::all_of(last.begin(), last.end(), is_ascii_digit))
    return true;
  return ipv4_number(last).has_value();
}

std::expected<Host, UrlError> parse_host(std::string_view input, bool not_special) {
  Host host;
  // Brackets are handled before the other forms, since '[', ']' and ':' are forbidden characters
  // there.
  if (!input.empty() && input.front() == '[') {
    if (input.back() != ']' || input.size() < 2)
      return std::unexpected(UrlError::Ipv6Unclosed);
    auto address = parse_ipv6(input.substr(1, input.size() - 2));
    if (!address)
      return std::unexpected(address.error());
    host.type = HostType::Ipv6;
    host.ipv6 = *address;
    host.serialized = serialize_ipv6(*address);
    return host;
  }
  if (not_special) {
    for (const char c : input)
      if (is_forbidden_host(static_cast<unsigned char>(c)))
        return std::unexpected(UrlError::HostInvalidCodePoint);
    host.type = input.empty() ? HostType::Empty : HostType::Opaque;
    // The input is not percent-decoded in this form, and C0Control leaves '%' alone, so "%41"
    // stays "%41" while non-ASCII bytes are escaped.
    percent_encode_append(host.serialized, input, EncodeSet::C0Control);
    return host;
  }
  // The order matters: decoding can produce broken UTF-8, and domain_to_ascii requires valid
  // input. An empty host fails in that call, unlike the opaque form, which accepts it.
  auto ascii = domain_to_ascii(valid_utf8(percent_decode(input)));
  if (!ascii)
    return std::unexpected(ascii.error());
  if (ends_in_a_number(*ascii)) {
    auto address = parse_ipv4(*ascii);
    if (!address)
      return std::unexpected(address.error());
    host.type = HostType::Ipv4;
    host.ipv4 = *address;
    host.serialized = serialize_ipv4(*address);
    return host;
  }
  host.type = HostType::Domain;
  host.serialized = std::move(*ascii);
  return host;
}

std::string valid_utf8(std::string_view bytes) {
  // The Encoding Standard's UTF-8 decoder: each maximal invalid subpart is one U+FFFD.
  static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    const auto b = static_cast<unsigned char>(bytes[i]);
    if (b < 0x80) {
      out.push_back(bytes[i++]);
      continue;
    }
    int needed;
    // These bounds apply to the next byte only. The narrower ones exclude overlong forms (after E0
    // and F0), surrogates (after ED) and values above U+10FFFF (after F4).
    unsigned char lower = 0x80, upper = 0xBF;
    if (b >= 0xC2 && b <= 0xDF) {
      needed = 1;
    } else if (b >= 0xE0 && b <= 0xEF) {
      needed = 2;
      if (b == 0xE0)
        lower = 0xA0;
      if (b == 0xED)
        upper = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      needed = 3;
      if (b == 0xF0)
        lower = 0x90;
      if (b == 0xF4)
        upper = 0x8F;
    } else {
      out += kReplacement;
      ++i;
      continue;
    }
    std::size_t j = i + 1;
    bool ok = true;
    for (int k = 0; k < needed; ++k, ++j) {
      if (j >= bytes.size()) {
        ok = false;
        break;
      }
      const auto c = static_cast<unsigned char>(bytes[j]);
      if (c < lower || c > upper) {
        ok = false;
        break;
      }
      lower = 0x80;
      upper = 0xBF;
    }
    if (ok) {
      out.append(bytes.substr(i, j - i));
    } else {
      out += kReplacement;
    }
    // A byte that broke the sequence is not consumed but examined again as a possible start: E2 82
    // 41 gives one U+FFFD and then "A". As j is at least i + 1, the loop always advances.
    i = j;
  }
  return out;
}

}  // namespace quorbel::net::url_detail
