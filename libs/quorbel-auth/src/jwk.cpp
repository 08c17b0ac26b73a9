/*
 * Builds a JWK from a P-256 public point and writes it as JSON in two member orders: kty first for
 * the claims, and sorted for the thumbprint, which hashes the text with SHA-256.
 */
#include "quorbel/auth/jwk.hpp"

#include <span>

#include "quorbel/base/codec.hpp"
#include "quorbel/base/json_writer.hpp"

namespace quorbel::auth {

PublicJwk public_jwk_from_point(const base::P256Point& point) {
  // Byte 0, the format prefix of an uncompressed point, is skipped; x is bytes 1 to 32 and y bytes
  // 33 to 64.
  const std::span<const std::uint8_t> bytes(point);
  return PublicJwk{"EC", "P-256", base::base64url_encode(bytes.subspan(1, 32)),
                   base::base64url_encode(bytes.subspan(33, 32))};
}

std::string write_jwk(const PublicJwk& jwk) {
  std::string out = "{\"kty\":";
  base::append_json_string(out, jwk.kty);
  out += ",\"crv\":";
  base::append_json_string(out, jwk.crv);
  out += ",\"x\":";
  base::append_json_string(out, jwk.x);
  out += ",\"y\":";
  base::append_json_string(out, jwk.y);
  out += '}';
  return out;
}

// The hash depends on the exact bytes, so this order cannot be swapped for write_jwk's.
std::string jwk_thumbprint(const PublicJwk& jwk) {
  // RFC 7638: the required members in lexicographic order, no whitespace.
  std::string input = "{\"crv\":";
  base::append_json_string(input, jwk.crv);
  input += ",\"kty\":";
  base::append_json_string(input, jwk.kty);
  input += ",\"x\":";
  base::append_json_string(input, jwk.x);
  input += ",\"y\":";
  base::append_json_string(input, jwk.y);
  input += '}';
  const base::Sha256Digest digest = base::sha256(base::as_bytes(input));
  return base::base64url_encode(digest);
}

}  // namespace quorbel::auth
