#include "quorbel/auth/jwk.hpp"

#include <span>

#include "quorbel/auth/codec.hpp"

namespace quorbel::auth {

void append_json_string(std::string& out, std::string_view value) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  for (const char c : value) {
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (byte < 0x20) {
          out += "\\u00";
          out.push_back(kHex[byte >> 4]);
          out.push_back(kHex[byte & 15]);
        } else {
          out.push_back(c);
        }
    }
  }
  out.push_back('"');
}

PublicJwk public_jwk_from_point(const P256Point& point) {
  const std::span<const std::uint8_t> bytes(point);
  return PublicJwk{"EC", "P-256", base64url_encode(bytes.subspan(1, 32)),
                   base64url_encode(bytes.subspan(33, 32))};
}

std::string write_jwk(const PublicJwk& jwk) {
  std::string out = "{\"kty\":";
  append_json_string(out, jwk.kty);
  out += ",\"crv\":";
  append_json_string(out, jwk.crv);
  out += ",\"x\":";
  append_json_string(out, jwk.x);
  out += ",\"y\":";
  append_json_string(out, jwk.y);
  out += '}';
  return out;
}

std::string jwk_thumbprint(const PublicJwk& jwk) {
  // RFC 7638: the required members in lexicographic order, no whitespace.
  std::string input = "{\"crv\":";
  append_json_string(input, jwk.crv);
  input += ",\"kty\":";
  append_json_string(input, jwk.kty);
  input += ",\"x\":";
  append_json_string(input, jwk.x);
  input += ",\"y\":";
  append_json_string(input, jwk.y);
  input += '}';
  const Sha256Digest digest = sha256(as_bytes(input));
  return base64url_encode(digest);
}

}  // namespace quorbel::auth
