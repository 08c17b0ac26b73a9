#include "quorbel/auth/token.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "quorbel/base/codec.hpp"
#include "quorbel/base/crypto.hpp"

namespace quorbel::auth {
namespace {

const PublicJwk kJwk{"EC", "P-256", "f83OJ3D2xF1Bg8vub9tLe1gHMzV76e8Tus9uPHvRVEU",
                     "x_FEzRu9m36HLN_tue659LNpXW6pCyStikYjKIWI5a0"};

DelegationClaims claims_with_nonce(std::string nonce) {
  return {"https://api.example.com", "cred-42", std::move(nonce), kJwk};
}

std::vector<std::string> split(const std::string& token) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (std::size_t dot; (dot = token.find('.', start)) != std::string::npos; start = dot + 1)
    parts.push_back(token.substr(start, dot - start));
  parts.push_back(token.substr(start));
  return parts;
}

TEST(DelegationToken, FixedHeaders) {
  struct Case {
    DelegationAlg alg;
    const char* header;
    const char* part;
  };
  const Case cases[] = {
      {DelegationAlg::ES256, R"({"alg":"ES256","typ":"quorbel-delegation+jwt"})",
       "eyJhbGciOiJFUzI1NiIsInR5cCI6InF1b3JiZWwtZGVsZWdhdGlvbitqd3QifQ"},
      {DelegationAlg::RS256, R"({"alg":"RS256","typ":"quorbel-delegation+jwt"})",
       "eyJhbGciOiJSUzI1NiIsInR5cCI6InF1b3JiZWwtZGVsZWdhdGlvbitqd3QifQ"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(delegation_header(c.alg), c.header);
    EXPECT_EQ(delegation_header(c.alg).size(), 46u);
    // Whatever the claims, the header part is the same 62 characters.
    for (const char* nonce : {"n1", "a much longer nonce with \"quotes\""}) {
      const auto parts = split(delegation_signing_input(claims_with_nonce(nonce), c.alg));
      ASSERT_EQ(parts.size(), 2u);
      EXPECT_EQ(parts[0], c.part);
      EXPECT_EQ(parts[0].size(), 62u);
    }
  }
}

TEST(DelegationToken, ClaimsAreByteExact) {
  const std::string expected = R"({"aud":"https://api.example.com","sub":"cred-42","nonce":"n-1",)"
                               R"("cnf":{"jwk":{"kty":"EC","crv":"P-256",)"
                               R"("x":"f83OJ3D2xF1Bg8vub9tLe1gHMzV76e8Tus9uPHvRVEU",)"
                               R"("y":"x_FEzRu9m36HLN_tue659LNpXW6pCyStikYjKIWI5a0"}}})";
  EXPECT_EQ(write_delegation_claims(claims_with_nonce("n-1")), expected);

  const auto parts =
      split(delegation_signing_input(claims_with_nonce("n-1"), DelegationAlg::ES256));
  auto claims_bytes = base::base64url_decode(parts.at(1));
  ASSERT_TRUE(claims_bytes.has_value());
  EXPECT_EQ(std::string(claims_bytes->begin(), claims_bytes->end()), expected);
}

TEST(DelegationToken, TextValuesAreEscapedNotRejected) {
  struct Case {
    std::string nonce;
    const char* written;
  };
  const Case cases[] = {
      {R"(a"b\c)", R"("nonce":"a\"b\\c")"},
      {"line\nfeed\ttab", R"("nonce":"line\nfeed\ttab")"},
      {std::string("nul\0x", 5), R"("nonce":"nul\u0000x")"},
      {"\x1f", R"("nonce":"\u001f")"},
      {"bl\xc3\xa5", "\"nonce\":\"bl\xc3\xa5\""},  // UTF-8 kept as it is
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.written);
    const std::string json = write_delegation_claims(claims_with_nonce(c.nonce));
    EXPECT_NE(json.find(c.written), std::string::npos) << json;
    // A JSON reader gives back the very nonce.
    const auto parsed = nlohmann::json::parse(json);
    EXPECT_EQ(parsed.at("nonce").get<std::string>(), c.nonce);
    EXPECT_EQ(parsed.at("aud"), "https://api.example.com");
  }
}

TEST(DelegationToken, SignaturePartLengths) {
  const std::string input = delegation_signing_input(claims_with_nonce("n"), DelegationAlg::RS256);
  const std::vector<std::uint8_t> rsa_signature(256, 0xAB);
  const auto rsa_parts = split(finish_compact_jws(input, rsa_signature));
  ASSERT_EQ(rsa_parts.size(), 3u);
  EXPECT_EQ(rsa_parts[2].size(), 342u);
  EXPECT_EQ(rsa_parts[0] + "." + rsa_parts[1], input);
}

TEST(DelegationToken, Es256TokenVerifiesUnderTheDeviceKey) {
  auto device_key = base::P256PrivateKey::generate();
  auto session_key = base::P256PrivateKey::generate();
  ASSERT_TRUE(device_key && session_key);
  const DelegationClaims claims{"http://localhost:8080", "machine-1", "nonce-xyz",
                                public_jwk_from_point(session_key->public_point())};
  const std::string input = delegation_signing_input(claims, DelegationAlg::ES256);
  auto signature = device_key->sign(base::as_bytes(input));
  ASSERT_TRUE(signature.has_value());
  const std::string token = finish_compact_jws(input, *signature);

  const auto parts = split(token);
  ASSERT_EQ(parts.size(), 3u);
  EXPECT_EQ(parts[2].size(), 86u);
  EXPECT_EQ(token.find_first_of(" =+/\n"), std::string::npos);
  auto raw = base::base64url_decode(parts[2]);
  ASSERT_TRUE(raw.has_value());
  ASSERT_EQ(raw->size(), 64u);
  base::P256Signature decoded{};
  std::copy(raw->begin(), raw->end(), decoded.begin());
  EXPECT_TRUE(base::p256_verify(device_key->public_point(), base::as_bytes(input), decoded));
  EXPECT_FALSE(base::p256_verify(session_key->public_point(), base::as_bytes(input), decoded));
}

}  // namespace
}  // namespace quorbel::auth
