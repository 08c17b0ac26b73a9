// P-256 public keys as JSON Web Keys and their RFC 7638 thumbprints.
#pragma once

#include <string>

#include "quorbel/base/crypto.hpp"

namespace quorbel::auth {

struct PublicJwk {
  std::string kty;
  std::string crv;
  std::string x;  // base64url, no padding, 43 characters for P-256
  std::string y;

  bool operator==(const PublicJwk&) const = default;
};

PublicJwk public_jwk_from_point(const base::P256Point& point);

// Compact JSON, members in the order kty, crv, x, y.
std::string write_jwk(const PublicJwk& jwk);

// SHA-256 over {"crv":..,"kty":..,"x":..,"y":..}, base64url without padding.
std::string jwk_thumbprint(const PublicJwk& jwk);

}  // namespace quorbel::auth
