// The backend URL rule, the target URI and HTTP message signatures (RFC 9421).
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "quorbel/auth/crypto.hpp"
#include "quorbel/auth/errors.hpp"
#include "quorbel/auth/url.hpp"

namespace quorbel::auth {

std::expected<void, AuthError> check_backend_url(const Url& url);
std::expected<std::string, AuthError> canonical_target_uri(const Url& url);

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

std::expected<SignedHeaders, AuthError> sign_request(const P256PrivateKey& session_key,
                                                     std::string_view method, const Url& url,
                                                     const std::optional<Sha256Digest>& body_digest,
                                                     const SignatureParams& params);

}  // namespace quorbel::auth
