/*
 * Computes SHA-256 digests, at once or in pieces, and creates, loads, stores and uses P-256
 * signing keys through OpenSSL. Both ways of making a private key read its public point once and
 * keep it beside the key. Signatures are passed around as 64 raw bytes, r then s, while OpenSSL
 * works in DER, so signing converts from DER and verifying converts back to it. Functions that can
 * report an error add the text of OpenSSL's own queued error when there is one.
 */
#include "quorbel/base/crypto.hpp"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/ecdsa.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/x509.h>

#include <cstring>
#include <mutex>

namespace quorbel::base {
namespace {

// The free function is a template argument, so the deleter has no state and an owning pointer is
// built from the raw pointer alone.
template <typename T, void (*Free)(T*)>
struct Deleter {
  void operator()(T* p) const { Free(p); }
};
using PkeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using PkeyCtxPtr = std::unique_ptr<EVP_PKEY_CTX, Deleter<EVP_PKEY_CTX, EVP_PKEY_CTX_free>>;
using MdCtxPtr = std::unique_ptr<EVP_MD_CTX, Deleter<EVP_MD_CTX, EVP_MD_CTX_free>>;
using EcdsaSigPtr = std::unique_ptr<ECDSA_SIG, Deleter<ECDSA_SIG, ECDSA_SIG_free>>;
using BnPtr = std::unique_ptr<BIGNUM, Deleter<BIGNUM, BN_free>>;
using PkcsPtr =
    std::unique_ptr<PKCS8_PRIV_KEY_INFO, Deleter<PKCS8_PRIV_KEY_INFO, PKCS8_PRIV_KEY_INFO_free>>;
using ParamBldPtr = std::unique_ptr<OSSL_PARAM_BLD, Deleter<OSSL_PARAM_BLD, OSSL_PARAM_BLD_free>>;
using ParamPtr = std::unique_ptr<OSSL_PARAM, Deleter<OSSL_PARAM, OSSL_PARAM_free>>;

// Adds the oldest error queued on this thread to `what`, then empties the queue so that leftovers
// do not show up in the text of a later, unrelated failure. With an empty queue the text is `what`
// alone.
CryptoError openssl_error(const char* what) {
  std::string text = what;
  const unsigned long code = ERR_get_error();
  if (code != 0) {
    char buffer[256];
    ERR_error_string_n(code, buffer, sizeof buffer);
    text += ": ";
    text += buffer;
  }
  ERR_clear_error();
  return CryptoError{std::move(text)};
}

bool is_p256(EVP_PKEY* key) {
  if (EVP_PKEY_get_base_id(key) != EVP_PKEY_EC)
    return false;
  char group[64] = {};
  std::size_t length = 0;
  if (EVP_PKEY_get_utf8_string_param(key, OSSL_PKEY_PARAM_GROUP_NAME, group, sizeof group,
                                     &length) != 1) {
    return false;
  }
  // Two names for the same curve.
  return std::strcmp(group, "prime256v1") == 0 || std::strcmp(group, "P-256") == 0;
}

std::expected<P256Point, CryptoError> read_point(EVP_PKEY* key) {
  P256Point point{};
  std::size_t length = 0;
  // Only the uncompressed form passes: a lead byte of 0x04 and a length that fills the whole
  // array. A compressed point is shorter and starts with 0x02 or 0x03.
  if (EVP_PKEY_get_octet_string_param(key, OSSL_PKEY_PARAM_PUB_KEY, point.data(), point.size(),
                                      &length) != 1 ||
      length != point.size() || point[0] != 0x04) {
    return std::unexpected(openssl_error("cannot read the P-256 public point"));
  }
  return point;
}

// Builds a key that can verify but not sign. OpenSSL decodes the point during the import, so
// coordinates that are not on the curve fail here, before any signature is looked at.
std::expected<PkeyPtr, CryptoError> public_key(const P256Point& point) {
  ParamBldPtr builder(OSSL_PARAM_BLD_new());
  if (!builder ||
      OSSL_PARAM_BLD_push_utf8_string(builder.get(), OSSL_PKEY_PARAM_GROUP_NAME, "prime256v1", 0) !=
          1 ||
      OSSL_PARAM_BLD_push_octet_string(builder.get(), OSSL_PKEY_PARAM_PUB_KEY, point.data(),
                                       point.size()) != 1) {
    return std::unexpected(openssl_error("cannot build a P-256 public key"));
  }
  // The builder only refers to the pushed bytes until this call copies them, so `point` has to
  // stay alive up to here.
  ParamPtr params(OSSL_PARAM_BLD_to_param(builder.get()));
  PkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
  EVP_PKEY* raw = nullptr;
  if (!params || !ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1 ||
      EVP_PKEY_fromdata(ctx.get(), &raw, EVP_PKEY_PUBLIC_KEY, params.get()) != 1) {
    return std::unexpected(openssl_error("invalid P-256 public point"));
  }
  return PkeyPtr(raw);
}

}  // namespace

struct P256PrivateKey::Impl {
  explicit Impl(PkeyPtr k) : key(std::move(k)) {}
  PkeyPtr key;
  // A signing context kept between signatures, since making one costs about a
  // tenth of the signature itself. Whoever holds the mutex uses it; a caller
  // that finds it taken signs with a context of its own.
  std::mutex sign_mutex;
  // Null until the first signature made under sign_mutex, and again after one fails there; touched
  // only with the mutex held.
  PkeyCtxPtr sign_ctx;
};

Sha256Digest sha256(std::span<const std::uint8_t> bytes) {
  Sha256Digest digest{};
  unsigned int length = 0;
  // EVP_Digest with SHA-256 cannot fail for in-memory input short of allocation failure.
  EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr);
  return digest;
}

struct Sha256Stream::Impl {
  MdCtxPtr context{EVP_MD_CTX_new()};
};

// Allocation failures aside, SHA-256 over memory cannot fail, as above.
Sha256Stream::Sha256Stream() : impl_(std::make_unique<Impl>()) {
  EVP_DigestInit_ex(impl_->context.get(), EVP_sha256(), nullptr);
}
// Defaulted here, where Impl is complete and can be destroyed. A moved-from stream has no Impl
// left, so it may only be assigned to or destroyed.
Sha256Stream::Sha256Stream(Sha256Stream&&) noexcept = default;
Sha256Stream& Sha256Stream::operator=(Sha256Stream&&) noexcept = default;
Sha256Stream::~Sha256Stream() = default;

void Sha256Stream::update(std::span<const std::uint8_t> bytes) {
  EVP_DigestUpdate(impl_->context.get(), bytes.data(), bytes.size());
}

// Ends the computation: the context is not initialised again, so neither update nor a second
// finish may follow. A new message needs a new stream.
Sha256Digest Sha256Stream::finish() {
  Sha256Digest digest{};
  unsigned int length = 0;
  EVP_DigestFinal_ex(impl_->context.get(), digest.data(), &length);
  return digest;
}

// `point` must be the public half of the key in `impl`; nothing here compares them.
P256PrivateKey::P256PrivateKey(std::unique_ptr<Impl> impl, const P256Point& point)
    : impl_(std::move(impl)), point_(point) {}
P256PrivateKey::P256PrivateKey(P256PrivateKey&&) noexcept = default;
P256PrivateKey& P256PrivateKey::operator=(P256PrivateKey&&) noexcept = default;
P256PrivateKey::~P256PrivateKey() = default;

std::expected<P256PrivateKey, CryptoError> P256PrivateKey::generate() {
  PkeyPtr key(EVP_EC_gen("prime256v1"));
  if (!key)
    return std::unexpected(openssl_error("cannot generate a P-256 key"));
  // Read before the key moves into the Impl below.
  auto point = read_point(key.get());
  if (!point)
    return std::unexpected(point.error());
  return P256PrivateKey(std::make_unique<Impl>(std::move(key)), *point);
}

std::expected<P256PrivateKey, CryptoError> P256PrivateKey::from_pkcs8_der(
    std::span<const std::uint8_t> der) {
  const unsigned char* cursor = der.data();
  PkcsPtr info(d2i_PKCS8_PRIV_KEY_INFO(nullptr, &cursor, static_cast<long>(der.size())));
  // The parser leaves `cursor` behind the structure it read, so a cursor short of the end means
  // trailing bytes, which are refused too.
  if (!info || cursor != der.data() + der.size()) {
    return std::unexpected(openssl_error("invalid PKCS#8 private key"));
  }
  PkeyPtr key(EVP_PKCS82PKEY(info.get()));
  if (!key)
    return std::unexpected(openssl_error("invalid PKCS#8 private key"));
  // PKCS#8 is a general wrapper that can equally hold an RSA key or another curve.
  if (!is_p256(key.get()))
    return std::unexpected(CryptoError{"the key is not a P-256 key"});
  auto point = read_point(key.get());
  if (!point)
    return std::unexpected(point.error());
  return P256PrivateKey(std::make_unique<Impl>(std::move(key)), *point);
}

std::expected<std::vector<std::uint8_t>, CryptoError> P256PrivateKey::to_pkcs8_der() const {
  PkcsPtr info(EVP_PKEY2PKCS8(impl_->key.get()));
  if (!info)
    return std::unexpected(openssl_error("cannot encode the private key"));
  // A null pointer asks OpenSSL to allocate the buffer, which then has to be freed here.
  unsigned char* out = nullptr;
  const int length = i2d_PKCS8_PRIV_KEY_INFO(info.get(), &out);
  if (length <= 0)
    return std::unexpected(openssl_error("cannot encode the private key"));
  std::vector<std::uint8_t> der(out, out + length);
  // Wipes the buffer before freeing it, since it holds the private key. The vector is a second
  // copy, which passes to the caller.
  OPENSSL_clear_free(out, static_cast<std::size_t>(length));
  return der;
}

std::expected<P256Signature, CryptoError> P256PrivateKey::sign(
    std::span<const std::uint8_t> message) const {
  return sign_digest(sha256(message));
}

// Signs the digest as given, without hashing again. p256_verify hashes its message itself, so the
// signature verifies only for a message whose SHA-256 is `digest`.
std::expected<P256Signature, CryptoError> P256PrivateKey::sign_digest(
    const Sha256Digest& digest) const {
  const auto new_context = [this]() -> std::expected<PkeyCtxPtr, CryptoError> {
    PkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, impl_->key.get(), nullptr));
    if (!ctx || EVP_PKEY_sign_init(ctx.get()) != 1)
      return std::unexpected(openssl_error("cannot start an ECDSA signature"));
    return ctx;
  };
  const auto sign_with = [&](EVP_PKEY_CTX* ctx) -> std::expected<P256Signature, CryptoError> {
    // A DER signature for this curve takes at most 72 bytes: two integers of up to 33 bytes, each
    // with a 2-byte header, and 2 bytes for the sequence, 2 * 35 + 2.
    unsigned char der[80];
    std::size_t length = sizeof der;
    if (EVP_PKEY_sign(ctx, der, &length, digest.data(), digest.size()) != 1)
      return std::unexpected(openssl_error("ECDSA signing failed"));
    return p256_signature_from_der({der, length});
  };

  // Never waits; a failed try costs one new context. When taken, the lock lasts until return and
  // so also covers creating and dropping sign_ctx.
  std::unique_lock lock(impl_->sign_mutex, std::try_to_lock);
  if (!lock.owns_lock()) {
    auto ctx = new_context();
    if (!ctx)
      return std::unexpected(ctx.error());
    return sign_with(ctx->get());
  }
  // An initialised context can sign repeatedly, so it is made once and then reused.
  if (!impl_->sign_ctx) {
    auto ctx = new_context();
    if (!ctx)
      return std::unexpected(ctx.error());
    impl_->sign_ctx = std::move(*ctx);
  }
  auto signature = sign_with(impl_->sign_ctx.get());
  if (!signature)
    impl_->sign_ctx.reset();  // start afresh next time
  return signature;
}

std::expected<P256Signature, CryptoError> p256_signature_from_der(
    std::span<const std::uint8_t> der) {
  const unsigned char* cursor = der.data();
  EcdsaSigPtr sig(d2i_ECDSA_SIG(nullptr, &cursor, static_cast<long>(der.size())));
  if (!sig || cursor != der.data() + der.size()) {
    return std::unexpected(openssl_error("invalid DER ECDSA signature"));
  }
  P256Signature out{};
  // Borrowed pointers: `sig` keeps ownership of both numbers.
  const BIGNUM* r = ECDSA_SIG_get0_r(sig.get());
  const BIGNUM* s = ECDSA_SIG_get0_s(sig.get());
  // Writes each number at a fixed width with zeros on the left: r = 1 becomes 31 zero bytes and
  // 0x01. DER's extra sign byte is not part of the number and disappears. A number that needs more
  // than 32 bytes gives -1.
  if (BN_bn2binpad(r, out.data(), 32) != 32 || BN_bn2binpad(s, out.data() + 32, 32) != 32) {
    return std::unexpected(CryptoError{"ECDSA signature component longer than 32 bytes"});
  }
  return out;
}

// Answers false for a bad point, a malformed signature and a plain mismatch alike, so a caller
// cannot tell them apart.
bool p256_verify(const P256Point& point, std::span<const std::uint8_t> message,
                 const P256Signature& signature) {
  auto key = public_key(point);
  if (!key)
    return false;
  BnPtr r(BN_bin2bn(signature.data(), 32, nullptr));
  BnPtr s(BN_bin2bn(signature.data() + 32, 32, nullptr));
  EcdsaSigPtr sig(ECDSA_SIG_new());
  // Takes over r and s only when it succeeds, so they are released after this test; on failure
  // their own pointers still free them.
  if (!r || !s || !sig || ECDSA_SIG_set0(sig.get(), r.get(), s.get()) != 1)
    return false;
  (void)r.release();  // owned by sig now
  (void)s.release();
  unsigned char* der = nullptr;
  const int der_length = i2d_ECDSA_SIG(sig.get(), &der);
  if (der_length <= 0)
    return false;
  const Sha256Digest digest = sha256(message);
  PkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key->get(), nullptr));
  // Compared with 1 because a mismatch gives 0 and other failures can give a negative value, which
  // would count as true.
  const bool ok = ctx && EVP_PKEY_verify_init(ctx.get()) == 1 &&
                  EVP_PKEY_verify(ctx.get(), der, static_cast<std::size_t>(der_length),
                                  digest.data(), digest.size()) == 1;
  // `der` has no owning pointer, so an early return added between its creation and this line would
  // leak it.
  OPENSSL_free(der);
  // A refused signature can leave queued errors, which would otherwise surface in the next
  // openssl_error on this thread.
  ERR_clear_error();
  return ok;
}

}  // namespace quorbel::base
