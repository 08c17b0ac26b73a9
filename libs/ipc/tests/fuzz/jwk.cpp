// The session key's JWK as a delegate request carries it: a key read is
// written back as the compact JWK with its four members in order, which
// reads back the same, and its thumbprint can always be taken.
#include "quorbel/auth/jwk.hpp"

#include <string>

#include "quorbel/ipc/protocol.hpp"
#include "quorbel/testing/fuzz_check.hpp"

using quorbel::testing::fuzz_check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string line = R"({"op":"delegate","nonce":"n","jwk":)";
  line += quorbel::testing::fuzz_text(data, size);
  line += "}\n";
  const auto request = quorbel::ipc::read_request(line);
  if (!request)
    return 0;
  const auto* delegate = std::get_if<quorbel::ipc::Request::Delegate>(&request->op);
  fuzz_check(delegate != nullptr, "a delegate request read as another");
  const auto& jwk = delegate->jwk;
  const std::string written = quorbel::auth::write_jwk(jwk);
  const auto value = quorbel::base::parse_strict_json(written);
  fuzz_check(value.has_value() && value->is_object() && value->size() == 4,
             "a JWK written is not an object of four members");
  fuzz_check(written.starts_with(R"({"kty":)") &&
                 written.find(R"(,"crv":)") < written.find(R"(,"x":)") &&
                 written.find(R"(,"x":)") < written.find(R"(,"y":)"),
             "a JWK written out of order");
  fuzz_check(value->at("kty") == jwk.kty && value->at("crv") == jwk.crv &&
                 value->at("x") == jwk.x && value->at("y") == jwk.y,
             "a JWK written reads back otherwise");
  const std::string thumbprint = quorbel::auth::jwk_thumbprint(jwk);
  fuzz_check(thumbprint.size() == 43, "a thumbprint that is not 32 bytes in base64url");
  return 0;
}
