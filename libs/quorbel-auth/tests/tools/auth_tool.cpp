// Prints, as one JSON document, what the Node oracles check independently:
// fresh keys' JWKs and thumbprints, ES256 delegation tokens, raw signatures
// whose halves begin with zero bytes, and signed requests.
#include <cstdio>
#include <iostream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "quorbel/auth/jwk.hpp"
#include "quorbel/auth/signing.hpp"
#include "quorbel/auth/token.hpp"
#include "quorbel/base/codec.hpp"
#include "quorbel/base/crypto.hpp"
#include "quorbel/net/url.hpp"

namespace {

using namespace quorbel::auth;
namespace net = quorbel::net;
using json = nlohmann::ordered_json;

constexpr int kTries = 20'000;  // one key in 256 has a zero first byte

json jwk_json(const PublicJwk& jwk) {
  return json::parse(write_jwk(jwk));
}

std::optional<quorbel::base::P256PrivateKey> key_where(auto&& wanted) {
  for (int i = 0; i < kTries; ++i) {
    auto key = quorbel::base::P256PrivateKey::generate();
    if (!key)
      return std::nullopt;
    if (wanted(key->public_point()))
      return std::move(*key);
  }
  return std::nullopt;
}

bool add_keys(json& out) {
  struct Kind {
    const char* name;
    bool (*wanted)(const quorbel::base::P256Point&);
  };
  const Kind kinds[] = {
      {"random", [](const quorbel::base::P256Point&) { return true; }},
      {"random", [](const quorbel::base::P256Point&) { return true; }},
      {"random", [](const quorbel::base::P256Point&) { return true; }},
      {"x_leading_zero", [](const quorbel::base::P256Point& p) { return p[1] == 0; }},
      {"y_leading_zero", [](const quorbel::base::P256Point& p) { return p[33] == 0; }},
  };
  for (const auto& kind : kinds) {
    auto key = key_where(kind.wanted);
    if (!key)
      return false;
    const PublicJwk jwk = public_jwk_from_point(key->public_point());
    out.push_back(
        {{"kind", kind.name}, {"jwk", jwk_json(jwk)}, {"thumbprint", jwk_thumbprint(jwk)}});
  }
  return true;
}

bool add_tokens(json& out) {
  struct Case {
    const char* aud;
    const char* sub;
    const char* nonce;
  };
  const Case cases[] = {
      {"https://api.example.com", "cred-1", "n0nce-AAAA"},
      {"http://localhost:8080", "machine-7f3a", "with \"quotes\" and \\backslash\\"},
      {"https://xn--bcher-kva.example", "p\xc3\xa9rsonal", "tab\there\nline \x01 bl\xc3\xa5"},
  };
  for (const auto& c : cases) {
    auto device_key = quorbel::base::P256PrivateKey::generate();
    auto session_key = quorbel::base::P256PrivateKey::generate();
    if (!device_key || !session_key)
      return false;
    const DelegationClaims claims{c.aud, c.sub, c.nonce,
                                  public_jwk_from_point(session_key->public_point())};
    const std::string input = delegation_signing_input(claims, DelegationAlg::ES256);
    auto signature = device_key->sign(quorbel::base::as_bytes(input));
    if (!signature)
      return false;
    out.push_back({{"token", finish_compact_jws(input, *signature)},
                   {"device_jwk", jwk_json(public_jwk_from_point(device_key->public_point()))},
                   {"claims",
                    {{"aud", c.aud},
                     {"sub", c.sub},
                     {"nonce", c.nonce},
                     {"cnf", {{"jwk", jwk_json(claims.cnf)}}}}}});
  }
  return true;
}

// Signatures whose r or s begins with a zero byte, which a careless r||s
// conversion would shift or shorten.
bool add_signatures(json& out) {
  auto key = quorbel::base::P256PrivateKey::generate();
  if (!key)
    return false;
  const json jwk = jwk_json(public_jwk_from_point(key->public_point()));
  bool zero_r = false;
  bool zero_s = false;
  for (int i = 0; i < kTries && !(zero_r && zero_s); ++i) {
    const std::string message = "message " + std::to_string(i);
    auto signature = key->sign(quorbel::base::as_bytes(message));
    if (!signature)
      return false;
    const bool r = (*signature)[0] == 0 && !zero_r;
    const bool s = (*signature)[32] == 0 && !zero_s;
    if (!r && !s)
      continue;
    zero_r = zero_r || r;
    zero_s = zero_s || s;
    out.push_back({{"kind", r ? "r_leading_zero" : "s_leading_zero"},
                   {"jwk", jwk},
                   {"message", message},
                   {"signature", quorbel::base::base64_encode(*signature)}});
  }
  return zero_r && zero_s;
}

bool add_requests(json& out) {
  struct Case {
    const char* method;
    const char* url;
    std::optional<std::string> body;
    bool authorization;
  };
  const Case cases[] = {
      {"GET", "https://api.example.com/api/missions", std::nullopt, false},
      {"GET", "https://api.example.com/api/missions", std::nullopt, true},
      {"POST", "https://api.example.com/api/missions/1/changes?since=5#part",
       std::string(R"({"hello": "world"})"), true},
      {"PUT", "https://api.example.com/api/empty", std::string(), true},
      {"PATCH", "https://API.Example.COM:443/api/a b/c", std::string("patch"), true},
      {"GET",
       "https://api.example.com/api/bl\xc3\xa5"
       "b\xc3\xa6r/\xe2\x82\xac?q=\xc3\xb8",
       std::nullopt, true},
      {"DELETE",
       "https://b\xc3\xbc"
       "cher.example/api/x",
       std::nullopt, true},
      {"GET", "http://localhost:8080/api/a|(b)", std::nullopt, true},
      {"GET", "http://127.0.0.1:3000/api/a/b%2fc?", std::nullopt, true},
      {"GET", "http://[::1]:8443/api/a%2Fb|c?x=%zz&y", std::nullopt, true},
      {"GET", "https://api.example.com/api/~!'()*[]$&+,;=:@/%41", std::nullopt, true},
      {"POST", "http://192.168.1.20/api/%7e%20x\\y", std::string("\x00\xff binary", 9), true},
  };
  std::uint64_t created = 1'700'000'000;
  for (const auto& c : cases) {
    auto session_key = quorbel::base::P256PrivateKey::generate();
    if (!session_key)
      return false;
    auto url = net::Url::parse(c.url);
    if (!url) {
      std::fprintf(stderr, "cannot parse %s: %s\n", c.url,
                   std::string(net::url_error_text(url.error())).c_str());
      return false;
    }
    const PublicJwk jwk = public_jwk_from_point(session_key->public_point());
    SignatureParams params{jwk_thumbprint(jwk), created++, std::nullopt};
    if (c.authorization)
      params.authorization = "Bearer header.claims.signature-" + std::to_string(created);
    std::optional<quorbel::base::Sha256Digest> digest;
    if (c.body)
      digest = quorbel::base::sha256(quorbel::base::as_bytes(*c.body));
    auto headers = sign_request(*session_key, c.method, *url, digest, params);
    if (!headers) {
      std::fprintf(stderr, "cannot sign %s: %s\n", c.url, auth_error_text(headers.error()).c_str());
      return false;
    }
    json h = {{"signature-input", headers->signature_input}, {"signature", headers->signature}};
    if (headers->content_digest)
      h["content-digest"] = *headers->content_digest;
    if (headers->authorization)
      h["authorization"] = *headers->authorization;
    out.push_back(
        {{"method", c.method},
         {"url", c.url},
         {"body", c.body ? json(quorbel::base::base64_encode(quorbel::base::as_bytes(*c.body)))
                         : json(nullptr)},
         {"created", params.created},
         {"keyid", params.keyid},
         {"jwk", jwk_json(jwk)},
         {"headers", h}});
  }
  return true;
}

}  // namespace

int main() {
  json out = {{"keys", json::array()},
              {"tokens", json::array()},
              {"signatures", json::array()},
              {"requests", json::array()}};
  if (!add_keys(out["keys"]) || !add_tokens(out["tokens"]) || !add_signatures(out["signatures"]) ||
      !add_requests(out["requests"])) {
    std::fprintf(stderr, "auth_tool: a case could not be produced\n");
    return 1;
  }
  std::cout << out.dump() << '\n';
  return 0;
}
