/*
 * Turns an AuthError into text for people. auth_error_text visits the variant with TextOf, whose
 * overloads each build one message; a refused method goes through quoted_literal first, and the
 * nonce and signing failures append the text of their cause.
 */
#include "quorbel/auth/errors.hpp"

namespace quorbel::auth {
namespace {

// The method as a quoted literal, so an empty or odd method stays visible.
std::string quoted_literal(const std::string& text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    // Both are escaped so that an unescaped quote can only be the closing one.
    if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(c);
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == '\r') {
      out += "\\r";
    } else if (byte < 0x20 || byte == 0x7F) {
      out += "\\u{";
      if (byte >= 16)
        out.push_back(kHex[byte >> 4]);
      out.push_back(kHex[byte & 15]);
      out.push_back('}');
    } else {
      // Bytes from 0x80 up pass unchanged, so UTF-8 text stays readable.
      out.push_back(c);
    }
  }
  out.push_back('"');
  return out;
}

struct TextOf {
  std::string operator()(const InvalidUrl& e) const { return "invalid URL: " + e.reason; }
  std::string operator()(const InvalidMethod& e) const {
    return "invalid method " + quoted_literal(e.method) + ": it must be uppercase";
  }
  std::string operator()(const OffApiOrigin& e) const {
    return e.url + " is not on the API origin " + e.origin;
  }
  std::string operator()(const NonceFailed& e) const {
    return "fetching a delegation nonce failed: " + e.cause.text();
  }
  std::string operator()(const SignFailed& e) const {
    return "the device key failed to sign a delegation token: " + e.cause.text();
  }
};

}  // namespace

std::string auth_error_text(const AuthError& error) {
  return std::visit(TextOf{}, error);
}

}  // namespace quorbel::auth
