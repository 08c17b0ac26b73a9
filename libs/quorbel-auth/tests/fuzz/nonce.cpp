// The nonce answer's reader, and the delegation token made with what it read:
// the token's claims, cut out of the token and decoded, read back with the
// nonce as it came.
#include <string>

#include "quorbel/auth/nonce_fetcher.hpp"
#include "quorbel/auth/token.hpp"
#include "quorbel/base/codec.hpp"
#include "quorbel/testing/fuzz_check.hpp"

using quorbel::testing::fuzz_check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Any bytes may come in, and both outcomes are fine: a refusal ends the run once it gives a
  // reason, and a nonce goes on into a token.
  const auto nonce = quorbel::auth::parse_nonce(quorbel::testing::fuzz_text(data, size));
  if (!nonce) {
    fuzz_check(!nonce.error().empty(), "a refusal without a reason");
    return 0;
  }
  fuzz_check(quorbel::base::is_valid_utf8(*nonce), "a nonce that is not UTF-8");
  // The other claims are constants, so the nonce is the one part of the token that the input can
  // change.
  const quorbel::auth::DelegationClaims claims{"https://api.quorbel.no", "credential", *nonce,
                                               quorbel::auth::PublicJwk{"EC", "P-256", "x", "y"}};
  const std::string input =
      quorbel::auth::delegation_signing_input(claims, quorbel::auth::DelegationAlg::ES256);
  const auto dot = input.find('.');
  // Header and body are joined by one dot, with no signature yet: "h.b" passes, while "hb" and
  // "h.b.s" fail.
  fuzz_check(dot != std::string::npos && input.find('.', dot + 1) == std::string::npos,
             "a signing input that is not two parts");
  const auto header = quorbel::base::base64url_decode(std::string_view(input).substr(0, dot));
  const auto body = quorbel::base::base64url_decode(std::string_view(input).substr(dot + 1));
  // Both parts must have decoded before body is dereferenced below.
  fuzz_check(header && body, "a token part that is not base64url");
  const auto value = quorbel::base::parse_strict_json(
      std::string_view(reinterpret_cast<const char*>(body->data()), body->size()));
  fuzz_check(value.has_value(), "the claims do not read as JSON");
  // The order matters: at() is reached only for an object that has the member.
  fuzz_check(value->is_object() && value->contains("nonce") && value->at("nonce") == *nonce,
             "the claims carry another nonce");
  return 0;
}
