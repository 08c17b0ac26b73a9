// sign_request: one backend request signed with a login's session key.
#include "quorbel/auth/signing.hpp"

#include "quorbel/base/codec.hpp"

namespace quorbel::auth {

std::expected<SignedHeaders, AuthError> sign_request(
    const base::P256PrivateKey& session_key, std::string_view method, const net::Url& url,
    const std::optional<base::Sha256Digest>& body_digest, const SignatureParams& params) {
  // The method is refused before anything is encoded or signed.
  if (auto ok = check_method(method); !ok)
    return std::unexpected(ok.error());
  std::optional<std::string> content_digest;
  if (body_digest)
    content_digest = content_digest_value(*body_digest);
  // This also applies the backend URL rule again, so a URL with the wrong scheme or with
  // credentials is never signed.
  auto target_uri = canonical_target_uri(url);
  if (!target_uri)
    return std::unexpected(target_uri.error());

  // The digest text signed here is the same string that is later sent as Content-Digest.
  SignatureBase covered = signature_base(method, *target_uri, content_digest, params);
  auto signature = session_key.sign(base::as_bytes(covered.base));
  if (!signature) {
    // Only an exhausted allocator makes a valid in-memory key fail; the error
    // type has no variant of its own for it.
    return std::unexpected(SignFailed{ErrorCause(std::move(signature.error().text))});
  }

  SignedHeaders headers;
  headers.signature_input.reserve(5 + covered.params.size());
  headers.signature_input += "sig1=";
  // These are the bytes that end the signed base; sending them in another form would make the
  // signature fail to verify.
  headers.signature_input += covered.params;
  // Room for sig1=: (6), the base64 of a 64-byte signature (22 groups of 4, so 88) and the closing
  // colon.
  headers.signature.reserve(6 + 88 + 1);
  headers.signature += "sig1=:";
  headers.signature += base::base64_encode(*signature);
  headers.signature += ':';
  // Moved only now, after the signature base has read it.
  headers.content_digest = std::move(content_digest);
  headers.authorization = params.authorization;
  return headers;
}

// Appends without looking for headers of the same name, so calling it twice on one list leaves
// duplicates. The two optional headers are added just when the signature covers them.
void add_signature_headers(net::HttpHeaders& headers, const SignedHeaders& signed_headers) {
  headers.emplace_back("Signature-Input", signed_headers.signature_input);
  headers.emplace_back("Signature", signed_headers.signature);
  if (signed_headers.content_digest)
    headers.emplace_back("Content-Digest", *signed_headers.content_digest);
  if (signed_headers.authorization)
    headers.emplace_back("Authorization", *signed_headers.authorization);
}

}  // namespace quorbel::auth
