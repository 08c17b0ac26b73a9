// The signature base of an HTTP message signature (RFC 9421 section 2.5) and
// the Content-Digest value (RFC 9530).
#include <charconv>

#include "quorbel/auth/signing.hpp"
#include "quorbel/base/codec.hpp"

namespace quorbel::auth {
namespace {

// Writes one component line: method GET gives "@method": GET and a newline.
void append_line(std::string& base, std::string_view name, std::string_view value) {
  base += '"';
  base += name;
  base += "\": ";
  base += value;
  base += '\n';
}

}  // namespace

std::expected<void, AuthError> check_method(std::string_view method) {
  // The flag starts false for an empty method, which the loop would otherwise let through. GET
  // passes; get and M-SEARCH do not.
  bool ok = !method.empty();
  for (const char c : method)
    ok = ok && c >= 'A' && c <= 'Z';
  if (!ok)
    return std::unexpected(InvalidMethod{std::string(method)});
  return {};
}

std::string content_digest_value(const base::Sha256Digest& digest) {
  // The colons mark a byte sequence in a structured field, which takes standard base64, not the
  // base64url used in tokens.
  std::string out = "sha-256=:";
  out += base::base64_encode(digest);
  out += ':';
  return out;
}

SignatureBase signature_base(std::string_view method, std::string_view target_uri,
                             const std::optional<std::string>& content_digest,
                             const SignatureParams& params) {
  SignatureBase result;
  // The two strings grow in step: a component is named in the list in the same order as its line
  // stands in the base, since a verifier rebuilds the base from that list.
  std::string& base = result.base;
  std::string& list = result.params;
  list.reserve(128 + params.keyid.size());
  base.reserve(256 + target_uri.size() + (params.authorization ? params.authorization->size() : 0));

  list += "(\"@method\" \"@target-uri\"";
  append_line(base, "@method", method);
  append_line(base, "@target-uri", target_uri);
  if (content_digest) {
    list += " \"content-digest\"";
    append_line(base, "content-digest", *content_digest);
  }
  if (params.authorization) {
    list += " \"authorization\"";
    append_line(base, "authorization", *params.authorization);
  }
  list += ");created=";
  // 24 characters hold any 64-bit number, which needs at most 20, so the conversion cannot run out
  // of room.
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, params.created).ptr;
  list.append(digits, end);
  list += ";keyid=\"";
  // The id goes in unescaped; the thumbprint that the signer passes is base64url and has no quote
  // or backslash.
  list += params.keyid;
  list += "\";counter=0";

  // The last line ends without a newline; adding one would change the signed bytes.
  base += "\"@signature-params\": ";
  base += list;
  return result;
}

}  // namespace quorbel::auth
