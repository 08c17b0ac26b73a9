// The TPM key storage provider: P-256 ECDSA keys made by the TPM under its
// storage primary key, which the TPM derives again from its owner seed on each
// use. Each persisted key is one file "NAME.tpm" in the key folder holding
// the key's public area and its private area as the TPM wrapped it (bound to
// this TPM's seed: useless to any other TPM); the private key never leaves the
// TPM in the clear. Every operation connects to the TPM afresh, so a TPM that
// restarts between calls serves the next call as before.
#include <tss2/tss2_mu.h>

#include <algorithm>
#include <cstring>

#include "key_file_provider.hpp"
#include "quorbel/platform/key_storage.hpp"
#include "tpm_connection.hpp"

namespace quorbel::platform {
namespace {

using key_folder::CleansedBytes;

constexpr std::string_view kTpmKeyFileSuffix = ".tpm";

// An ECC P-256 key made inside the TPM, fixed to it and to its parent, used
// without a policy and exempt from dictionary-attack lockout; `attributes`
// says what else it is.
TPM2B_PUBLIC p256_template(TPMA_OBJECT attributes) {
  TPM2B_PUBLIC in{};
  TPMT_PUBLIC& area = in.publicArea;
  area.type = TPM2_ALG_ECC;
  area.nameAlg = TPM2_ALG_SHA256;
  area.objectAttributes = TPMA_OBJECT_FIXEDTPM | TPMA_OBJECT_FIXEDPARENT |
                          TPMA_OBJECT_SENSITIVEDATAORIGIN | TPMA_OBJECT_USERWITHAUTH |
                          TPMA_OBJECT_NODA | attributes;
  area.parameters.eccDetail.curveID = TPM2_ECC_NIST_P256;
  area.parameters.eccDetail.kdf.scheme = TPM2_ALG_NULL;
  return in;
}

// The storage primary key: the ECC P-256 template of the TCG's provisioning
// guidance, so it is the same key whoever derives it.
TPM2B_PUBLIC storage_primary_template() {
  TPM2B_PUBLIC in = p256_template(TPMA_OBJECT_RESTRICTED | TPMA_OBJECT_DECRYPT);
  TPMT_PUBLIC& area = in.publicArea;
  area.parameters.eccDetail.symmetric.algorithm = TPM2_ALG_AES;
  area.parameters.eccDetail.symmetric.keyBits.aes = 128;
  area.parameters.eccDetail.symmetric.mode.aes = TPM2_ALG_CFB;
  area.parameters.eccDetail.scheme.scheme = TPM2_ALG_NULL;
  area.unique.ecc.x.size = 32;
  area.unique.ecc.y.size = 32;
  return in;
}

// A device key: signs with ECDSA over SHA-256 only, and can neither leave this
// TPM nor be moved to another parent.
TPM2B_PUBLIC device_key_template() {
  TPM2B_PUBLIC in = p256_template(TPMA_OBJECT_SIGN_ENCRYPT);
  TPMT_PUBLIC& area = in.publicArea;
  area.parameters.eccDetail.symmetric.algorithm = TPM2_ALG_NULL;
  area.parameters.eccDetail.scheme.scheme = TPM2_ALG_ECDSA;
  area.parameters.eccDetail.scheme.details.ecdsa.hashAlg = TPM2_ALG_SHA256;
  return in;
}

// True when a loaded public area is a device key of the template above.
bool is_device_key(const TPMT_PUBLIC& area) {
  const TPMT_PUBLIC expected = device_key_template().publicArea;
  const TPMS_ECC_PARMS& ecc = area.parameters.eccDetail;
  return area.type == TPM2_ALG_ECC && area.objectAttributes == expected.objectAttributes &&
         ecc.curveID == TPM2_ECC_NIST_P256 && ecc.scheme.scheme == TPM2_ALG_ECDSA &&
         ecc.scheme.details.ecdsa.hashAlg == TPM2_ALG_SHA256 && area.unique.ecc.x.size <= 32 &&
         area.unique.ecc.y.size <= 32;
}

// The key as the TPM wrapped it: what its file holds.
struct WrappedKey {
  TPM2B_PUBLIC public_area{};
  TPM2B_PRIVATE private_area{};
};

std::expected<CleansedBytes, IoError> marshal(const WrappedKey& key) {
  CleansedBytes out;
  out.bytes.resize(sizeof(TPM2B_PUBLIC) + sizeof(TPM2B_PRIVATE));
  std::size_t offset = 0;
  TSS2_RC rc =
      Tss2_MU_TPM2B_PUBLIC_Marshal(&key.public_area, out.bytes.data(), out.bytes.size(), &offset);
  if (rc == TSS2_RC_SUCCESS)
    rc = Tss2_MU_TPM2B_PRIVATE_Marshal(&key.private_area, out.bytes.data(), out.bytes.size(),
                                       &offset);
  if (rc != TSS2_RC_SUCCESS)
    return std::unexpected(tpm::status_error(rc));
  out.bytes.resize(offset);
  return out;
}

IoError not_a_tpm_key_file(std::string_view file_name) {
  return IoError::fixed(IoKind::InvalidData,
                        "the key file " + std::string(file_name) + " is not a TPM-held P-256 key");
}

// The file's two areas, which must fill it exactly and describe a device key.
std::expected<WrappedKey, IoError> unmarshal(std::span<const std::uint8_t> bytes,
                                             std::string_view file_name) {
  WrappedKey key;
  std::size_t offset = 0;
  TSS2_RC rc =
      Tss2_MU_TPM2B_PUBLIC_Unmarshal(bytes.data(), bytes.size(), &offset, &key.public_area);
  if (rc == TSS2_RC_SUCCESS)
    rc = Tss2_MU_TPM2B_PRIVATE_Unmarshal(bytes.data(), bytes.size(), &offset, &key.private_area);
  if (rc != TSS2_RC_SUCCESS || offset != bytes.size() || !is_device_key(key.public_area.publicArea))
    return std::unexpected(not_a_tpm_key_file(file_name));
  return key;
}

// The storage primary key of `connection`, derived anew.
std::expected<ESYS_TR, IoError> create_storage_primary(const tpm::Connection& connection) {
  const TPM2B_SENSITIVE_CREATE sensitive{};
  const TPM2B_PUBLIC in_public = storage_primary_template();
  const TPM2B_DATA outside{};
  const TPML_PCR_SELECTION pcrs{};
  ESYS_TR primary = ESYS_TR_NONE;
  const TSS2_RC rc = Esys_CreatePrimary(
      connection.esys(), ESYS_TR_RH_OWNER, ESYS_TR_PASSWORD, ESYS_TR_NONE, ESYS_TR_NONE, &sensitive,
      &in_public, &outside, &pcrs, &primary, nullptr, nullptr, nullptr, nullptr);
  if (rc != TSS2_RC_SUCCESS)
    return std::unexpected(tpm::status_error(rc));
  return primary;
}

// The key loaded into the TPM of `connection` under its storage primary key.
std::expected<ESYS_TR, IoError> load_key(const tpm::Connection& connection, const WrappedKey& key) {
  auto primary = create_storage_primary(connection);
  if (!primary)
    return std::unexpected(primary.error());
  const tpm::Transient parent(connection, *primary);
  ESYS_TR loaded = ESYS_TR_NONE;
  const TSS2_RC rc = Esys_Load(connection.esys(), parent.handle(), ESYS_TR_PASSWORD, ESYS_TR_NONE,
                               ESYS_TR_NONE, &key.private_area, &key.public_area, &loaded);
  if (rc != TSS2_RC_SUCCESS)
    return std::unexpected(tpm::status_error(rc));
  return loaded;
}

// Big-endian bytes of at most 32, left-padded into `out` (32 bytes).
void copy_padded(const std::uint8_t* bytes, std::size_t size, std::uint8_t* out) {
  std::memset(out, 0, 32 - size);
  std::memcpy(out + 32 - size, bytes, size);
}

class TpmKeyStorage final : public key_folder::KeyFileProvider<WrappedKey> {
 public:
  TpmKeyStorage(std::filesystem::path folder, std::string tcti)
      : KeyFileProvider(std::move(folder), std::string(kTpmKeyFileSuffix)),
        tcti_(std::move(tcti)) {}

  // The TPM's own answer: it must list the NIST P-256 curve and ECDSA. Opening
  // the provider opens the key folder only: whether the TPM answers is this
  // query's to tell.
  std::expected<void, IoError> is_algorithm_supported(ProviderHandle provider,
                                                      std::string_view algorithm) override {
    if (auto supported = KeyFileProvider::is_algorithm_supported(provider, algorithm); !supported)
      return supported;
    auto connection = tpm::Connection::open(tcti_);
    if (!connection)
      return std::unexpected(connection.error());
    auto curve = has_capability(*connection, TPM2_CAP_ECC_CURVES, TPM2_ECC_NIST_P256);
    if (!curve)
      return std::unexpected(curve.error());
    auto ecdsa = has_capability(*connection, TPM2_CAP_ALGS, TPM2_ALG_ECDSA);
    if (!ecdsa)
      return std::unexpected(ecdsa.error());
    if (!*curve || !*ecdsa)
      return std::unexpected(key_storage_error(kNteNotSupported));
    return {};
  }

 private:
  std::expected<WrappedKey, IoError> make_key() override {
    auto connection = tpm::Connection::open(tcti_);
    if (!connection)
      return std::unexpected(connection.error());
    auto primary = create_storage_primary(*connection);
    if (!primary)
      return std::unexpected(primary.error());
    const tpm::Transient parent(*connection, *primary);
    const TPM2B_SENSITIVE_CREATE sensitive{};
    const TPM2B_PUBLIC in_public = device_key_template();
    const TPM2B_DATA outside{};
    const TPML_PCR_SELECTION pcrs{};
    tpm::Owned<TPM2B_PRIVATE> out_private;
    tpm::Owned<TPM2B_PUBLIC> out_public;
    const TSS2_RC rc =
        Esys_Create(connection->esys(), parent.handle(), ESYS_TR_PASSWORD, ESYS_TR_NONE,
                    ESYS_TR_NONE, &sensitive, &in_public, &outside, &pcrs, out_private.out(),
                    out_public.out(), nullptr, nullptr, nullptr);
    if (rc != TSS2_RC_SUCCESS)
      return std::unexpected(tpm::status_error(rc));
    return WrappedKey{*out_public.value, *out_private.value};
  }

  std::expected<CleansedBytes, IoError> file_bytes(const WrappedKey& key) const override {
    return marshal(key);
  }

  // The file's key, loaded once into this TPM: a file that another TPM
  // wrapped fails here.
  std::expected<WrappedKey, IoError> read_key(std::span<const std::uint8_t> bytes,
                                              std::string_view file_name) override {
    auto key = unmarshal(bytes, file_name);
    if (!key)
      return std::unexpected(key.error());
    auto connection = tpm::Connection::open(tcti_);
    if (!connection)
      return std::unexpected(connection.error());
    auto loaded = load_key(*connection, *key);
    if (!loaded)
      return std::unexpected(loaded.error());
    const tpm::Transient check(*connection, *loaded);
    return key;
  }

  IoError not_a_key_file(std::string_view file_name) const override {
    return not_a_tpm_key_file(file_name);
  }

  base::P256Point public_point(const WrappedKey& key) const override {
    const TPMS_ECC_POINT& point = key.public_area.publicArea.unique.ecc;
    base::P256Point uncompressed{0x04};
    copy_padded(point.x.buffer, point.x.size, uncompressed.data() + 1);
    copy_padded(point.y.buffer, point.y.size, uncompressed.data() + 33);
    return uncompressed;
  }

  std::expected<std::size_t, IoError> sign(const WrappedKey& key,
                                           std::span<const std::uint8_t> hash,
                                           std::span<std::uint8_t> signature) override {
    TPM2B_DIGEST digest{};
    if (hash.size() != 32)
      return std::unexpected(key_storage_error(kNteInvalidParameter));
    if (signature.size() < kP256SignatureSize)
      return std::unexpected(key_storage_error(kNteBufferTooSmall));
    digest.size = 32;
    std::copy(hash.begin(), hash.end(), digest.buffer);

    auto connection = tpm::Connection::open(tcti_);
    if (!connection)
      return std::unexpected(connection.error());
    auto loaded = load_key(*connection, key);
    if (!loaded)
      return std::unexpected(loaded.error());
    const tpm::Transient signing(*connection, *loaded);
    TPMT_SIG_SCHEME scheme{};
    scheme.scheme = TPM2_ALG_ECDSA;
    scheme.details.ecdsa.hashAlg = TPM2_ALG_SHA256;
    // An unrestricted key signs any digest: the "null" ticket suffices.
    TPMT_TK_HASHCHECK validation{};
    validation.tag = TPM2_ST_HASHCHECK;
    validation.hierarchy = TPM2_RH_NULL;
    tpm::Owned<TPMT_SIGNATURE> signed_digest;
    const TSS2_RC rc =
        Esys_Sign(connection->esys(), signing.handle(), ESYS_TR_PASSWORD, ESYS_TR_NONE,
                  ESYS_TR_NONE, &digest, &scheme, &validation, signed_digest.out());
    if (rc != TSS2_RC_SUCCESS)
      return std::unexpected(tpm::status_error(rc));
    const TPMS_SIGNATURE_ECC& ecdsa = signed_digest->signature.ecdsa;
    if (signed_digest->sigAlg != TPM2_ALG_ECDSA || ecdsa.signatureR.size > 32 ||
        ecdsa.signatureS.size > 32) {
      return std::unexpected(key_storage_error(kNteInternalError));
    }
    copy_padded(ecdsa.signatureR.buffer, ecdsa.signatureR.size, signature.data());
    copy_padded(ecdsa.signatureS.buffer, ecdsa.signatureS.size, signature.data() + 32);
    return kP256SignatureSize;
  }

  // Whether the TPM lists `value` among its `capability` (curves or algorithms).
  static std::expected<bool, IoError> has_capability(const tpm::Connection& connection,
                                                     TPM2_CAP capability, std::uint32_t value) {
    TPMI_YES_NO more = TPM2_NO;
    tpm::Owned<TPMS_CAPABILITY_DATA> data;
    const TSS2_RC rc = Esys_GetCapability(connection.esys(), ESYS_TR_NONE, ESYS_TR_NONE,
                                          ESYS_TR_NONE, capability, value, 1, &more, data.out());
    if (rc != TSS2_RC_SUCCESS)
      return std::unexpected(tpm::status_error(rc));
    // The answer starts at the first entry not below `value`.
    if (capability == TPM2_CAP_ECC_CURVES) {
      const TPML_ECC_CURVE& curves = data->data.eccCurves;
      return curves.count > 0 && curves.eccCurves[0] == value;
    }
    const TPML_ALG_PROPERTY& algorithms = data->data.algorithms;
    return algorithms.count > 0 && algorithms.algProperties[0].alg == value;
  }

  const std::string tcti_;
};

}  // namespace

std::shared_ptr<KeyStorageProvider> make_tpm_key_storage(std::filesystem::path folder,
                                                         std::string tcti) {
  return std::make_shared<TpmKeyStorage>(std::move(folder), std::move(tcti));
}

}  // namespace quorbel::platform
