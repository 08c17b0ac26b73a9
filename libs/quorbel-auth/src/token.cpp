/*
 * Assembles the compact token in two steps, so that the signature can be made elsewhere:
 * delegation_signing_input encodes the fixed header and the claims, and finish_compact_jws appends
 * the signature made over exactly that text.
 */
#include "quorbel/auth/token.hpp"

#include "quorbel/base/codec.hpp"
#include "quorbel/base/json_writer.hpp"

namespace quorbel::auth {

std::string_view delegation_header(DelegationAlg alg) {
  // Any value other than RS256 gets the ES256 header.
  return alg == DelegationAlg::RS256 ? kRs256DelegationHeader : kEs256DelegationHeader;
}

std::string write_delegation_claims(const DelegationClaims& claims) {
  std::string out = "{\"aud\":";
  base::append_json_string(out, claims.aud);
  out += ",\"sub\":";
  base::append_json_string(out, claims.sub);
  out += ",\"nonce\":";
  base::append_json_string(out, claims.nonce);
  out += ",\"cnf\":{\"jwk\":";
  // write_jwk returns a finished object, so it goes in raw; the two braces after it close cnf and
  // the claims.
  out += write_jwk(claims.cnf);
  out += "}}";
  return out;
}

std::string delegation_signing_input(const DelegationClaims& claims, DelegationAlg alg) {
  std::string out = base::base64url_encode(base::as_bytes(delegation_header(alg)));
  out += '.';
  out += base::base64url_encode(base::as_bytes(write_delegation_claims(claims)));
  return out;
}

std::string finish_compact_jws(std::string_view signing_input,
                               std::span<const std::uint8_t> signature) {
  std::string out;
  // Unpadded base64url needs 4n/3 characters, rounded up: 64 signature bytes take 258 / 3 = 86.
  out.reserve(signing_input.size() + 1 + (signature.size() * 4 + 2) / 3);
  out += signing_input;
  out += '.';
  out += base::base64url_encode(signature);
  return out;
}

}  // namespace quorbel::auth
