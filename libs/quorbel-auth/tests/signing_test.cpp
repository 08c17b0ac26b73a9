/*
 * Checks sign_request from the outside: the headers it returns must verify against a signature
 * base that the test builds separately, either through signature_base or as literal text. The key
 * is new for each test, so signatures are verified with its public half and not compared with
 * stored values. The remaining tests cover refused methods and URLs, with the exact error texts,
 * and the form of the audience in delegation claims.
 */
#include "quorbel/auth/signing.hpp"

#include <gtest/gtest.h>

#include <string>

#include "quorbel/auth/jwk.hpp"
#include "quorbel/auth/token.hpp"
#include "quorbel/base/codec.hpp"
#include "quorbel/net/url.hpp"

namespace quorbel::auth {
namespace {

net::Url parse(std::string_view text) {
  auto url = net::Url::parse(text);
  EXPECT_TRUE(url.has_value()) << text;
  return std::move(*url);
}

class SignRequest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto key = base::P256PrivateKey::generate();
    ASSERT_TRUE(key.has_value());
    // The key is held in an optional because it can only be put in place once its generation has
    // been checked.
    key_.emplace(std::move(*key));
    params_.keyid = jwk_thumbprint(public_jwk_from_point(key_->public_point()));
  }

  // The signature decoded from "sig1=:...:" and checked against `base`.
  bool verifies(const SignedHeaders& headers, const std::string& base) const {
    const std::string& field = headers.signature;
    // The field must be 95 characters long: 6 for the opening, 88 for the base64 of 64 bytes (22
    // groups of 4) and 1 for the closing colon.
    if (!field.starts_with("sig1=:") || !field.ends_with(":") || field.size() != 6 + 88 + 1)
      return false;
    auto raw = base::base64_decode(std::string_view(field).substr(6, 88));
    // 88 base64 characters can hold 64 to 66 bytes, depending on the padding. The size is checked
    // before the copy, because the array below has a fixed length.
    if (!raw || raw->size() != 64)
      return false;
    base::P256Signature signature{};
    std::copy(raw->begin(), raw->end(), signature.begin());
    return base::p256_verify(key_->public_point(), base::as_bytes(base), signature);
  }

  std::optional<base::P256PrivateKey> key_;
  // The keyid stays empty until SetUp has a key to take it from. Without a value for the
  // authorization, the signature does not cover that header.
  SignatureParams params_{"", 1'700'000'123, std::nullopt};
};

TEST_F(SignRequest, CoversWhatTheRequestCarries) {
  // The upper case host, the default port, the space and the fragment each change on the way to
  // `target`: lowercased, dropped, escaped and dropped.
  const net::Url url = parse("https://API.example.com:443/api/a b?q=1#fragment");
  const std::string target = "https://api.example.com/api/a%20b?q=1";
  const base::Sha256Digest body = base::sha256(base::as_bytes(R"({"hello": "world"})"));
  const std::string digest = "sha-256=:X48E9qOokqqrvdts8nOJRJN3OWDUoyWxBf7kbu9DBPE=:";
  struct Case {
    const char* name;
    bool body;
    bool authorization;
    int lines;
  };
  // Three lines are present in every base: the method, the target URI and the signature
  // parameters. A body and an authorization add one line each, so "both" has five.
  const Case cases[] = {
      {"bare", false, false, 3},
      {"authorization", false, true, 4},
      {"body", true, false, 4},
      {"both", true, true, 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Works on a copy, so the authorization of one case does not leak into the next.
    SignatureParams params = params_;
    if (c.authorization)
      params.authorization = "Bearer h.c.s";
    auto headers =
        sign_request(*key_, "POST", url, c.body ? std::optional(body) : std::nullopt, params);
    ASSERT_TRUE(headers.has_value()) << auth_error_text(headers.error());
    const auto expected =
        signature_base("POST", target, c.body ? std::optional(digest) : std::nullopt, params);
    // Lines are separated and not ended by newlines, so five lines hold four newlines and one has
    // to be added.
    EXPECT_EQ(std::count(expected.base.begin(), expected.base.end(), '\n') + 1, c.lines);
    EXPECT_EQ(headers->signature_input, "sig1=" + expected.params);
    EXPECT_TRUE(verifies(*headers, expected.base));
    EXPECT_EQ(headers->content_digest, c.body ? std::optional(digest) : std::nullopt);
    EXPECT_EQ(headers->authorization, params.authorization);
  }
}

TEST_F(SignRequest, FiveLineBaseIsByteExact) {
  SignatureParams params = params_;
  params.keyid = "kid";
  params.authorization = "Bearer t";
  // The digest of an empty body is still a digest, so content-digest is covered; only std::nullopt
  // leaves it out. The "|" in the path causes the parentheses to be escaped as well, and the bare
  // "?" is kept.
  auto headers = sign_request(*key_, "PATCH", parse("http://localhost:8080/api/a|(b)?"),
                              base::sha256({}), params);
  ASSERT_TRUE(headers.has_value());
  const std::string list =
      R"(("@method" "@target-uri" "content-digest" "authorization");created=1700000123;keyid="kid";counter=0)";
  EXPECT_EQ(headers->signature_input, "sig1=" + list);
  EXPECT_EQ(headers->content_digest, "sha-256=:47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU=:");
  // Written out by hand, so that a mistake shared by sign_request and signature_base would still
  // show.
  const std::string base =
      "\"@method\": PATCH\n"
      "\"@target-uri\": http://localhost:8080/api/a%7C%28b%29?\n"
      "\"content-digest\": sha-256=:47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU=:\n"
      "\"authorization\": Bearer t\n"
      "\"@signature-params\": " +
      list;
  EXPECT_TRUE(verifies(*headers, base));
  // One more newline at the end must break the signature, which pins down that the last line has
  // none.
  EXPECT_FALSE(verifies(*headers, base + "\n"));
}

// The signature values are not compared with each other, because ECDSA may give a different valid
// signature each time. What must be equal is the signed text.
TEST_F(SignRequest, SameInputsSameBase) {
  const net::Url url = parse("https://api.example.com/api/x");
  auto first = sign_request(*key_, "GET", url, std::nullopt, params_);
  auto second = sign_request(*key_, "GET", url, std::nullopt, params_);
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->signature_input, second->signature_input);
  const auto base = signature_base("GET", "https://api.example.com/api/x", std::nullopt, params_);
  EXPECT_TRUE(verifies(*first, base.base));
  EXPECT_TRUE(verifies(*second, base.base));
}

TEST_F(SignRequest, MethodsMustBeUppercaseAndAreCheckedFirst) {
  const net::Url good = parse("https://api.example.com/api/x");
  for (const char* method : {"GET", "PATCH"})
    EXPECT_TRUE(sign_request(*key_, method, good, std::nullopt, params_).has_value()) << method;
  // The URL here breaks the scheme rule too; the method is reported.
  const net::Url bad = parse("http://api.example.com/api/x");
  // Upper case alone is not enough: "M-SEARCH" is refused for its hyphen, and the empty method is
  // refused too, with the same message.
  for (const char* method : {"get", "Get", "M-SEARCH", ""}) {
    SCOPED_TRACE(method);
    auto result = sign_request(*key_, method, bad, std::nullopt, params_);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(auth_error_text(result.error()),
              std::string("invalid method \"") + method + "\": it must be uppercase");
  }
}

TEST_F(SignRequest, RefusesUrlsTheBackendRuleRefuses) {
  struct Case {
    const char* url;
    const char* text;
  };
  // Public hosts need https and loopback needs http. The messages about scheme and credentials
  // quote the whole URL, while the one about percent-encoding quotes only the path.
  const Case cases[] = {
      {"http://api.example.com/x",
       "invalid URL: http://api.example.com/x must use https, which the backend assumes for its "
       "host"},
      {"https://127.0.0.1/x",
       "invalid URL: https://127.0.0.1/x must use http, which the backend assumes for its host"},
      {"https://user@api.example.com/x",
       "invalid URL: https://user@api.example.com/x has credentials"},
      {"https://api.example.com/a%zz", "invalid URL: /a%zz has an invalid percent-encoding"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    auto result = sign_request(*key_, "GET", parse(c.url), base::sha256({}), params_);
    ASSERT_FALSE(result.has_value());
    ASSERT_TRUE(std::holds_alternative<InvalidUrl>(result.error()));
    EXPECT_EQ(auth_error_text(result.error()), c.text);
  }
}

// The audience of a delegation token is the origin's ASCII serialization.
TEST(DelegationAudience, OriginWithoutDefaultPortOrSlash) {
  struct Case {
    const char* url;
    const char* aud;
  };
  // The literal with the umlaut is split because a hex escape takes in all hex digits that follow,
  // and the "c" of "cher" is one.
  const Case cases[] = {
      {"https://API.example.com:443/some/path?q#f", "https://api.example.com"},
      {"http://localhost:8080/", "http://localhost:8080"},
      {"https://b\xc3\xbc"
       "cher.example/",
       "https://xn--bcher-kva.example"},
  };
  for (const auto& c : cases) {
    const std::string aud = parse(c.url).origin();
    EXPECT_EQ(aud, c.aud);
    // The claims text must begin with the audience, so the check covers both the value and its
    // place as the first member.
    const std::string claims = write_delegation_claims({aud, "s", "n", PublicJwk{}});
    EXPECT_TRUE(claims.starts_with(std::string("{\"aud\":\"") + c.aud + "\",")) << claims;
  }
}

}  // namespace
}  // namespace quorbel::auth
