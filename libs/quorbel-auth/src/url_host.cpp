// Hosts of the URL reader: domains (IDNA through libidn2), IPv4, IPv6 and
// opaque hosts, and the percent-encode sets they share with the parser.
#include "url_host.hpp"

#include <idn2.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <vector>

namespace quorbel::auth::url_detail {
namespace {

bool is_ascii_digit(char c) {
  return c >= '0' && c <= '9';
}
bool is_ascii_hex(char c) {
  return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
// Expects a hex digit; other characters give a meaningless number.
int hex_value(char c) {
  if (is_ascii_digit(c))
    return c - '0';
  if (c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  return c - 'A' + 10;
}
char ascii_lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
}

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
// Stricter than the host set by the control characters, the percent sign and DEL. Special hosts
// are percent-decoded before this check, so a percent sign found here was not part of a valid
// escape or came out of one.
bool is_forbidden_domain(unsigned char c) {
  return is_forbidden_host(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

// Decodes once, from left to right: %41 gives A, %2541 gives %41, and a malformed escape such as
// %4 stays as text.
std::string percent_decode(std::string_view input) {
  std::string out;
  out.reserve(input.size());
  for (std::size_t i = 0; i < input.size(); ++i) {
    // The bound makes sure both digits exist before they are read.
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

// ---- UTF-8 code points, for the Punycode encoder ----

std::vector<char32_t> code_points(std::string_view utf8) {  // input is valid UTF-8
  std::vector<char32_t> out;
  for (std::size_t i = 0; i < utf8.size();) {
    const auto b = static_cast<unsigned char>(utf8[i]);
    // The lead byte alone gives the number of continuation bytes, which is why the input has to be
    // valid.
    int extra = b < 0x80 ? 0 : b < 0xE0 ? 1 : b < 0xF0 ? 2 : 3;
    char32_t cp = extra == 0 ? b : extra == 1 ? (b & 0x1F) : extra == 2 ? (b & 0x0F) : (b & 0x07);
    ++i;
    // Each continuation byte adds six bits: for C3 A9 the lead leaves 3, and (3 << 6) | 0x29 is
    // 0xE9.
    for (; extra > 0 && i < utf8.size(); --extra, ++i)
      cp = (cp << 6) | (static_cast<unsigned char>(utf8[i]) & 0x3F);
    out.push_back(cp);
  }
  return out;
}

// RFC 3492 Punycode encoding of one label, or none on overflow.
std::optional<std::string> punycode_encode(const std::vector<char32_t>& input) {
  constexpr std::uint64_t kBase = 36, kTmin = 1, kTmax = 26, kSkew = 38, kDamp = 700;
  // Recomputes the bias after each encoded code point, so that the next delta is likely to need
  // few digits. The first delta is damped much more than later ones.
  auto adapt = [&](std::uint64_t delta, std::uint64_t points, bool first) {
    delta = first ? delta / kDamp : delta / 2;
    delta += delta / points;
    std::uint64_t k = 0;
    while (delta > ((kBase - kTmin) * kTmax) / 2) {
      delta /= kBase - kTmin;
      k += kBase;
    }
    return k + (kBase - kTmin + 1) * delta / (delta + kSkew);
  };
  // Digit values 0 to 25 are a to z, and 26 to 35 are 0 to 9.
  auto digit = [](std::uint64_t d) { return static_cast<char>(d < 26 ? 'a' + d : '0' + d - 26); };
  std::string out;
  // The ASCII characters come first in their order, then a hyphen if there were any. The rest
  // follows as numbers: bücher becomes bcher-kva.
  for (const char32_t c : input)
    if (c < 0x80)
      out.push_back(static_cast<char>(c));
  const std::uint64_t basic = out.size();
  std::uint64_t handled = basic;
  if (basic > 0)
    out.push_back('-');
  std::uint64_t n = 0x80, delta = 0, bias = 72;
  while (handled < input.size()) {
    // Finds the smallest code point not yet handled; the rounds go up through the code points, not
    // along the label.
    std::uint64_t m = UINT64_MAX;
    for (const char32_t c : input)
      if (c >= n && c < m)
        m = c;
    // Tested by division before multiplying, so that delta stays within 32 bits.
    if ((m - n) > (UINT32_MAX - delta) / (handled + 1))
      return std::nullopt;
    // Skips the states between n and m, one for each insertion position. For bücher this is (0xFC
    // - 0x80) * 6 = 744.
    delta += (m - n) * (handled + 1);
    n = m;
    for (const char32_t c : input) {
      // Each smaller code point passed moves the insertion position on by one; the b of bücher
      // makes 744 into 745.
      if (c < n && ++delta > UINT32_MAX)
        return std::nullopt;
      if (c == n) {
        std::uint64_t q = delta;
        for (std::uint64_t k = kBase;; k += kBase) {
          // The threshold is 1 up to the bias, 26 from bias + 26 on, and the distance in between.
          const std::uint64_t t = k <= bias ? kTmin : k >= bias + kTmax ? kTmax : k - bias;
          if (q < t)
            break;
          // With q = 745 and t = 1 this writes 1 + 744 % 35 = 10, a k, and leaves q = 21. The next
          // digit is 21, a v, and the last is 0, an a.
          out.push_back(digit(t + (q - t) % (kBase - t)));
          q = (q - t) / (kBase - t);
        }
        out.push_back(digit(q));
        bias = adapt(delta, handled + 1, handled == basic);
        delta = 0;
        ++handled;
      }
    }
    // The round for n is over, so both the state and the code point move one step on.
    ++delta;
    ++n;
  }
  return out;
}

// ---- UTS 46 ToASCII through libidn2 ----

struct Idn2Free {
  void operator()(char* p) const { idn2_free(p); }
};
using Idn2Text = std::unique_ptr<char, Idn2Free>;

// libidn2's UTS 46 lookup of one non-ASCII or "xn--" label; its result code.
int idn2_label(const std::string& label, std::string& out) {
  char* result = nullptr;
  // Nontransitional processing keeps ß as a letter instead of mapping it to ss.
  const int rc = idn2_lookup_u8(reinterpret_cast<const std::uint8_t*>(label.c_str()),
                                reinterpret_cast<std::uint8_t**>(&result), IDN2_NONTRANSITIONAL);
  // Owned at once, so the buffer is freed on success and failure alike.
  Idn2Text owned(result);
  if (rc == IDN2_OK)
    out = result ? result : "";
  return rc;
}

// Code points that UTS 46 keeps as they are but IDNA2008, and so libidn2,
// refuses: the common symbol and emoji blocks (minus their mapped members).
bool uts46_valid_symbol(char32_t c) {
  static constexpr char32_t kLatin1[] = {0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xA9, 0xAB,
                                         0xAC, 0xAE, 0xB0, 0xB1, 0xB6, 0xBB, 0xBF, 0xD7, 0xF7};
  if (c < 0x100)
    return std::find(std::begin(kLatin1), std::end(kLatin1), c) != std::end(kLatin1);
  // These lie inside the ranges below but have mappings, such as U+20A8 to rs, so they must go
  // through libidn2 instead of being kept.
  if (c == 0x20A8 || c == 0x222C || c == 0x222D || c == 0x222F || c == 0x2230 || c == 0x2329 ||
      c == 0x232A)
    return false;
  return (c >= 0x20A0 && c <= 0x20C0) || (c >= 0x2190 && c <= 0x23FF) ||
         (c >= 0x2500 && c <= 0x29FF) || (c >= 0x1F300 && c <= 0x1F64F) ||
         (c >= 0x1F680 && c <= 0x1F6D7) || (c >= 0x1F6DC && c <= 0x1F6EC) ||
         (c >= 0x1F6F0 && c <= 0x1F6FC) || (c >= 0x1F900 && c <= 0x1F9FF);
}

// Whole blocks rather than exact bidi classes; label_by_pieces uses it to refuse labels that mix
// such text with a to z.
bool right_to_left(char32_t c) {
  return (c >= 0x0590 && c <= 0x08FF) || (c >= 0xFB1D && c <= 0xFDFF) ||
         (c >= 0xFE70 && c <= 0xFEFF) || (c >= 0x10800 && c <= 0x10FFF) ||
         (c >= 0x1E800 && c <= 0x1EFFF);
}
bool arabic_number(char32_t c) {
  return (c >= 0x0600 && c <= 0x0605) || (c >= 0x0660 && c <= 0x0669) || c == 0x066B ||
         c == 0x066C || c == 0x06DD;
}
// The extended Arabic-Indic digits from U+06F0 belong here, because their bidi class is European
// number.
bool european_number(char32_t c) {
  return (c >= '0' && c <= '9') || (c >= 0x06F0 && c <= 0x06F9);
}

// The bidi rule libidn2 leaves out: Arabic and European digits never mix in a label.
bool mixes_digits(const std::vector<char32_t>& label) {
  return std::any_of(label.begin(), label.end(), arabic_number) &&
         std::any_of(label.begin(), label.end(), european_number);
}

// Encodes the half-open range from..to, the reverse of code_points: U+00FC becomes C3 BC.
std::string utf8_of(const std::vector<char32_t>& points, std::size_t from, std::size_t to) {
  std::string out;
  for (std::size_t i = from; i < to; ++i) {
    const char32_t c = points[i];
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (c >> 12)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (c >> 18)));
      out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

// Deliberately broad, taking in whole blocks that also hold ordinary letters. A false match only
// moves a cut or sends one more character through libidn2.
bool combining_candidate(char32_t c) {
  return (c >= 0x0300 && c <= 0x036F) || (c >= 0x0483 && c <= 0x0489) ||
         (c >= 0x0591 && c <= 0x05C7) || (c >= 0x0610 && c <= 0x061A) ||
         (c >= 0x064B && c <= 0x065F) || (c >= 0x0900 && c <= 0x0DFF) ||
         (c >= 0x1AB0 && c <= 0x1AFF) || (c >= 0x1DC0 && c <= 0x1DFF) || c == 0x200C ||
         c == 0x200D || (c >= 0x20D0 && c <= 0x20FF) || (c >= 0x3099 && c <= 0x309A) ||
         (c >= 0xFE00 && c <= 0xFE2F);
}

// The Unicode form of an ASCII-compatible label from libidn2.
std::optional<std::string> unicode_of(const std::string& ace) {
  // A label without the prefix is already its own Unicode form.
  if (ace.rfind("xn--", 0) != 0)
    return ace;
  char* unicode = nullptr;
  const int rc = idn2_to_unicode_8z8z(ace.c_str(), &unicode, 0);
  Idn2Text owned(unicode);
  if (rc != IDN2_OK || !unicode)
    return std::nullopt;
  return std::string(unicode);
}

// libidn2 applies rules the URL Standard turns off (CheckHyphens, the DNS
// lengths, IDNA2008's ban on symbols). A label refused for one of those is
// mapped piece by piece between the code points that map to themselves
// (hyphens, the symbols above, ASCII not followed by a combining candidate)
// and encoded here. Mapping and NFC never reach across those code points.
std::optional<std::string> label_by_pieces(const std::string& label) {
  constexpr std::size_t kMaxLabel = 4096;  // bounds the encoder's quadratic work
  constexpr std::size_t kChunk = 16;
  if (label.size() > kMaxLabel)
    return std::nullopt;
  const auto points = code_points(label);
  // An ASCII character before a non-ASCII one is not kept, since the two may compose. In xe +
  // U+0301 + -☃ the x, the hyphen and the snowman are kept, while e and the accent go to libidn2
  // together.
  const auto kept = [&](std::size_t i) {
    const char32_t c = points[i];
    return c == '-' || uts46_valid_symbol(c) ||
           (c < 0x80 && (i + 1 == points.size() || points[i + 1] < 0x80));
  };
  std::string unicode;
  for (std::size_t i = 0; i < points.size();) {
    if (kept(i)) {
      // The index moves on first, so the range i - 1 to i below is this one code point.
      const char32_t c = points[i++];
      unicode +=
          c < 0x80 ? std::string(1, ascii_lower(static_cast<char>(c))) : utf8_of(points, i - 1, i);
      continue;
    }
    std::size_t j = i;
    while (j < points.size() && !kept(j))
      ++j;
    // A long run goes in chunks that libidn2's label length admits, cut
    // only where no combining mark or joiner is next to the cut.
    while (i < j) {
      // A run of 40 code points with no marks goes as 16, 16 and 8.
      std::size_t end = j;
      if (end - i > kChunk) {
        end = i + kChunk;
        // Backs up while a mark stands on either side of the cut, but stops at one code point so
        // that the loop always advances.
        while (end > i + 1 &&
               (combining_candidate(points[end]) || combining_candidate(points[end - 1])))
          --end;
      }
      std::string ace;
      // One refused piece refuses the whole label.
      if (idn2_label(utf8_of(points, i, end), ace) != IDN2_OK)
        return std::nullopt;
      // Pieces are turned back into Unicode because Punycode encodes a label as a whole; encoded
      // pieces cannot be joined.
      auto piece = unicode_of(ace);
      if (!piece)
        return std::nullopt;
      unicode += *piece;
      i = end;
    }
  }
  // libidn2 saw only pieces, so rules about the whole label are applied to the joined result.
  const auto mapped = code_points(unicode);
  const bool rtl = std::any_of(mapped.begin(), mapped.end(), right_to_left);
  const bool latin =
      std::any_of(mapped.begin(), mapped.end(), [](char32_t c) { return (c >= 'a' && c <= 'z'); });
  if ((rtl && latin) || mixes_digits(mapped))
    return std::nullopt;
  // Mapping may leave nothing but ASCII, and such a label takes no xn-- prefix.
  if (std::all_of(mapped.begin(), mapped.end(), [](char32_t c) { return c < 0x80; }))
    return unicode;
  auto encoded = punycode_encode(mapped);
  if (!encoded)
    return std::nullopt;
  return "xn--" + *encoded;
}

// One label of a domain that is not all ASCII.
std::expected<std::string, UrlError> label_to_ascii(const std::string& label) {
  const bool ascii =
      std::all_of(label.begin(), label.end(), [](char c) { return (c & 0x80) == 0; });
  std::string lower;
  // Lower-cased before the prefix test, so that XN-- is recognized as well. An ASCII label without
  // the prefix, the empty one included, needs no conversion.
  if (ascii) {
    for (const char c : label)
      lower.push_back(ascii_lower(c));
    if (lower.rfind("xn--", 0) != 0)
      return lower;
  }
  std::string out;
  const int rc = idn2_label(ascii ? lower : label, out);
  if (rc == IDN2_OK) {
    // The digit rule concerns the decoded text, so the result is converted back just for this
    // check.
    const auto unicode = unicode_of(out);
    if (!unicode || mixes_digits(code_points(*unicode)))
      return std::unexpected(UrlError::DomainToAscii);
    return out;
  }
  // Only these refusals may be overruled; with any other code the label fails.
  const bool lifted = rc == IDN2_2HYPHEN || rc == IDN2_HYPHEN_STARTEND || rc == IDN2_DISALLOWED ||
                      rc == IDN2_TOO_BIG_LABEL || rc == IDN2_TOO_BIG_DOMAIN ||
                      rc == IDN2_PUNYCODE_BIG_OUTPUT;
  if (lifted && !ascii) {
    if (auto pieces = label_by_pieces(label))
      return *pieces;
  } else if (lifted) {
    // An "xn--" label is valid when its decoded form converts back to it.
    if (auto unicode = unicode_of(lower); unicode && *unicode != lower) {
      // The round trip must give the same lower-case label, so an encoding that maps to something
      // else is refused.
      if (auto pieces = label_by_pieces(*unicode); pieces && *pieces == lower)
        return lower;
    }
  }
  return std::unexpected(UrlError::DomainToAscii);
}

// The standard's domain to ASCII (beStrict false). An all-ASCII domain is
// only lower-cased, as Node's reader does, "xn--" labels included. Otherwise
// labels are split at the four dots UTS 46 maps to "." and converted one by
// one: VerifyDnsLength is off, so no domain length applies.
std::expected<std::string, UrlError> domain_to_ascii(std::string_view domain) {
  // Runs on the raw text first, because the ASCII path below does no further check.
  for (const char c : domain)
    if (is_forbidden_domain(static_cast<unsigned char>(c)))
      return std::unexpected(UrlError::DomainInvalidCodePoint);
  if (std::all_of(domain.begin(), domain.end(), [](char c) { return (c & 0x80) == 0; })) {
    std::string lower;
    for (const char c : domain)
      lower.push_back(ascii_lower(c));
    if (lower.empty())
      return std::unexpected(UrlError::DomainToAscii);
    return lower;
  }
  // The non-ASCII dots are three bytes of UTF-8 each, so the loop below records how many bytes to
  // skip, not just that a dot was found.
  static constexpr std::string_view kDots[] = {"\xE3\x80\x82", "\xEF\xBC\x8E", "\xEF\xBD\xA1"};
  std::string result;
  std::string label;
  // Converts the label collected so far and empties it for the next one. An empty label stays
  // empty, so a trailing dot or two dots in a row survive.
  auto flush = [&]() -> std::optional<UrlError> {
    auto ascii = label_to_ascii(label);
    if (!ascii)
      return ascii.error();
    result += *ascii;
    label.clear();
    return std::nullopt;
  };
  for (std::size_t i = 0; i < domain.size();) {
    std::size_t dot = domain[i] == '.' ? 1 : 0;
    for (const auto d : kDots)
      if (dot == 0 && domain.substr(i, d.size()) == d)
        dot = d.size();
    if (dot == 0) {
      label.push_back(domain[i++]);
      continue;
    }
    if (auto e = flush())
      return std::unexpected(*e);
    result.push_back('.');
    i += dot;
  }
  // The last label has no dot after it, so the loop leaves it unconverted.
  if (auto e = flush())
    return std::unexpected(*e);
  // Code points that map to nothing can leave no text at all.
  if (result.empty())
    return std::unexpected(UrlError::DomainToAscii);
  // Conversion can create ASCII that the first check could not see: UTS 46 maps a full-width slash
  // to an ordinary one.
  for (const char c : result)
    if (is_forbidden_domain(static_cast<unsigned char>(c)))
      return std::unexpected(UrlError::DomainInvalidCodePoint);
  return result;
}

// ---- IPv4 ----

// The IPv4 number parser: none on failure; values saturate above 2^32.
std::optional<std::uint64_t> ipv4_number(std::string_view input) {
  if (input.empty())
    return std::nullopt;
  unsigned radix = 10;
  // 0x1F is 31 and 017 is 15. A bare 0x or 0 loses its prefix and leaves no digits, which gives 0;
  // 08 fails, as 8 is not octal.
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
    // The cap keeps long input from overflowing 64 bits and still lies above each limit that
    // parse_ipv4 tests.
    value = std::min<std::uint64_t>(value * radix + d, std::uint64_t{1} << 40);
  }
  return value;
}

// Returns at least one part, even for empty input, so callers may use back() without a check. Two
// dots in a row give an empty part.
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
  // One trailing dot is allowed; an empty part elsewhere fails as a number.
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
  // The last number fills all the bytes the others leave. With two parts the limit is 1 << 24, so
  // 127.1 is valid and means 127.0.0.1.
  if (numbers.back() >= (std::uint64_t{1} << (8 * (5 - numbers.size()))))
    return std::unexpected(UrlError::Ipv4OutOfRangePart);
  std::uint64_t ipv4 = numbers.back();
  // The leading numbers take the bytes from the top: for 127.1 this adds 127 << 24 to 1.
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
  std::array<std::uint16_t, 8> address{};
  std::size_t piece = 0;
  std::optional<std::size_t> compress;
  std::size_t p = 0;
  // Returns -1 past the end, so the parser can look ahead without bounds checks.
  auto at = [&](std::size_t i) -> int {
    return i < input.size() ? static_cast<unsigned char>(input[i]) : -1;
  };
  if (at(p) == ':') {
    if (at(p + 1) != ':')
      return std::unexpected(UrlError::Ipv6InvalidCompression);
    p += 2;
    // The gap takes up one piece here, and compress marks the first piece after it.
    compress = ++piece;
  }
  while (at(p) != -1) {
    if (piece == 8)
      return std::unexpected(UrlError::Ipv6TooManyPieces);
    if (at(p) == ':') {
      if (compress)
        return std::unexpected(UrlError::Ipv6MultipleCompression);
      ++p;
      compress = ++piece;
      continue;
    }
    unsigned value = 0;
    std::size_t length = 0;
    // Stops at four digits; a fifth is then neither a colon nor a dot and is refused below.
    while (length < 4 && at(p) != -1 && is_ascii_hex(static_cast<char>(at(p)))) {
      value = value * 16 + static_cast<unsigned>(hex_value(static_cast<char>(at(p))));
      ++p;
      ++length;
    }
    if (at(p) == '.') {
      if (length == 0)
        return std::unexpected(UrlError::Ipv4InIpv6InvalidCodePoint);
      // A dot shows that the digits read as hex were decimal, so they are read again as an IPv4
      // tail.
      p -= length;
      // The tail fills two pieces, so it must start at piece 6 or earlier.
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
        // Refuses a second digit after a leading zero, so 01 is an error while 0 is valid.
        while (at(p) != -1 && is_ascii_digit(static_cast<char>(at(p)))) {
          const unsigned n = static_cast<unsigned>(at(p) - '0');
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
        // Two numbers share a piece: 192 and then 168 give 0xC0A8. The index moves on after the
        // second and the fourth.
        address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + *part);
        ++seen;
        if (seen == 2 || seen == 4)
          ++piece;
      }
      if (seen != 4)
        return std::unexpected(UrlError::Ipv4InIpv6TooFewParts);
      break;
    } else if (at(p) == ':') {
      // A single colon must be followed by something, so 1: at the end is an error.
      ++p;
      if (at(p) == -1)
        return std::unexpected(UrlError::Ipv6InvalidCodePoint);
    } else if (at(p) != -1) {
      return std::unexpected(UrlError::Ipv6InvalidCodePoint);
    }
    address[piece++] = static_cast<std::uint16_t>(value);
  }
  // Moves the pieces after the gap to the end, last one first, leaving zeros in between. For ::1
  // the value sits at index 1 with one swap to do, and it changes places with index 7.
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
  // Starting at 1 leaves a lone zero piece uncompressed, and the strict comparison below keeps the
  // first of two equally long runs.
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
      // After an earlier piece its own colon is already written, so one more completes the pair;
      // at the start both are needed.
      out += i == 0 ? "::" : ":";
      ignore0 = true;
      continue;
    }
    bool started = false;
    for (int shift = 12; shift >= 0; shift -= 4) {
      const unsigned d = (address[i] >> shift) & 0xF;
      // Leading zeros are dropped, but the last digit is always written, so a zero piece prints as
      // 0.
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

// The sets mostly build on each other: the code tests the characters a set adds, then returns for
// that set or falls through to a larger one. The order of the tests is therefore part of the
// definition. The fragment set stands apart, since it leaves # alone.
bool in_encode_set(unsigned char c, EncodeSet set) {
  if (c <= 0x1F || c > 0x7E)
    return true;
  if (set == EncodeSet::C0Control)
    return false;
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
  // The range from [ to ^ takes in the backslash and the closing bracket.
  if (c == '/' || c == ':' || c == ';' || c == '=' || c == '@' || (c >= '[' && c <= '^') ||
      c == '|')
    return true;
  if (set == EncodeSet::Userinfo)
    return false;
  // The range from $ to & includes the percent sign, which only this last set encodes.
  return (c >= '$' && c <= '&') || c == '+' || c == ',';
}

// With the sets before the last one the percent sign passes through, so escapes already in the
// text are not encoded twice.
void percent_encode_append(std::string& out, std::string_view bytes, EncodeSet set) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (const char ch : bytes) {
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

// Decides whether a host must be read as IPv4. Only the last part counts, after dropping one
// trailing dot.
bool ends_in_a_number(std::string_view domain) {
  auto parts = split_dots(domain);
  if (parts.back().empty()) {
    if (parts.size() == 1)
      return false;
    parts.pop_back();
  }
  const auto last = parts.back();
  // Digits alone are enough, even if they are no valid number: foo.09 is sent to parse_ipv4 and
  // fails there instead of passing as a domain.
  if (!last.empty() && std::all_of(last.begin(), last.end(), is_ascii_digit))
    return true;
  return ipv4_number(last).has_value();
}

std::expected<Host, UrlError> parse_host(std::string_view input, bool not_special) {
  Host host;
  // Brackets are tested first, for special and other schemes alike, because a colon is forbidden
  // in the remaining kinds of host.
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
  // Hosts of other schemes are neither decoded nor mapped nor read as IPv4; only control and
  // non-ASCII bytes are encoded, and an empty host is allowed.
  if (not_special) {
    for (const char c : input)
      if (is_forbidden_host(static_cast<unsigned char>(c)))
        return std::unexpected(UrlError::HostInvalidCodePoint);
    host.type = input.empty() ? HostType::Empty : HostType::Opaque;
    percent_encode_append(host.serialized, input, EncodeSet::C0Control);
    return host;
  }
  // The order matters: decoding can produce arbitrary bytes, and the domain conversion expects
  // valid UTF-8.
  auto ascii = domain_to_ascii(valid_utf8(percent_decode(input)));
  if (!ascii)
    return std::unexpected(ascii.error());
  // Tested on the converted text, so digits that only become ASCII through mapping count as well.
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
    unsigned char lower = 0x80, upper = 0xBF;
    // C0 and C1 could only start overlong forms, so they fall through to the replacement below, as
    // do stray continuation bytes.
    if (b >= 0xC2 && b <= 0xDF) {
      needed = 1;
    } else if (b >= 0xE0 && b <= 0xEF) {
      needed = 2;
      // The first continuation byte is narrowed: after E0 to rule out overlong forms, after ED to
      // rule out surrogates.
      if (b == 0xE0)
        lower = 0xA0;
      if (b == 0xED)
        upper = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      needed = 3;
      // Likewise F0 must not be overlong, and F4 must not go beyond U+10FFFF.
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
      // The narrowed range applies to the first continuation byte only.
      lower = 0x80;
      upper = 0xBF;
    }
    if (ok) {
      out.append(bytes.substr(i, j - i));
    } else {
      out += kReplacement;
    }
    // After an error j is at the byte that did not fit, which is read again as a new start: E2 82
    // 41 gives one replacement character and then A.
    i = j;
  }
  return out;
}

}  // namespace quorbel::auth::url_detail
