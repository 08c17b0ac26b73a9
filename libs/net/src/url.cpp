// The basic URL parser of the WHATWG URL Standard (without state overrides)
// and the URL serializer.
#include "quorbel/net/url.hpp"

#include <algorithm>

#include "url_host.hpp"

namespace quorbel::net {

using url_detail::EncodeSet;
using url_detail::percent_encode_append;

namespace {

// Lies outside 0 to 255, the range at() gives for real bytes, so no input byte can be taken for
// the end.
constexpr int kEof = -1;

bool is_alpha(int c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_digit(int c) {
  return c >= '0' && c <= '9';
}
char lower(int c) {
  return static_cast<char>((c >= 'A' && c <= 'Z') ? c + 32 : c);
}

// Also serves as the list of special schemes with a network port; is_special_scheme and origin()
// both build on it, so adding a scheme here changes how its URLs are parsed.
std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws")
    return 80;
  if (scheme == "https" || scheme == "wss")
    return 443;
  if (scheme == "ftp")
    return 21;
  return std::nullopt;
}

bool is_special_scheme(std::string_view scheme) {
  return default_port(scheme).has_value() || scheme == "file";
}

// Only `a` is lowered, so `b` must already be in lower case.
bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return lower(x) == y; });
}
// The path keeps "%2e" undecoded, so the encoded spellings of a dot have to be recognized here and
// in double_dot.
bool single_dot(std::string_view s) {
  return s == "." || iequals(s, "%2e");
}
bool double_dot(std::string_view s) {
  return s == ".." || iequals(s, ".%2e") || iequals(s, "%2e.") || iequals(s, "%2e%2e");
}

bool windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}
bool normalized_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_alpha(s[0]) && s[1] == ':';
}
// The letter must be a whole segment: "C:/x", "C|" and "C:?q" pass, "C:x" does not.
bool starts_with_windows_drive_letter(std::string_view s) {
  if (s.size() < 2 || !windows_drive_letter(s.substr(0, 2)))
    return false;
  return s.size() == 2 || s[2] == '/' || s[2] == '\\' || s[2] == '?' || s[2] == '#';
}

// The parser's place in the URL's grammar, with one case each in step(). A reference without a
// scheme goes through NoScheme to Relative or File; PathStart takes over after a host or port.
enum class State {
  SchemeStart,
  Scheme,
  NoScheme,
  SpecialRelativeOrAuthority,
  PathOrAuthority,
  Relative,
  RelativeSlash,
  SpecialAuthoritySlashes,
  SpecialAuthorityIgnoreSlashes,
  Authority,
  Host,
  Port,
  File,
  FileSlash,
  FileHost,
  PathStart,
  Path,
  OpaquePath,
  Query,
  Fragment,
};

}  // namespace

// Folds the detailed failures into a few texts. There is no default label, so a compiler can warn
// when a new enumerator has no case here.
std::string_view url_failure_reason(UrlError error) {
  switch (error) {
    case UrlError::HostMissing:
      return "empty host";
    case UrlError::DomainToAscii:
      return "invalid international domain name";
    case UrlError::PortOutOfRange:
    case UrlError::PortInvalid:
      return "invalid port number";
    case UrlError::Ipv4TooManyParts:
    case UrlError::Ipv4NonNumericPart:
    case UrlError::Ipv4OutOfRangePart:
      return "invalid IPv4 address";
    case UrlError::Ipv6Unclosed:
    case UrlError::Ipv6InvalidCompression:
    case UrlError::Ipv6TooManyPieces:
    case UrlError::Ipv6MultipleCompression:
    case UrlError::Ipv6InvalidCodePoint:
    case UrlError::Ipv6TooFewPieces:
    case UrlError::Ipv4InIpv6TooManyPieces:
    case UrlError::Ipv4InIpv6InvalidCodePoint:
    case UrlError::Ipv4InIpv6OutOfRangePart:
    case UrlError::Ipv4InIpv6TooFewParts:
      return "invalid IPv6 address";
    case UrlError::HostInvalidCodePoint:
    case UrlError::DomainInvalidCodePoint:
      return "invalid domain character";
    case UrlError::MissingSchemeNonRelativeUrl:
    case UrlError::Failure:
      break;
  }
  return "relative URL without a base";
}

std::string_view url_error_text(UrlError error) {
  switch (error) {
    case UrlError::Failure:
      return "failure";
    case UrlError::MissingSchemeNonRelativeUrl:
      return "missing-scheme-non-relative-URL";
    case UrlError::HostMissing:
      return "host-missing";
    case UrlError::HostInvalidCodePoint:
      return "host-invalid-code-point";
    case UrlError::DomainInvalidCodePoint:
      return "domain-invalid-code-point";
    case UrlError::DomainToAscii:
      return "domain-to-ASCII";
    case UrlError::PortOutOfRange:
      return "port-out-of-range";
    case UrlError::PortInvalid:
      return "port-invalid";
    case UrlError::Ipv4TooManyParts:
      return "IPv4-too-many-parts";
    case UrlError::Ipv4NonNumericPart:
      return "IPv4-non-numeric-part";
    case UrlError::Ipv4OutOfRangePart:
      return "IPv4-out-of-range-part";
    case UrlError::Ipv6Unclosed:
      return "IPv6-unclosed";
    case UrlError::Ipv6InvalidCompression:
      return "IPv6-invalid-compression";
    case UrlError::Ipv6TooManyPieces:
      return "IPv6-too-many-pieces";
    case UrlError::Ipv6MultipleCompression:
      return "IPv6-multiple-compression";
    case UrlError::Ipv6InvalidCodePoint:
      return "IPv6-invalid-code-point";
    case UrlError::Ipv6TooFewPieces:
      return "IPv6-too-few-pieces";
    case UrlError::Ipv4InIpv6TooManyPieces:
      return "IPv4-in-IPv6-too-many-pieces";
    case UrlError::Ipv4InIpv6InvalidCodePoint:
      return "IPv4-in-IPv6-invalid-code-point";
    case UrlError::Ipv4InIpv6OutOfRangePart:
      return "IPv4-in-IPv6-out-of-range-part";
    case UrlError::Ipv4InIpv6TooFewParts:
      return "IPv4-in-IPv6-too-few-parts";
  }
  return "failure";
}

// One run of the state machine over the prepared input.
class UrlParser {
 public:
  // The base is borrowed and must outlive run().
  UrlParser(std::string input, const Url* base) : in_(std::move(input)), base_(base) {}

  // The loop moves p_ on after each step, so a step that does --p_ has the next state read the
  // same character again. The machine also runs once at the end of the input, where c() is kEof; a
  // step that backs up there keeps the loop going, which lets the following states see the end
  // too.
  std::expected<Url, UrlError> run() {
    for (;; ++p_) {
      if (auto failure = step())
        return std::unexpected(*failure);
      if (p_ >= static_cast<std::ptrdiff_t>(in_.size()))
        break;
    }
    // The accessors read strings built here, so this must come after the last step and before the
    // Url is handed out.
    url_.serialize();
    return std::move(url_);
  }

 private:
  int c() const { return at(p_); }
  // The cast keeps bytes from 0x80 up positive; as a signed char, 0xFF would equal kEof.
  int at(std::ptrdiff_t i) const {
    return i >= 0 && i < static_cast<std::ptrdiff_t>(in_.size())
               ? static_cast<unsigned char>(in_[static_cast<std::size_t>(i)])
               : kEof;
  }
  std::string_view remaining_from(std::ptrdiff_t i) const {
    return i < static_cast<std::ptrdiff_t>(in_.size())
               ? std::string_view(in_).substr(static_cast<std::size_t>(i))
               : std::string_view();
  }
  // Depends on scheme_, so it is false until a scheme has been read or copied from the base.
  bool special() const { return is_special_scheme(url_.scheme_); }
  bool slash(int ch) const { return ch == '/' || (special() && ch == '\\'); }
  bool ends_host(int ch) const { return ch == kEof || slash(ch) || ch == '?' || ch == '#'; }

  void shorten_path() {
    auto& path = url_.path_;
    if (url_.scheme_ == "file" && path.size() == 1 && normalized_windows_drive_letter(path[0]))
      return;
    if (!path.empty())
      path.pop_back();
  }

  // "?" starts the query and "#" the fragment, from whichever state meets them.
  bool begin_query_or_fragment(int ch) {
    if (ch == '?') {
      url_.query_ = std::string();
      state_ = State::Query;
    } else if (ch == '#') {
      url_.fragment_ = std::string();
      state_ = State::Fragment;
    } else {
      return false;
    }
    return true;
  }

  void copy_authority_from_base() {
    url_.username_ = base_->username_;
    url_.password_ = base_->password_;
    url_.password_given_ = base_->password_given_;
    url_.host_ = base_->host_;
    url_.port_ = base_->port_;
  }

  std::optional<UrlError> set_host(std::string_view buffer) {
    // The second argument is true for schemes that are not special, whose hosts stay opaque.
    auto host = url_detail::parse_host(buffer, !special());
    if (!host)
      return host.error();
    url_.host_ = std::move(*host);
    return std::nullopt;
  }

  // One step of the machine for the code point at p_ (bytes of UTF-8 are
  // taken one at a time; every test below concerns ASCII).
  std::optional<UrlError> step() {
    const int ch = c();
    switch (state_) {
      case State::SchemeStart:
        if (is_alpha(ch)) {
          buffer_.push_back(lower(ch));
          state_ = State::Scheme;
        } else {
          state_ = State::NoScheme;
          --p_;
        }
        return std::nullopt;

      case State::Scheme:
        if (is_alpha(ch) || is_digit(ch) || ch == '+' || ch == '-' || ch == '.') {
          buffer_.push_back(lower(ch));
        } else if (ch == ':') {
          // The move leaves buffer_ in an unspecified state, so it is cleared before the next
          // state uses it.
          url_.scheme_ = std::move(buffer_);
          buffer_.clear();
          if (url_.scheme_ == "file") {
            state_ = State::File;
          } else if (special() && base_ && base_->scheme_ == url_.scheme_) {
            state_ = State::SpecialRelativeOrAuthority;
          } else if (special()) {
            state_ = State::SpecialAuthoritySlashes;
          } else if (at(p_ + 1) == '/') {
            state_ = State::PathOrAuthority;
            // Skips to the first slash, so the next state sees the character after it: a second
            // slash starts an authority, anything else a path.
            ++p_;
          } else {
            url_.opaque_path_ = true;
            // OpaquePath appends to path_[0], so that item must exist even if nothing follows the
            // colon.
            url_.path_.assign(1, std::string());
            state_ = State::OpaquePath;
          }
        } else {
          buffer_.clear();
          state_ = State::NoScheme;
          // What was read is no scheme after all, as in "foo/bar". The loop's ++p_ turns -1 into 0
          // and NoScheme reads the input from its start.
          p_ = -1;
        }
        return std::nullopt;

      case State::NoScheme:
        // An opaque path cannot be resolved against, so such a base accepts nothing but a
        // fragment.
        if (!base_ || (base_->opaque_path_ && ch != '#'))
          return UrlError::MissingSchemeNonRelativeUrl;
        if (base_->opaque_path_ && ch == '#') {
          url_.scheme_ = base_->scheme_;
          url_.opaque_path_ = true;
          url_.path_ = base_->path_;
          url_.query_ = base_->query_;
          url_.fragment_ = std::string();
          state_ = State::Fragment;
        } else if (base_->scheme_ != "file") {
          state_ = State::Relative;
          --p_;
        } else {
          state_ = State::File;
          --p_;
        }
        return std::nullopt;

      case State::SpecialRelativeOrAuthority:
        if (ch == '/' && at(p_ + 1) == '/') {
          state_ = State::SpecialAuthorityIgnoreSlashes;
          ++p_;
        } else {
          state_ = State::Relative;
          --p_;
        }
        return std::nullopt;

      case State::PathOrAuthority:
        if (ch == '/') {
          state_ = State::Authority;
        } else {
          state_ = State::Path;
          --p_;
        }
        return std::nullopt;

      case State::Relative:
        // Must come before slash(ch), which asks special() whether a backslash counts as a slash.
        url_.scheme_ = base_->scheme_;
        if (slash(ch)) {
          state_ = State::RelativeSlash;
        } else {
          copy_authority_from_base();
          url_.path_ = base_->path_;
          url_.query_ = base_->query_;
          if (!begin_query_or_fragment(ch) && ch != kEof) {
            url_.query_.reset();
            shorten_path();
            state_ = State::Path;
            --p_;
          }
        }
        return std::nullopt;

      case State::RelativeSlash:
        if (special() && (ch == '/' || ch == '\\')) {
          state_ = State::SpecialAuthorityIgnoreSlashes;
        } else if (ch == '/') {
          state_ = State::Authority;
        } else {
          // A single slash, as in "/x", keeps the base's authority but starts from an empty path.
          copy_authority_from_base();
          state_ = State::Path;
          --p_;
        }
        return std::nullopt;

      case State::SpecialAuthoritySlashes:
        state_ = State::SpecialAuthorityIgnoreSlashes;
        if (ch == '/' && at(p_ + 1) == '/')
          ++p_;
        else
          --p_;
        return std::nullopt;

      case State::SpecialAuthorityIgnoreSlashes:
        if (ch != '/' && ch != '\\') {
          state_ = State::Authority;
          --p_;
        }
        return std::nullopt;

      case State::Authority:
        if (ch == '@') {
          // The last "@" ends the user information, so an earlier one was part of it and is put
          // back encoded: "a@b@h" gives the user name "a%40b" and the host "h".
          if (at_sign_seen_)
            buffer_.insert(0, "%40");
          at_sign_seen_ = true;
          for (const char b : buffer_) {
            // Only the first ":" separates the name from the password; later ones belong to the
            // password.
            if (b == ':' && !password_token_seen_) {
              password_token_seen_ = true;
              url_.password_given_ = true;
              continue;
            }
            percent_encode_append(password_token_seen_ ? url_.password_ : url_.username_,
                                  std::string_view(&b, 1), EncodeSet::Userinfo);
          }
          buffer_.clear();
        } else if (ends_host(ch)) {
          if (at_sign_seen_ && buffer_.empty())
            return UrlError::HostMissing;
          p_ -= static_cast<std::ptrdiff_t>(buffer_.size()) + 1;
          buffer_.clear();
          state_ = State::Host;
        } else {
          buffer_.push_back(static_cast<char>(ch));
        }
        return std::nullopt;

      case State::Host:
        // Inside brackets a colon belongs to an IPv6 address and does not start a port.
        if (ch == ':' && !inside_brackets_) {
          if (buffer_.empty())
            return UrlError::HostMissing;
          if (auto e = set_host(buffer_))
            return e;
          buffer_.clear();
          state_ = State::Port;
        } else if (ends_host(ch)) {
          --p_;
          if (special() && buffer_.empty())
            return UrlError::HostMissing;
          if (auto e = set_host(buffer_))
            return e;
          buffer_.clear();
          state_ = State::PathStart;
        } else {
          if (ch == '[')
            inside_brackets_ = true;
          if (ch == ']')
            inside_brackets_ = false;
          buffer_.push_back(static_cast<char>(ch));
        }
        return std::nullopt;

      case State::Port:
        if (is_digit(ch)) {
          buffer_.push_back(static_cast<char>(ch));
        } else if (ends_host(ch)) {
          if (!buffer_.empty()) {
            std::uint32_t port = 0;
            for (const char d : buffer_) {
              port = port * 10 + static_cast<std::uint32_t>(d - '0');
              // Checked after each digit, so port never exceeds 655359 and a long row of digits
              // cannot overflow it.
              if (port > 65535)
                return UrlError::PortOutOfRange;
            }
            if (default_port(url_.scheme_) == port)
              url_.port_.reset();
            else
              url_.port_ = static_cast<std::uint16_t>(port);
            buffer_.clear();
          }
          state_ = State::PathStart;
          --p_;
        } else {
          return UrlError::PortInvalid;
        }
        return std::nullopt;

      case State::File:
        url_.scheme_ = "file";
        url_.host_ = Host{};
        if (ch == '/' || ch == '\\') {
          state_ = State::FileSlash;
        } else if (base_ && base_->scheme_ == "file") {
          url_.host_ = base_->host_;
          url_.path_ = base_->path_;
          url_.query_ = base_->query_;
          if (!begin_query_or_fragment(ch) && ch != kEof) {
            url_.query_.reset();
            if (!starts_with_windows_drive_letter(remaining_from(p_)))
              shorten_path();
            else
              url_.path_.clear();
            state_ = State::Path;
            --p_;
          }
        } else {
          state_ = State::Path;
          --p_;
        }
        return std::nullopt;

      case State::FileSlash:
        if (ch == '/' || ch == '\\') {
          state_ = State::FileHost;
        } else {
          if (base_ && base_->scheme_ == "file") {
            url_.host_ = base_->host_;
            if (!starts_with_windows_drive_letter(remaining_from(p_)) && !base_->path_.empty() &&
                normalized_windows_drive_letter(base_->path_[0]))
              url_.path_.push_back(base_->path_[0]);
          }
          state_ = State::Path;
          --p_;
        }
        return std::nullopt;

      case State::FileHost:
        if (ch == kEof || ch == '/' || ch == '\\' || ch == '?' || ch == '#') {
          --p_;
          if (windows_drive_letter(buffer_)) {
            state_ = State::Path;  // the buffer becomes the first path segment
          } else if (buffer_.empty()) {
            url_.host_ = Host{};
            state_ = State::PathStart;
          } else {
            if (auto e = set_host(buffer_))
              return e;
            if (url_.host_->serialized == "localhost")
              url_.host_ = Host{};
            buffer_.clear();
            state_ = State::PathStart;
          }
        } else {
          buffer_.push_back(static_cast<char>(ch));
        }
        return std::nullopt;

      case State::PathStart:
        if (special()) {
          state_ = State::Path;
          if (ch != '/' && ch != '\\')
            --p_;
        } else if (!begin_query_or_fragment(ch) && ch != kEof) {
          state_ = State::Path;
          if (ch != '/')
            --p_;
        }
        return std::nullopt;

      case State::Path:
        if (ends_host(ch)) {
          const bool at_slash = slash(ch);
          if (double_dot(buffer_)) {
            // ".." removes a segment; as the last one it leaves an empty segment in its place, so
            // "/a/b/.." gives "/a/" and "/a/b/../c" gives "/a/c".
            shorten_path();
            if (!at_slash)
              url_.path_.emplace_back();
          } else if (single_dot(buffer_)) {
            if (!at_slash)
              url_.path_.emplace_back();
          } else {
            if (url_.scheme_ == "file" && url_.path_.empty() && windows_drive_letter(buffer_))
              buffer_[1] = ':';
            // Empty segments are kept, so "/a//b" stays as it is.
            url_.path_.push_back(buffer_);
          }
          buffer_.clear();
          // At a slash or at the end this changes nothing, and the state stays Path for the next
          // segment.
          begin_query_or_fragment(ch);
        } else {
          const char b = static_cast<char>(ch);
          // Percent encoding works on bytes, so the two bytes of "é" taken one at a time still
          // give "%C3%A9".
          percent_encode_append(buffer_, std::string_view(&b, 1), EncodeSet::Path);
        }
        return std::nullopt;

      case State::OpaquePath:
        if (begin_query_or_fragment(ch))
          return std::nullopt;
        // Without this, removing the query and fragment would leave a path ending in a space,
        // which a new parse would strip.
        if (ch == ' ' && (at(p_ + 1) == '?' || at(p_ + 1) == '#')) {
          url_.path_[0] += "%20";
        } else if (ch != kEof) {
          const char b = static_cast<char>(ch);
          percent_encode_append(url_.path_[0], std::string_view(&b, 1), EncodeSet::C0Control);
        }
        return std::nullopt;

      case State::Query:
        // A further "?" is plain query text; only "#" or the end closes the query, which is then
        // encoded in one go.
        if (ch == '#' || ch == kEof) {
          percent_encode_append(*url_.query_, buffer_,
                                special() ? EncodeSet::SpecialQuery : EncodeSet::Query);
          buffer_.clear();
          if (ch == '#') {
            url_.fragment_ = std::string();
            state_ = State::Fragment;
          }
        } else {
          buffer_.push_back(static_cast<char>(ch));
        }
        return std::nullopt;

      case State::Fragment:
        // Nothing but the end of the input leaves this state, so a second "#" is part of the
        // fragment.
        if (ch != kEof) {
          const char b = static_cast<char>(ch);
          percent_encode_append(*url_.fragment_, std::string_view(&b, 1), EncodeSet::Fragment);
        }
        return std::nullopt;
    }
    return std::nullopt;
  }

  std::string in_;
  // May be null. Relative and RelativeSlash use it unchecked, because they are reached only after
  // NoScheme or Scheme has found a base.
  const Url* base_;
  Url url_;
  State state_ = State::SchemeStart;
  // Signed, since backing up or starting over can make it -1.
  std::ptrdiff_t p_ = 0;
  // Text of the part being read. Each state leaves it empty for the next, except FileHost, which
  // passes a drive letter on to Path.
  std::string buffer_;
  bool at_sign_seen_ = false;
  bool inside_brackets_ = false;
  // Stays set across "@" signs: in "a:b@c@h" the password becomes "b%40c".
  bool password_token_seen_ = false;
};

// Repairs the UTF-8 first, so the parser works on well-formed text. What is needed from the base
// is copied, so the result does not depend on it afterwards.
std::expected<Url, UrlError> Url::parse(std::string_view input, const Url* base) {
  // Leading and trailing C0 controls and spaces go, then every tab and newline.
  std::string text = url_detail::valid_utf8(input);
  // Without the cast, bytes from 0x80 up could be negative and would be stripped as controls.
  const auto c0_or_space = [](char ch) { return static_cast<unsigned char>(ch) <= 0x20; };
  const auto first = std::find_if_not(text.begin(), text.end(), c0_or_space);
  const auto last = std::find_if_not(text.rbegin(), text.rend(), c0_or_space).base();
  std::string prepared;
  // For input of nothing but spaces, first is the end and last the beginning, so prepared stays
  // empty.
  if (first < last) {
    prepared.reserve(static_cast<std::size_t>(last - first));
    for (auto it = first; it != last; ++it)
      if (*it != '\t' && *it != '\n' && *it != '\r')
        prepared.push_back(*it);
  }
  return UrlParser(std::move(prepared), base).run();
}

// Builds the texts the accessors return; a change to the fields afterwards would not show in them.
void Url::serialize() {
  pathname_.clear();
  if (opaque_path_) {
    pathname_ = path_.empty() ? std::string() : path_[0];
  } else {
    for (const auto& segment : path_) {
      pathname_.push_back('/');
      pathname_ += segment;
    }
  }
  // An empty query gives "" here, although href_ below keeps its "?"; the same holds for hash_.
  search_ = query_ && !query_->empty() ? "?" + *query_ : std::string();
  hash_ = fragment_ && !fragment_->empty() ? "#" + *fragment_ : std::string();

  href_ = scheme_ + ":";
  if (host_) {
    href_ += "//";
    if (!username_.empty() || !password_.empty()) {
      href_ += username_;
      if (!password_.empty())
        href_ += ":" + password_;
      href_ += "@";
    }
    href_ += host_->serialized;
    if (port_) {
      href_ += ':';
      href_ += std::to_string(*port_);
    }
  }
  // Without a host, a path such as "//b" would be read back as an authority. The "/." prevents
  // that: "x:/.//b" keeps its form, while pathname_ remains "//b".
  if (!host_ && !opaque_path_ && path_.size() > 1 && path_[0].empty())
    href_ += "/.";
  href_ += pathname_;
  if (query_)
    href_ += "?" + *query_;
  if (fragment_)
    href_ += "#" + *fragment_;
}

const std::string& Url::href() const {
  return href_;
}
// This view and those of the other accessors point into the Url and must not outlive it.
std::string_view Url::scheme() const {
  return scheme_;
}
std::string_view Url::username() const {
  return username_;
}
std::string_view Url::password() const {
  return password_;
}
const std::optional<Host>& Url::host() const {
  return host_;
}
// An absent host and an empty one both give ""; host() tells them apart.
std::string_view Url::hostname() const {
  return host_ ? std::string_view(host_->serialized) : std::string_view();
}
std::optional<std::uint16_t> Url::port() const {
  return port_;
}
std::uint16_t Url::port_or_default() const {
  return port_ ? *port_ : default_port(scheme_).value_or(0);
}
std::string_view Url::pathname() const {
  return pathname_;
}
// A query that is present but empty gives an empty view, not none.
std::optional<std::string_view> Url::query() const {
  return query_ ? std::optional<std::string_view>(*query_) : std::nullopt;
}
std::optional<std::string_view> Url::fragment() const {
  return fragment_ ? std::optional<std::string_view>(*fragment_) : std::nullopt;
}
std::string_view Url::search() const {
  return search_;
}
std::string_view Url::hash() const {
  return hash_;
}
bool Url::special() const {
  return is_special_scheme(scheme_);
}
bool Url::has_opaque_path() const {
  return opaque_path_;
}

std::string Url::origin() const {
  if (scheme_ == "blob") {
    // The origin of the URL the path names, when that is http(s).
    auto inner = Url::parse(pathname_);
    // Only an inner http or https URL is asked for its origin, so the recursion goes no deeper
    // than one level.
    if (inner && (inner->scheme_ == "http" || inner->scheme_ == "https"))
      return inner->origin();
    return "null";
  }
  // File URLs have no default port and so get "null" too, like schemes that are not special.
  if (!default_port(scheme_) || !host_)
    return "null";
  std::string out = scheme_ + "://" + host_->serialized;
  if (port_) {
    out += ':';
    out += std::to_string(*port_);
  }
  return out;
}

}  // namespace quorbel::net
