/*
 * Verifies and creates signatures carried at the end of the signed file itself: content, then a
 * DER-encoded CMS structure, then a 16-byte trailer that starts with the structure's length and
 * ends with kSignatureMagic. Verification works backwards from the trailer to find the content,
 * checks the signature over it, then the signer's key usage, and last the chain up to a pinned
 * root key. The signing functions build the same block but only return it; placing it after the
 * content is the caller's task. Both directions can stream a file through a custom OpenSSL BIO, so
 * its size does not dictate memory use.
 */
#include "quorbel/platform/code_signature.hpp"

#include <fcntl.h>
#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <memory>

#include "openssl_ptr.hpp"
#include "quorbel/platform/file_io.hpp"
#include "quorbel/platform/io_error.hpp"
#include "quorbel/platform/unique_fd.hpp"

#ifndef QUORBEL_CODE_SIGNING_EKU
#define QUORBEL_CODE_SIGNING_EKU ""
#endif
#ifndef QUORBEL_CODE_SIGNING_ROOT_KEY
#define QUORBEL_CODE_SIGNING_ROOT_KEY ""
#endif

namespace quorbel::platform {
namespace {

using openssl::Bio;
using openssl::Cert;
using openssl::Deleter;
using openssl::Key;
using Cms = std::unique_ptr<CMS_ContentInfo, Deleter<CMS_ContentInfo_free>>;
using Store = std::unique_ptr<X509_STORE, Deleter<X509_STORE_free>>;
using StoreCtx = std::unique_ptr<X509_STORE_CTX, Deleter<X509_STORE_CTX_free>>;
using Eku = std::unique_ptr<EXTENDED_KEY_USAGE, Deleter<EXTENDED_KEY_USAGE_free>>;
// For stacks from OpenSSL's "get1" calls and those filled here, where the stack holds its own
// reference to each certificate.
struct CertsFree {
  void operator()(STACK_OF(X509) * certs) const { sk_X509_pop_free(certs, X509_free); }
};
using Certs = std::unique_ptr<STACK_OF(X509), CertsFree>;
// For the stack from CMS_get0_signers: the caller owns the stack, but its certificates still
// belong to the CMS structure, so freeing them here would release them twice.
struct StackOnlyFree {
  void operator()(STACK_OF(X509) * certs) const { sk_X509_free(certs); }
};
using CertRefs = std::unique_ptr<STACK_OF(X509), StackOnlyFree>;

constexpr std::size_t kTrailer = 16;
// Covers a missing, malformed or truncated block alike; kBadDigest is for a well-formed one whose
// verification over the content fails.
const std::string kNoSignature = "no trusted signature (0x800b0100)";
const std::string kBadDigest = "no trusted signature (0x80096010)";

std::string hex8(unsigned long value) {
  char text[16];
  std::snprintf(text, sizeof text, "%08lx", value & 0xffffffffUL);
  return text;
}

std::string lower(std::string text) {
  // The lambda takes unsigned char because std::tolower is undefined for negative values, which a
  // plain char can hold.
  std::ranges::transform(text, text.begin(),
                         [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// SHA-256 of the certificate's DER SubjectPublicKeyInfo, as lower-case hex.
std::optional<std::string> public_key_digest(X509* cert) {
  // A null pointer makes i2d_X509_PUBKEY allocate the output, which is freed below before the
  // digest's result is checked, so both outcomes release it.
  unsigned char* der = nullptr;
  const int length = i2d_X509_PUBKEY(X509_get_X509_PUBKEY(cert), &der);
  if (length <= 0)
    return std::nullopt;
  unsigned char digest[32];
  unsigned int digest_length = 0;
  const bool ok = EVP_Digest(der, static_cast<std::size_t>(length), digest, &digest_length,
                             EVP_sha256(), nullptr) == 1;
  OPENSSL_free(der);
  if (!ok)
    return std::nullopt;
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  for (unsigned int i = 0; i < digest_length; ++i) {
    text.push_back(kDigits[digest[i] >> 4]);
    text.push_back(kDigits[digest[i] & 0xf]);
  }
  return text;
}

// Pins the key rather than the certificate, so a root reissued with the same key still matches.
// Pins may be written in either case; a certificate whose key cannot be digested counts as not
// pinned.
bool is_pinned(X509* cert, const SignatureTrust& trust) {
  auto digest = public_key_digest(cert);
  if (!digest)
    return false;
  return std::ranges::any_of(trust.pinned_root_keys,
                             [&](const std::string& pin) { return lower(pin) == *digest; });
}

// A read-only BIO over the bytes [0, length) of a file, read with pread so
// that the content streams through the digest instead of into memory.
struct FileRange {
  // Borrowed: the range never closes it.
  int fd;
  std::uint64_t offset;  // of the next byte to fetch from the file
  std::uint64_t end;
  // Read ahead in large pieces: the digest asks for a few kilobytes at a time.
  std::vector<std::uint8_t> buffer = {};
  // The bytes of `buffer` from `taken` up to `filled` are fetched but not yet handed out; when the
  // two are equal the buffer is drained.
  std::size_t taken = 0;
  std::size_t filled = 0;
};

int file_range_read(BIO* bio, char* out, int size) {
  auto* range = static_cast<FileRange*>(BIO_get_data(bio));
  BIO_clear_retry_flags(bio);
  if (range == nullptr || size <= 0)
    return 0;
  // Goes to the file only once the buffer is drained. A 1.5 MiB range thus takes a 1 MiB fetch and
  // a 0.5 MiB one, if each read returns all it was asked for.
  if (range->taken == range->filled) {
    const std::uint64_t left = range->end - range->offset;
    if (left == 0)
      return 0;
    range->buffer.resize(1 << 20);
    // Capped by what is left of the range, so the signature block behind the content is never fed
    // into the digest.
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(left, range->buffer.size()));
    auto got = read_at(range->fd, range->offset, std::span(range->buffer).first(want));
    if (!got || *got == 0)
      return -1;  // an error, or the file is shorter than it was
    range->offset += *got;
    range->taken = 0;
    range->filled = *got;
  }
  // May hand out less than was asked when the buffer runs low; the next call refills it.
  const std::size_t count = std::min<std::size_t>(range->filled - range->taken, size);
  std::memcpy(out, range->buffer.data() + range->taken, count);
  range->taken += count;
  return static_cast<int>(count);
}

long file_range_ctrl(BIO* bio, int command, long, void*) {
  const auto* range = static_cast<const FileRange*>(BIO_get_data(bio));
  switch (command) {
    case BIO_CTRL_EOF:
      // The end is reached only when the file part is fetched and the buffer handed out; bytes
      // still waiting there would be lost if `offset` alone decided.
      return range == nullptr || (range->offset >= range->end && range->taken == range->filled) ? 1
                                                                                                : 0;
    case BIO_CTRL_FLUSH:
      return 1;
    default:
      return 0;
  }
}

const BIO_METHOD* file_range_method() {
  // Built once, on first use, and kept for the life of the process, since every BIO made from it
  // refers to it.
  static BIO_METHOD* const method = [] {
    BIO_METHOD* made = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "file range");
    BIO_meth_set_read(made, file_range_read);
    BIO_meth_set_ctrl(made, file_range_ctrl);
    return made;
  }();
  return method;
}

// A BIO over `range`, which must outlive it.
Bio file_range_bio(FileRange& range) {
  Bio bio(BIO_new(file_range_method()));
  if (bio) {
    BIO_set_data(bio.get(), &range);
    // OpenSSL refuses to read from a BIO that is not marked as initialised.
    BIO_set_init(bio.get(), 1);
  }
  return bio;
}

// The largest signature block accepted; a signature is a few kilobytes.
constexpr std::uint64_t kMaxSignatureBytes = 1 << 20;

std::expected<void, std::string> verify_open_file(int fd, const SignatureTrust& trust) {
  struct stat info {};
  if (::fstat(fd, &info) != 0)
    return std::unexpected("cannot read: " + IoError::from_errno(errno).text());
  const auto size = static_cast<std::uint64_t>(info.st_size);
  // Also keeps `size - kTrailer` below from wrapping around.
  if (size < kTrailer)
    return std::unexpected(kNoSignature);
  std::array<std::uint8_t, kTrailer> trailer{};
  auto read = read_at(fd, size - kTrailer, trailer);
  if (!read)
    return std::unexpected("cannot read: " + read.error().text());
  if (*read != kTrailer || !std::equal(kSignatureMagic.begin(), kSignatureMagic.end(),
                                       trailer.end() - kSignatureMagic.size()))
    return std::unexpected(kNoSignature);
  // The length is big-endian: trailer bytes 00 00 00 00 00 00 12 34 give 0x1234, or 4660.
  std::uint64_t der_length = 0;
  for (std::size_t i = 0; i < 8; ++i)
    der_length = (der_length << 8) | trailer[i];
  // The length comes from the file, so it is bounded before it sizes an allocation, and may not
  // exceed the bytes before the trailer, or the subtraction below would wrap.
  if (der_length == 0 || der_length > size - kTrailer || der_length > kMaxSignatureBytes)
    return std::unexpected(kNoSignature);
  // In a 10000-byte file with a 4660-byte structure, the content is the first 10000 - 16 - 4660 =
  // 5324 bytes.
  const std::uint64_t content_length = size - kTrailer - der_length;
  std::vector<std::uint8_t> der_bytes(static_cast<std::size_t>(der_length));
  read = read_at(fd, content_length, der_bytes);
  if (!read)
    return std::unexpected("cannot read: " + read.error().text());
  if (*read != der_bytes.size())
    return std::unexpected(kNoSignature);
  const std::uint8_t* der = der_bytes.data();
  const unsigned char* cursor = der;
  Cms cms(d2i_CMS_ContentInfo(nullptr, &cursor, static_cast<long>(der_length)));
  // d2i moves `cursor` past what it parsed; it must land exactly at the end, so extra bytes inside
  // the declared length are refused.
  if (!cms || cursor != der + der_length ||
      OBJ_obj2nid(CMS_get0_type(cms.get())) != NID_pkcs7_signed)
    return std::unexpected(kNoSignature);
  STACK_OF(CMS_SignerInfo)* infos = CMS_get0_SignerInfos(cms.get());
  if (infos == nullptr || sk_CMS_SignerInfo_num(infos) == 0)
    return std::unexpected("no signer");

  // Declared before the BIO that points to it, and so destroyed after it.
  FileRange range{fd, 0, content_length};
  Bio content = file_range_bio(range);
  if (!content)
    return std::unexpected("cannot read: out of memory");
  // Empties the thread's error queue, so that the reason read after a failure comes from this call
  // and not an earlier one.
  ERR_clear_error();
  // Checks only that the signature fits the content and the certificate it names. CMS_BINARY stops
  // OpenSSL from translating line endings, and the signer's certificate is left to the checks
  // below, hence no store here.
  if (CMS_verify(cms.get(), nullptr, nullptr, content.get(), nullptr,
                 CMS_BINARY | CMS_NO_SIGNER_CERT_VERIFY) != 1) {
    const unsigned long error = ERR_peek_last_error();
    ERR_clear_error();
    if (ERR_GET_REASON(error) == CMS_R_SIGNER_CERTIFICATE_NOT_FOUND)
      return std::unexpected("no signer");
    return std::unexpected(kBadDigest);
  }
  // OpenSSL can give the signers only after CMS_verify has succeeded, so this cannot move up.
  CertRefs signers(CMS_get0_signers(cms.get()));
  if (!signers || sk_X509_num(signers.get()) == 0)
    return std::unexpected("no signer");
  X509* signer = sk_X509_value(signers.get(), 0);

  Eku usages(static_cast<EXTENDED_KEY_USAGE*>(
      X509_get_ext_d2i(signer, NID_ext_key_usage, nullptr, nullptr)));
  if (!usages)
    return std::unexpected("no enhanced key usage");
  std::string listed;
  bool required = false;
  for (int i = 0; i < sk_ASN1_OBJECT_num(usages.get()); ++i) {
    char text[128];
    // The final 1 asks for the dotted number instead of a name, the form in which required_eku is
    // compared. The return value is the length needed, so an identifier too long for `text` is
    // skipped, neither listed nor matched.
    const int length = OBJ_obj2txt(text, sizeof text, sk_ASN1_OBJECT_value(usages.get(), i), 1);
    if (length <= 0 || static_cast<std::size_t>(length) >= sizeof text)
      continue;
    const std::string oid(text, static_cast<std::size_t>(length));
    if (!listed.empty())
      listed += ", ";
    listed += oid;
    // An empty required_eku matches nothing, so a trust without one refuses the signature rather
    // than accepting any usage.
    required = required || (!trust.required_eku.empty() && oid == trust.required_eku);
  }
  if (!required)
    return std::unexpected("signed by someone else (EKUs " + listed + ")");

  // Only self-signed certificates of the signature whose key is pinned are
  // trust anchors; any other root is unexpected.
  Certs certs(CMS_get1_certs(cms.get()));
  Store store(X509_STORE_new());
  StoreCtx context(X509_STORE_CTX_new());
  if (!store || !context)
    return std::unexpected("cannot encode the root's public key");
  for (int i = 0; certs && i < sk_X509_num(certs.get()); ++i) {
    X509* cert = sk_X509_value(certs.get(), i);
    // The store takes its own reference, so `certs` still frees its own.
    if (X509_check_issued(cert, cert) == X509_V_OK && is_pinned(cert, trust))
      X509_STORE_add_cert(store.get(), cert);
  }
  // The signature's own certificates go in as untrusted: they can link the signer to an anchor but
  // cannot serve as one. No verification time is set, so validity dates are judged by the current
  // clock.
  if (X509_STORE_CTX_init(context.get(), store.get(), signer, certs.get()) != 1)
    return std::unexpected("cannot encode the root's public key");
  if (X509_verify_cert(context.get()) != 1) {
    const int error = X509_STORE_CTX_get_error(context.get());
    ERR_clear_error();
    // These four codes mean that the chain found no anchor in the store, as when its self-signed
    // root is not pinned. Other failures keep their number: an expired certificate, error 10,
    // reads 0x0000000a.
    switch (error) {
      case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
      case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
      case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
      case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
        return std::unexpected("signature chains to an unexpected root");
      default:
        return std::unexpected("invalid certificate chain (0x" +
                               hex8(static_cast<unsigned long>(error)) + ")");
    }
  }
  STACK_OF(X509)* chain = X509_STORE_CTX_get0_chain(context.get());
  if (chain == nullptr || sk_X509_num(chain) == 0)
    return std::unexpected("no signer");
  X509* root = sk_X509_value(chain, sk_X509_num(chain) - 1);
  // is_pinned answers false for an undigestible key too; testing this first gives that case its
  // own message.
  if (!public_key_digest(root))
    return std::unexpected("cannot encode the root's public key");
  if (!is_pinned(root, trust))
    return std::unexpected("signature chains to an unexpected root");
  return {};
}

}  // namespace

SignatureTrust product_signature_trust() {
  SignatureTrust trust;
  trust.required_eku = QUORBEL_CODE_SIGNING_EKU;
  // An empty key is not added as a pin; with no pins at all, is_pinned is false for every
  // certificate.
  if (std::strlen(QUORBEL_CODE_SIGNING_ROOT_KEY) != 0)
    trust.pinned_root_keys.emplace_back(QUORBEL_CODE_SIGNING_ROOT_KEY);
  return trust;
}

// Works on a descriptor that the caller keeps and closes, for callers that must go on using the
// very file that was checked.
std::expected<void, std::string> verify_signature(int fd, const SignatureTrust& trust) {
  return verify_open_file(fd, trust);
}

std::expected<void, std::string> verify_file_signature(const std::filesystem::path& path,
                                                       const SignatureTrust& trust) {
  const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd)
    return std::unexpected("cannot open: " + IoError::from_errno(errno).text());
  return verify_signature(fd.get(), trust);
}

namespace {

std::expected<std::vector<std::uint8_t>, std::string> signature_block_of(
    BIO* data, std::string_view signer_key_pem, std::string_view signer_cert_pem,
    std::string_view chain_pem) {
  Bio key_bio(BIO_new_mem_buf(signer_key_pem.data(), static_cast<int>(signer_key_pem.size())));
  Key key(PEM_read_bio_PrivateKey(key_bio.get(), nullptr, nullptr, nullptr));
  Bio cert_bio(BIO_new_mem_buf(signer_cert_pem.data(), static_cast<int>(signer_cert_pem.size())));
  Cert cert(PEM_read_bio_X509(cert_bio.get(), nullptr, nullptr, nullptr));
  if (!key || !cert) {
    ERR_clear_error();
    return std::unexpected("cannot read the signer's key or certificate");
  }
  Certs chain(sk_X509_new_null());
  Bio chain_bio(BIO_new_mem_buf(chain_pem.data(), static_cast<int>(chain_pem.size())));
  // Reading ends with a failed attempt even when the text is simply used up, which leaves an error
  // queued; it is cleared below. Each certificate read passes to `chain`, and an empty text gives
  // an empty stack.
  while (X509* extra = PEM_read_bio_X509(chain_bio.get(), nullptr, nullptr, nullptr))
    sk_X509_push(chain.get(), extra);
  ERR_clear_error();
  // CMS_DETACHED keeps the content out of the structure, since it already stands in front of it,
  // and CMS_BINARY must match the flag used in verification.
  Cms cms(CMS_sign(cert.get(), key.get(), chain.get(), data, CMS_BINARY | CMS_DETACHED));
  if (!cms) {
    ERR_clear_error();
    return std::unexpected("cannot sign");
  }
  unsigned char* der = nullptr;
  const int length = i2d_CMS_ContentInfo(cms.get(), &der);
  if (length <= 0)
    return std::unexpected("cannot sign");
  std::vector<std::uint8_t> block(der, der + length);
  OPENSSL_free(der);
  // Writes the length high byte first, as verification reads it: 4660 becomes six zero bytes, then
  // 0x12 and 0x34. The widening to 64 bits is needed because shifting an int by 56 is undefined.
  for (int shift = 56; shift >= 0; shift -= 8)
    block.push_back(static_cast<std::uint8_t>(static_cast<std::uint64_t>(length) >> shift));
  block.insert(block.end(), kSignatureMagic.begin(), kSignatureMagic.end());
  return block;
}

}  // namespace

std::expected<std::vector<std::uint8_t>, std::string> signature_block(
    std::span<const std::uint8_t> content, std::string_view signer_key_pem,
    std::string_view signer_cert_pem, std::string_view chain_pem) {
  // The BIO reads the caller's bytes in place, without a copy, so `content` must stay valid
  // throughout the call.
  Bio data(BIO_new_mem_buf(content.data(), static_cast<int>(content.size())));
  return signature_block_of(data.get(), signer_key_pem, signer_cert_pem, chain_pem);
}

// Signs the first `length` bytes of the file. The block has to be placed exactly at that offset,
// because verification takes everything in front of it as content.
std::expected<std::vector<std::uint8_t>, std::string> signature_block_of_file(
    int fd, std::uint64_t length, std::string_view signer_key_pem, std::string_view signer_cert_pem,
    std::string_view chain_pem) {
  FileRange range{fd, 0, length};
  Bio data = file_range_bio(range);
  if (!data)
    return std::unexpected("cannot sign");
  return signature_block_of(data.get(), signer_key_pem, signer_cert_pem, chain_pem);
}

}  // namespace quorbel::platform
