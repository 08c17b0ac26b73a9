/*
 * Makes P-256 keys with X.509 certificates at run time and appends signature blocks to files.
 * Roots and issued certificates come from one routine that differs only in whether an issuer is
 * given. Its results are PEM text, so a certificate made by one call can be parsed back as the
 * issuer in the next. Signing a file takes such a certificate, has a block computed over the file
 * as it stands, and writes that block at the end.
 */
#include "quorbel/platform/testing/code_signing.hpp"

#include <fcntl.h>
#include <openssl/bio.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>

#include <fstream>
#include <memory>
#include <stdexcept>

#include "../linux/openssl_ptr.hpp"
#include "quorbel/platform/unique_fd.hpp"

namespace quorbel::platform::testing {
namespace {

using openssl::Bio;
using openssl::Cert;
using openssl::Key;

// The pointer refers to the BIO's own buffer, which has no terminating zero. Copying by length
// gives a string that outlives the BIO.
std::string bio_text(BIO* bio) {
  char* data = nullptr;
  const long length = BIO_get_mem_data(bio, &data);
  return std::string(data, static_cast<std::size_t>(length));
}

// The BIO reads straight from the string without copying it, so pem must stay alive during the
// parse. The key returned does not depend on it. Text that does not parse gives a null key.
Key read_key(const std::string& pem) {
  Bio bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  return Key(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
}

Cert read_cert(const std::string& pem) {
  Bio bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  return Cert(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
}

// The context supplies the certificates that computed values draw on: "hash" reads the subject's
// public key and "keyid" the issuer's key identifier. The public key must therefore be set before
// this is called. No configuration database is attached, so a value has to be complete in itself.
void add_extension(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  X509V3_set_ctx(&context, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value.c_str());
  if (extension == nullptr)
    throw std::runtime_error("bad extension " + value);
  // X509_add_ext stores a copy, so the extension made here must still be freed. Position -1
  // appends it.
  X509_add_ext(cert, extension, -1);
  X509_EXTENSION_free(extension);
}

TestCertificate issue(const TestCertificate* issuer, std::string_view common_name,
                      const std::vector<std::string>& ekus, bool ca) {
  Key key(EVP_EC_gen("P-256"));
  Cert cert(X509_new());
  // Versions are encoded from zero: 2 stands for X.509 v3, the version that allows extensions.
  X509_set_version(cert.get(), 2);
  // The counter outlives the call and is raised before use, so the first certificate gets 2 and
  // the next one 3.
  static long serial = 1;
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), ++serial);
  // Validity starts an hour in the past, so the certificate already holds when it is used at once
  // or against a slightly slower clock. It ends 30 days from now.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 3600L * 24 * 30);
  X509_set_pubkey(cert.get(), key.get());
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(
      name, "CN", MBSTRING_ASC,
      reinterpret_cast<const unsigned char*>(std::string(common_name).c_str()), -1, -1, 0);
  // These two own what the raw pointers below borrow, so they must live until the certificate is
  // signed. Without an issuer, the certificate and its own key take both roles, which makes it
  // self-signed.
  Key issuer_key = issuer ? read_key(issuer->key_pem) : nullptr;
  Cert issuer_cert = issuer ? read_cert(issuer->cert_pem) : nullptr;
  X509* signing_cert = issuer ? issuer_cert.get() : cert.get();
  EVP_PKEY* signing_key = issuer ? issuer_key.get() : key.get();
  // For a root this copies its own subject, so the subject name has to be complete by now.
  X509_set_issuer_name(cert.get(), X509_get_subject_name(signing_cert));
  add_extension(cert.get(), signing_cert, NID_basic_constraints,
                ca ? "critical,CA:TRUE" : "CA:FALSE");
  add_extension(cert.get(), signing_cert, NID_key_usage,
                ca ? "critical,keyCertSign,cRLSign" : "critical,digitalSignature");
  add_extension(cert.get(), signing_cert, NID_subject_key_identifier, "hash");
  // The identifier is taken from the issuer's subject key identifier, which every certificate made
  // here carries.
  if (issuer)
    add_extension(cert.get(), signing_cert, NID_authority_key_identifier, "keyid:always");
  // The usages go into one extension as a comma-separated list: "1.2.3" and "1.2.4" become
  // "1.2.3,1.2.4".
  if (!ekus.empty()) {
    std::string list;
    for (const auto& eku : ekus)
      list += (list.empty() ? "" : ",") + eku;
    add_extension(cert.get(), signing_cert, NID_ext_key_usage, list);
  }
  // The signature covers all the fields set above, so a change made after this line would
  // invalidate it.
  X509_sign(cert.get(), signing_key, EVP_sha256());

  TestCertificate result;
  Bio key_out(BIO_new(BIO_s_mem()));
  // Written without a cipher, so reading the key back needs no passphrase.
  PEM_write_bio_PrivateKey(key_out.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr);
  result.key_pem = bio_text(key_out.get());
  Bio cert_out(BIO_new(BIO_s_mem()));
  PEM_write_bio_X509(cert_out.get(), cert.get());
  result.cert_pem = bio_text(cert_out.get());
  unsigned char* der = nullptr;
  // With a null der, OpenSSL allocates the buffer, which is why it is freed below. The digest
  // covers the whole SubjectPublicKeyInfo, algorithm identifier included, not just the key bits.
  const int length = i2d_X509_PUBKEY(X509_get_X509_PUBKEY(cert.get()), &der);
  unsigned char digest[32];
  unsigned int digest_length = 0;
  EVP_Digest(der, static_cast<std::size_t>(length), digest, &digest_length, EVP_sha256(), nullptr);
  OPENSSL_free(der);
  static constexpr char kDigits[] = "0123456789abcdef";
  // The high half of each byte comes first: 0xa7 gives "a7", and 32 bytes give 64 digits.
  for (unsigned int i = 0; i < digest_length; ++i) {
    result.public_key_sha256.push_back(kDigits[digest[i] >> 4]);
    result.public_key_sha256.push_back(kDigits[digest[i] & 0xf]);
  }
  return result;
}

}  // namespace

TestCertificate make_root(std::string_view common_name) {
  return issue(nullptr, common_name, {}, true);
}

TestCertificate make_certificate(const TestCertificate& issuer, std::string_view common_name,
                                 const std::vector<std::string>& ekus, bool ca) {
  return issue(&issuer, common_name, ekus, ca);
}

std::expected<void, std::string> sign_file(const std::filesystem::path& path,
                                           const TestCertificate& signer,
                                           std::string_view chain_pem) {
  UniqueFd in(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  struct stat info {};
  if (!in || ::fstat(in.get(), &info) != 0)
    return std::unexpected("cannot read " + path.string());
  // The block is built completely from the size and content before anything is written, so a
  // failure here leaves the file as it was.
  auto block = signature_block_of_file(in.get(), static_cast<std::uint64_t>(info.st_size),
                                       signer.key_pem, signer.cert_pem, chain_pem);
  if (!block)
    return std::unexpected(block.error());
  // Append mode keeps the existing bytes, which the block was computed from.
  std::ofstream out(path, std::ios::binary | std::ios::app);
  out.write(reinterpret_cast<const char*>(block->data()),
            static_cast<std::streamsize>(block->size()));
  if (!out)
    return std::unexpected("cannot write " + path.string());
  return {};
}

}  // namespace quorbel::platform::testing
