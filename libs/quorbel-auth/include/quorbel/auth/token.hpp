// Delegation tokens: compact JWS (RFC 7515) by which a login's device key
// lets a short-lived session key sign backend requests.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "quorbel/auth/jwk.hpp"

namespace quorbel::auth {

enum class DelegationAlg {
  ES256,  // P-256 device keys and the machine key; signature is r||s
  RS256,  // Windows Hello keys (RSA); signature as the key returns it
};

// The two fixed headers (46 bytes each), used exactly as they stand.
inline constexpr std::string_view kEs256DelegationHeader =
    R"({"alg":"ES256","typ":"quorbel-delegation+jwt"})";
inline constexpr std::string_view kRs256DelegationHeader =
    R"({"alg":"RS256","typ":"quorbel-delegation+jwt"})";

std::string_view delegation_header(DelegationAlg alg);

struct DelegationClaims {
  std::string aud;    // the backend origin's ASCII serialization, no trailing "/"
  std::string sub;    // the login's credential_id
  std::string nonce;  // as the backend handed it out
  PublicJwk cnf;      // the session key, written as "cnf":{"jwk":...}

  bool operator==(const DelegationClaims&) const = default;
};

// Compact JSON: {"aud":..,"sub":..,"nonce":..,"cnf":{"jwk":{kty,crv,x,y}}}.
std::string write_delegation_claims(const DelegationClaims& claims);

// base64url(header) "." base64url(claims JSON): the bytes the key signs.
std::string delegation_signing_input(const DelegationClaims& claims, DelegationAlg alg);

// The signing input, "." and base64url(signature): the finished token.
std::string finish_compact_jws(std::string_view signing_input,
                               std::span<const std::uint8_t> signature);

}  // namespace quorbel::auth
