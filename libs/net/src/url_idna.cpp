// The URL Standard's domain to ASCII: UTS 46 ToASCII (non-transitional,
// CheckBidi and CheckJoiners on; CheckHyphens, UseSTD3ASCIIRules and
// VerifyDnsLength off) through libidn2, with the small logic of our own that
// lifts the IDNA2008 rules libidn2 applies on top of UTS 46.
#include <idn2.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <vector>

#include "url_host.hpp"

namespace quorbel::net::url_detail {
namespace {

char ascii_lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
}

// ---- UTF-8 code points, for the Punycode encoder ----

std::vector<char32_t> code_points(std::string_view utf8) {  // input is valid UTF-8
  std::vector<char32_t> out;
  for (std::size_t i = 0; i < utf8.size();) {
    const auto b = static_cast<unsigned char>(utf8[i]);
    int extra = b < 0x80 ? 0 : b < 0xE0 ? 1 : b < 0xF0 ? 2 : 3;
    char32_t cp = extra == 0 ? b : extra == 1 ? (b & 0x1F) : extra == 2 ? (b & 0x0F) : (b & 0x07);
    ++i;
    for (; extra > 0 && i < utf8.size(); --extra, ++i)
      cp = (cp << 6) | (static_cast<unsigned char>(utf8[i]) & 0x3F);
    out.push_back(cp);
  }
  return out;
}

// RFC 3492 Punycode encoding of one label, or none on overflow.
std::optional<std::string> punycode_encode(const std::vector<char32_t>& input) {
  constexpr std::uint64_t kBase = 36, kTmin = 1, kTmax = 26, kSkew = 38, kDamp = 700;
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
  auto digit = [](std::uint64_t d) { return static_cast<char>(d < 26 ? 'a' + d : '0' + d - 26); };
  std::string out;
  for (const char32_t c : input)
    if (c < 0x80)
      out.push_back(static_cast<char>(c));
  const std::uint64_t basic = out.size();
  std::uint64_t handled = basic;
  if (basic > 0)
    out.push_back('-');
  std::uint64_t n = 0x80, delta = 0, bias = 72;
  while (handled < input.size()) {
    std::uint64_t m = UINT64_MAX;
    for (const char32_t c : input)
      if (c >= n && c < m)
        m = c;
    if ((m - n) > (UINT32_MAX - delta) / (handled + 1))
      return std::nullopt;
    delta += (m - n) * (handled + 1);
    n = m;
    for (const char32_t c : input) {
      if (c < n && ++delta > UINT32_MAX)
        return std::nullopt;
      if (c == n) {
        std::uint64_t q = delta;
        for (std::uint64_t k = kBase;; k += kBase) {
          const std::uint64_t t = k <= bias ? kTmin : k >= bias + kTmax ? kTmax : k - bias;
          if (q < t)
            break;
          out.push_back(digit(t + (q - t) % (kBase - t)));
          q = (q - t) / (kBase - t);
        }
        out.push_back(digit(q));
        bias = adapt(delta, handled + 1, handled == basic);
        delta = 0;
        ++handled;
      }
    }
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
  const int rc = idn2_lookup_u8(reinterpret_cast<const std::uint8_t*>(label.c_str()),
                                reinterpret_cast<std::uint8_t**>(&result),
                                IDN2_NONTRANSITIONAL | IDN2_NO_ALABEL_ROUNDTRIP);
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
  if (c == 0x20A8 || c == 0x222C || c == 0x222D || c == 0x222F || c == 0x2230 || c == 0x2329 ||
      c == 0x232A)
    return false;
  if (c == 0x0640 || c == 0x2010 || c == 0x2027 || c == 0x2044 || c == 0x2E3A ||
      (c >= 0x1F1E6 && c <= 0x1F1FF))
    return true;
  return (c >= 0x20A0 && c <= 0x20C0) || (c >= 0x2190 && c <= 0x23FF) ||
         (c >= 0x2500 && c <= 0x29FF) || (c >= 0x1F300 && c <= 0x1F64F) ||
         (c >= 0x1F680 && c <= 0x1F6D7) || (c >= 0x1F6DC && c <= 0x1F6EC) ||
         (c >= 0x1F6F0 && c <= 0x1F6FC) || (c >= 0x1F900 && c <= 0x1F9FF);
}

// Code points UTS 46 ignores (maps to nothing), some newer than libidn2's tables.
bool ignored(char32_t c) {
  return c == 0xAD || c == 0x34F || c == 0x115F || c == 0x1160 || c == 0x180E || c == 0x200B ||
         c == 0x2060 || c == 0x2064 || c == 0x3164 || c == 0xFEFF || c == 0xFFA0 ||
         (c >= 0xFE00 && c <= 0xFE0F) || (c >= 0x1BCA0 && c <= 0x1BCA3) ||
         (c >= 0x1D173 && c <= 0x1D17A) || (c >= 0xE0100 && c <= 0xE01EF);
}

// UTS 46 mappings whose result IDNA2008 refuses: vulgar fractions (around
// U+2044 FRACTION SLASH), integral signs and angle brackets.
std::optional<std::string_view> own_mapping(char32_t c) {
  struct Mapping {
    char32_t code;
    std::string_view to;
  };
  static constexpr Mapping kMappings[] = {
      {0xBC,
       "1\xE2\x81\x84"
       "4"},
      {0xBD,
       "1\xE2\x81\x84"
       "2"},
      {0xBE,
       "3\xE2\x81\x84"
       "4"},
      {0x2150,
       "1\xE2\x81\x84"
       "7"},
      {0x2151,
       "1\xE2\x81\x84"
       "9"},
      {0x2152,
       "1\xE2\x81\x84"
       "10"},
      {0x2153,
       "1\xE2\x81\x84"
       "3"},
      {0x2154,
       "2\xE2\x81\x84"
       "3"},
      {0x2155,
       "1\xE2\x81\x84"
       "5"},
      {0x2156,
       "2\xE2\x81\x84"
       "5"},
      {0x2157,
       "3\xE2\x81\x84"
       "5"},
      {0x2158,
       "4\xE2\x81\x84"
       "5"},
      {0x2159,
       "1\xE2\x81\x84"
       "6"},
      {0x215A,
       "5\xE2\x81\x84"
       "6"},
      {0x215B,
       "1\xE2\x81\x84"
       "8"},
      {0x215C,
       "3\xE2\x81\x84"
       "8"},
      {0x215D,
       "5\xE2\x81\x84"
       "8"},
      {0x215E,
       "7\xE2\x81\x84"
       "8"},
      {0x215F, "1\xE2\x81\x84"},
      {0x2189,
       "0\xE2\x81\x84"
       "3"},
      {0x2011, "\xE2\x80\x90"},
      {0x222C,
       "\xE2\x88\xAB"
       "\xE2\x88\xAB"},
      {0x222D,
       "\xE2\x88\xAB"
       "\xE2\x88\xAB"
       "\xE2\x88\xAB"},
      {0x222F,
       "\xE2\x88\xAE"
       "\xE2\x88\xAE"},
      {0x2230,
       "\xE2\x88\xAE"
       "\xE2\x88\xAE"
       "\xE2\x88\xAE"},
      {0x2A0C,
       "\xE2\x88\xAB"
       "\xE2\x88\xAB"
       "\xE2\x88\xAB"
       "\xE2\x88\xAB"},
      {0x2329, "\xE3\x80\x88"},
      {0x232A, "\xE3\x80\x89"},
  };
  for (const auto& m : kMappings)
    if (m.code == c)
      return m.to;
  return std::nullopt;
}

bool arabic_number(char32_t c) {
  return (c >= 0x0600 && c <= 0x0605) || (c >= 0x0660 && c <= 0x0669) || c == 0x066B ||
         c == 0x066C || c == 0x06DD;
}
bool european_number(char32_t c) {
  return (c >= '0' && c <= '9') || (c >= 0x06F0 && c <= 0x06F9);
}

bool combining_candidate(char32_t c) {
  return (c >= 0x0300 && c <= 0x036F) || (c >= 0x0483 && c <= 0x0489) ||
         (c >= 0x0591 && c <= 0x05C7) || (c >= 0x0610 && c <= 0x061A) ||
         (c >= 0x064B && c <= 0x065F) || (c >= 0x0900 && c <= 0x0DFF) ||
         (c >= 0x1AB0 && c <= 0x1AFF) || (c >= 0x1DC0 && c <= 0x1DFF) || c == 0x200C ||
         c == 0x200D || (c >= 0x20D0 && c <= 0x20FF) || (c >= 0x3099 && c <= 0x309A) ||
         (c >= 0xFE00 && c <= 0xFE2F);
}

// Bidi classes R and AL (the digits among them are AN or EN).
bool nonspacing_mark(char32_t c) {
  return combining_candidate(c) || c == 0x0670 ||
         (c >= 0x06D6 && c <= 0x06ED && c != 0x06DD && c != 0x06E5 && c != 0x06E6 && c != 0x06E9);
}

bool right_to_left(char32_t c) {
  // Digits are AN or EN, and the marks NSM.
  if (arabic_number(c) || european_number(c) || nonspacing_mark(c))
    return false;
  return (c >= 0x0590 && c <= 0x08FF) || (c >= 0xFB1D && c <= 0xFDFF) ||
         (c >= 0xFE70 && c <= 0xFEFF) || (c >= 0x10800 && c <= 0x10FFF) ||
         (c >= 0x1E800 && c <= 0x1EFFF);
}

// The bidi rule libidn2 leaves out: Arabic and European digits never mix in a label.
bool mixes_digits(const std::vector<char32_t>& label) {
  return std::any_of(label.begin(), label.end(), arabic_number) &&
         std::any_of(label.begin(), label.end(), european_number);
}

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

// The Unicode form of an ASCII-compatible label from libidn2 (RFC 3492
// decoding of its "xn--" form, whose basic part may hold any ASCII).
std::optional<std::string> unicode_of(const std::string& ace) {
  if (ace.rfind("xn--", 0) != 0)
    return ace;
  const std::string_view encoded = std::string_view(ace).substr(4);
  constexpr std::uint64_t kBase = 36, kTmin = 1, kTmax = 26, kSkew = 38, kDamp = 700;
  std::vector<char32_t> output;
  const std::size_t delimiter = encoded.rfind('-');
  std::size_t in = 0;
  if (delimiter != std::string_view::npos) {
    for (std::size_t i = 0; i < delimiter; ++i)
      output.push_back(static_cast<unsigned char>(encoded[i]));
    in = delimiter + 1;
  }
  std::uint64_t n = 0x80, i = 0, bias = 72;
  while (in < encoded.size()) {
    const std::uint64_t old_i = i;
    std::uint64_t w = 1;
    for (std::uint64_t k = kBase;; k += kBase) {
      if (in >= encoded.size())
        return std::nullopt;
      const char c = encoded[in++];
      std::uint64_t digit;
      if (c >= 'a' && c <= 'z')
        digit = static_cast<std::uint64_t>(c - 'a');
      else if (c >= 'A' && c <= 'Z')
        digit = static_cast<std::uint64_t>(c - 'A');
      else if (c >= '0' && c <= '9')
        digit = static_cast<std::uint64_t>(c - '0') + 26;
      else
        return std::nullopt;
      i += digit * w;
      const std::uint64_t t = k <= bias ? kTmin : k >= bias + kTmax ? kTmax : k - bias;
      if (i > 0x10FFFF * 64 || w > 0x10FFFF * 64)
        return std::nullopt;
      if (digit < t)
        break;
      w *= kBase - t;
    }
    const std::uint64_t points = output.size() + 1;
    std::uint64_t delta = old_i == 0 ? (i - old_i) / kDamp : (i - old_i) / 2;
    delta += delta / points;
    std::uint64_t k = 0;
    while (delta > ((kBase - kTmin) * kTmax) / 2) {
      delta /= kBase - kTmin;
      k += kBase;
    }
    bias = k + (kBase - kTmin + 1) * delta / (delta + kSkew);
    n += i / points;
    i %= points;
    if (n > 0x10FFFF || (n >= 0xD800 && n <= 0xDFFF))
      return std::nullopt;
    output.insert(output.begin() + static_cast<std::ptrdiff_t>(i), static_cast<char32_t>(n));
    ++i;
  }
  return utf8_of(output, 0, output.size());
}

// The mapped form of one piece through libidn2. A piece that follows a kept
// code point may begin with a combining mark or an ignored code point, which
// libidn2 refuses at a label's start: it is retried behind an "x" or an
// alef (which compose with no mark) that is then taken off again.
std::optional<std::string> mapped_piece(const std::string& piece, bool starts_label,
                                        bool right_to_left_label) {
  std::string ace;
  if (idn2_label(piece, ace) == IDN2_OK)
    return unicode_of(ace);
  // The stand-in start suits the label's direction, so the bidi rule holds.
  const std::string start = right_to_left_label ? "\xD7\x90" : "x";
  if (starts_label || idn2_label(start + piece, ace) != IDN2_OK)
    return std::nullopt;
  auto unicode = unicode_of(ace);
  if (!unicode || !unicode->starts_with(start))
    return std::nullopt;
  return unicode->substr(start.size());
}

bool left_to_right_letter(char32_t c) {
  return (c >= 'a' && c <= 'z') || (c >= 0xC0 && c <= 0x2AF && c != 0xD7 && c != 0xF7) ||
         (c >= 0x370 && c <= 0x52F) || (c >= 0x0900 && c <= 0x0DFF) ||
         (c >= 0x3040 && c <= 0x9FFF) || (c >= 0xAC00 && c <= 0xD7AF) ||
         (c >= 0x1F1E6 && c <= 0x1F1FF);
}

// The bidi rule for a label with right-to-left characters, as far as the
// kept code points can break it: it starts right-to-left, holds no
// left-to-right letter and ends in a right-to-left character or a digit.
bool breaks_bidi_rule(const std::vector<char32_t>& label) {
  if (!std::any_of(label.begin(), label.end(),
                   [](char32_t c) { return right_to_left(c) || arabic_number(c); }))
    return false;
  if (!right_to_left(label.front()) ||
      std::any_of(label.begin(), label.end(), left_to_right_letter))
    return true;
  auto last = label.rbegin();
  while (last != label.rend() && nonspacing_mark(*last))
    ++last;
  return last == label.rend() ||
         !(right_to_left(*last) || arabic_number(*last) || european_number(*last));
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
  // Ignored code points go first, so that NFC sees the marks around them together.
  auto points = code_points(label);
  std::erase_if(points, ignored);
  const bool rtl = std::any_of(points.begin(), points.end(), right_to_left);
  const auto kept = [&](std::size_t i) {
    const char32_t c = points[i];
    return c == '-' || uts46_valid_symbol(c) || own_mapping(c) ||
           (c < 0x80 && (i + 1 == points.size() || points[i + 1] < 0x80));
  };
  std::string unicode;
  for (std::size_t i = 0; i < points.size();) {
    if (kept(i)) {
      const char32_t c = points[i++];
      if (auto mapped = own_mapping(c))
        unicode += *mapped;
      else if (c < 0x80)
        unicode.push_back(ascii_lower(static_cast<char>(c)));
      else
        unicode += utf8_of(points, i - 1, i);
      continue;
    }
    std::size_t j = i;
    while (j < points.size() && !kept(j))
      ++j;
    // A long run goes in chunks that libidn2's label length admits, cut
    // only where no combining mark or joiner is next to the cut.
    while (i < j) {
      std::size_t end = j;
      if (end - i > kChunk) {
        end = i + kChunk;
        while (end > i + 1 &&
               (combining_candidate(points[end]) || combining_candidate(points[end - 1])))
          --end;
      }
      auto piece = mapped_piece(utf8_of(points, i, end), unicode.empty(), rtl);
      if (!piece)
        return std::nullopt;
      unicode += *piece;
      i = end;
    }
  }
  const auto mapped = code_points(unicode);
  if (unicode.starts_with("xn--") || breaks_bidi_rule(mapped) || mixes_digits(mapped))
    return std::nullopt;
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
  if (ascii) {
    for (const char c : label)
      lower.push_back(ascii_lower(c));
    if (lower.rfind("xn--", 0) != 0)
      return lower;
  }
  std::string out;
  const int rc = idn2_label(ascii ? lower : label, out);
  if (rc == IDN2_OK) {
    // A mapped label may not look like an A-label itself.
    const auto unicode = unicode_of(out);
    if (!unicode || (out.starts_with("xn--") && unicode->starts_with("xn--")) ||
        mixes_digits(code_points(*unicode)))
      return std::unexpected(UrlError::DomainToAscii);
    return out;
  }
  const bool lifted = rc == IDN2_2HYPHEN || rc == IDN2_HYPHEN_STARTEND || rc == IDN2_DISALLOWED ||
                      rc == IDN2_TOO_BIG_LABEL || rc == IDN2_TOO_BIG_DOMAIN ||
                      rc == IDN2_PUNYCODE_BIG_OUTPUT;
  if (lifted && !ascii) {
    if (auto pieces = label_by_pieces(label))
      return *pieces;
  } else if (lifted) {
    // An "xn--" label is valid when its decoded form converts back to it.
    if (auto unicode = unicode_of(lower); unicode && *unicode != lower) {
      if (auto pieces = label_by_pieces(*unicode); pieces && *pieces == lower)
        return lower;
    }
  }
  return std::unexpected(UrlError::DomainToAscii);
}

}  // namespace

// The standard's domain to ASCII (beStrict false). An all-ASCII domain is
// only lower-cased, as Node's reader does, "xn--" labels included. Otherwise
// labels are split at the four dots UTS 46 maps to "." and converted one by
// one: VerifyDnsLength is off, so no domain length applies.
std::expected<std::string, UrlError> domain_to_ascii(std::string_view domain) {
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
  static constexpr std::string_view kDots[] = {"\xE3\x80\x82", "\xEF\xBC\x8E", "\xEF\xBD\xA1"};
  std::string result;
  std::string label;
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
  if (auto e = flush())
    return std::unexpected(*e);
  if (result.empty())
    return std::unexpected(UrlError::DomainToAscii);
  for (const char c : result)
    if (is_forbidden_domain(static_cast<unsigned char>(c)))
      return std::unexpected(UrlError::DomainInvalidCodePoint);
  return result;
}

}  // namespace quorbel::net::url_detail
