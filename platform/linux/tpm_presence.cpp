// TPM presence from the kernel's TPM class folder: one entry "tpmN" per TPM,
// whose "tpm_version_major" names the major version (1 or 2). Kernels without
// that attribute show "caps" only for a TPM 1.2.
#include <cerrno>
#include <charconv>
#include <fstream>
#include <optional>
#include <system_error>

#include "quorbel/platform/key_storage.hpp"
#include "tpm_connection.hpp"

namespace quorbel::platform {
namespace {

namespace fs = std::filesystem;

// The index of an entry named "tpm" and decimal digits.
std::optional<unsigned> tpm_index(const std::string& name) {
  // A match needs the exact prefix and at least one character after it, so "tpm" alone gives none.
  constexpr std::string_view kPrefix = "tpm";
  if (!name.starts_with(kPrefix) || name.size() == kPrefix.size())
    return std::nullopt;
  unsigned index = 0;
  const char* end = name.data() + name.size();
  const auto [stop, error] = std::from_chars(name.data() + kPrefix.size(), end, index);
  // Parsing stops at the first character that is not a digit, so "tpm0x" leaves stop short of end
  // and is refused. "tpmrm0" has no digit to start with, and a number too large for unsigned sets
  // the error.
  if (error != std::errc() || stop != end)
    return std::nullopt;
  return index;
}

// The first TPM's folder, or none when there is no TPM.
std::expected<std::optional<fs::path>, IoError> first_tpm(const fs::path& root) {
  std::error_code error;
  fs::directory_iterator entries(root, error);
  if (error) {
    // A missing class folder means that there is no TPM, which is an answer and not a failure.
    // Other errors, such as denied access, go back to the caller.
    if (error.value() == ENOENT || error.value() == ENOTDIR)
      return std::nullopt;
    return std::unexpected(IoError::from_errno(error.value()));
  }
  // Directory entries come in no fixed order, so the lowest index seen so far is kept. Comparing
  // numbers puts tpm2 before tpm10, which comparing names would not.
  std::optional<std::pair<unsigned, fs::path>> first;
  for (const fs::directory_entry& entry : entries) {
    const auto index = tpm_index(entry.path().filename().string());
    if (index && (!first || *index < first->first))
      first.emplace(*index, entry.path());
  }
  if (!first)
    return std::nullopt;
  return first->second;
}

std::expected<std::uint32_t, IoError> tpm_version(const fs::path& tpm) {
  const fs::path major = tpm / "tpm_version_major";
  std::error_code error;
  // exists() leaves the error clear when the file is merely absent. A set error therefore means
  // the lookup itself failed, and no version may be concluded from that.
  if (!fs::exists(major, error)) {
    if (error)
      return std::unexpected(IoError::from_errno(error.value()));
    const bool has_caps =
        fs::exists(tpm / "caps", error) || fs::exists(tpm / "device" / "caps", error);
    return has_caps ? kTpmVersion12 : kTpmVersion20;
  }
  std::ifstream file(major);
  if (!file)
    return std::unexpected(IoError::from_errno(errno));
  std::uint32_t version = 0;
  // Text that does not begin with a number ends as an internal error, not as version 0.
  if (!(file >> version))
    return std::unexpected(key_storage_error(kTbsEInternalError));
  return version;
}

class SysfsTpmPresence final : public TpmPresence {
 public:
  explicit SysfsTpmPresence(fs::path root) : root_(std::move(root)) {}

  std::expected<TpmDeviceInfo, IoError> device_info() override {
    // The result has two layers: an empty outer one is a failed listing, an empty inner one is a
    // machine without a TPM. Nothing is kept between calls, so each query reads the folder afresh.
    auto tpm = first_tpm(root_);
    if (!tpm)
      return std::unexpected(tpm.error());
    if (!*tpm)
      return std::unexpected(key_storage_error(kTbsETpmNotFound));
    auto version = tpm_version(**tpm);
    if (!version)
      return std::unexpected(version.error());
    return TpmDeviceInfo{1, *version};
  }

 private:
  const fs::path root_;
};

// A TPM reached through another TCTI than the kernel's device: its family
// indicator tells its version.
class TctiTpmPresence final : public TpmPresence {
 public:
  explicit TctiTpmPresence(std::string tcti) : tcti_(std::move(tcti)) {}

  std::expected<TpmDeviceInfo, IoError> device_info() override {
    auto connection = tpm::Connection::open(tcti_);
    if (!connection)
      return std::unexpected(key_storage_error(kTbsETpmNotFound));
    TPMI_YES_NO more = TPM2_NO;
    tpm::Owned<TPMS_CAPABILITY_DATA> data;
    // Asks for a single property, starting at the family indicator.
    const TSS2_RC rc =
        Esys_GetCapability(connection->esys(), ESYS_TR_NONE, ESYS_TR_NONE, ESYS_TR_NONE,
                           TPM2_CAP_TPM_PROPERTIES, TPM2_PT_FAMILY_INDICATOR, 1, &more, data.out());
    if (rc != TSS2_RC_SUCCESS)
      return std::unexpected(tpm::status_error(rc));
    const TPML_TAGGED_TPM_PROPERTY& properties = data->data.tpmProperties;
    // A TPM answers with the first property at or after the one requested, so the tag must be
    // checked before the value. The count comes first, because entry 0 means nothing in an empty
    // list.
    if (properties.count == 0 || properties.tpmProperty[0].property != TPM2_PT_FAMILY_INDICATOR ||
        properties.tpmProperty[0].value != TPM2_SPEC_FAMILY) {
      return std::unexpected(key_storage_error(kTbsEInternalError));
    }
    return TpmDeviceInfo{1, kTpmVersion20};
  }

 private:
  const std::string tcti_;
};

}  // namespace

// A TCTI that names a device path is answered from the class folder under the default root,
// without opening a connection. Any other one has to be asked over TPM commands.
std::shared_ptr<TpmPresence> make_tpm_presence(const std::string& tcti) {
  if (!tpm::device_path(tcti).empty())
    return make_sysfs_tpm_presence();
  return std::make_shared<TctiTpmPresence>(tcti);
}

std::shared_ptr<TpmPresence> make_sysfs_tpm_presence(std::filesystem::path root) {
  return std::make_shared<SysfsTpmPresence>(std::move(root));
}

}  // namespace quorbel::platform
