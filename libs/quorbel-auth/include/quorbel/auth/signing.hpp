// The backend URL rule, the target URI and HTTP message signatures (RFC 9421).
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "quorbel/auth/errors.hpp"
#include "quorbel/base/crypto.hpp"
#include "quorbel/net/http_client.hpp"
#include "quorbel/net/url.hpp"

namespace quorbel::auth {

std::expected<void, AuthError> check_backend_url(const net::Url& url);
std::expected<std::string, AuthError> canonical_target_uri(const net::Url& url);

struct SignatureParams {
  std::string keyid;
  std::uint64_t created = 0;
  std::optional<std::string> authorization;
};

struct SignedHeaders {
  std::string signature_input;
  std::string signature;
  std::optional<std::string> content_digest;
  std::optional<std::string> authorization;
};

// The method must be one or more of the capital letters A to Z; otherwise
// InvalidMethod carrying the method.
std::expected<void, AuthError> check_method(std::string_view method);

// The Content-Digest value of a body's SHA-256 (RFC 9530): "sha-256=:" base64 ":".
std::string content_digest_value(const base::Sha256Digest& digest);

// The RFC 9421 signature base and the signature parameters it ends with.
struct SignatureBase {
  std::string base;    // the bytes that are signed
  std::string params;  // ("@method" ...);created=..;keyid="..";counter=0
};

// Builds the base from inputs already checked: "@method", "@target-uri", then
// "content-digest" when given and "authorization" when `params` has one.
SignatureBase signature_base(std::string_view method, std::string_view target_uri,
                             const std::optional<std::string>& content_digest,
                             const SignatureParams& params);

// Signs one backend request with the session key (label "sig1"). Checks the
// method first, then the URL (canonical_target_uri). Pure: no clock, no state.
std::expected<SignedHeaders, AuthError> sign_request(
    const base::P256PrivateKey& session_key, std::string_view method, const net::Url& url,
    const std::optional<base::Sha256Digest>& body_digest, const SignatureParams& params);

// Adds the signed headers to a request's: Signature-Input, Signature, then
// Content-Digest and Authorization when present.
void add_signature_headers(net::HttpHeaders& headers, const SignedHeaders& signed_headers);

}  // namespace quorbel::auth
