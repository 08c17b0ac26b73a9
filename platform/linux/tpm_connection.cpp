/*
 * Opens and closes the two-layer connection to a TPM, the TCTI transport below and the ESYS
 * context above it, and turns the stack's return codes into key storage errors. Opening first
 * probes a device node directly, then builds the transport and the context in that order;
 * destruction takes them down in reverse. A Connection owns both pointers, and a moved-from one
 * holds null in each.
 */
#include "tpm_connection.hpp"

#include <fcntl.h>
#include <tss2/tss2_rc.h>
#include <tss2/tss2_tctildr.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "quorbel/platform/key_storage.hpp"

namespace quorbel::platform::tpm {
namespace {

// TPM response codes with their parameter, handle or session number taken out.
TSS2_RC tpm_code(TSS2_RC rc) {
  // Format-one codes carry the number of the faulty parameter, handle or session in bits around
  // the error itself. A bad value in parameter 1 arrives as 0x1C4 and leaves as 0x084, the plain
  // TPM2_RC_VALUE; without this the case labels would not match. Other codes keep all 12 bits.
  const TSS2_RC code = rc & 0xFFF;
  if (code & TPM2_RC_FMT1)
    return code & (TPM2_RC_FMT1 | 0x3F);
  return code;
}

constexpr KeyStorageStatus kTpm20StatusBase = status_code(0x80280000);

}  // namespace

IoError status_error(TSS2_RC rc) {
  const TSS2_RC layer = rc & TSS2_RC_LAYER_MASK;
  // A resource manager between the caller and the TPM can answer with TPM-format codes under its
  // own layer, so both layers are read alike.
  if (layer == TSS2_TPM_RC_LAYER || layer == TSS2_RESMGR_TPM_RC_LAYER) {
    switch (const TSS2_RC code = tpm_code(rc)) {
      case TPM2_RC_CURVE:
      case TPM2_RC_SCHEME:
      case TPM2_RC_ASYMMETRIC:
      case TPM2_RC_HASH:
      case TPM2_RC_KDF:
      case TPM2_RC_COMMAND_CODE:
        return key_storage_error(kNteNotSupported);
      case TPM2_RC_RETRY:
      case TPM2_RC_YIELDED:
      case TPM2_RC_TESTING:
      case TPM2_RC_CANCELED:
        return key_storage_error(kNteDeviceNotReady);
      default:
        // The status uses the reduced code, but the text is decoded from the full one and can
        // still say which parameter was at fault.
        return IoError::os(kTpm20StatusBase | static_cast<KeyStorageStatus>(code),
                           std::string("TPM 2.0: ") + Tss2_RC_Decode(rc));
    }
  }
  switch (rc & 0xFFFF) {  // the base code, whatever the layer
    case TSS2_BASE_RC_IO_ERROR:
    case TSS2_BASE_RC_NO_CONNECTION:
    case TSS2_BASE_RC_TRY_AGAIN:
    case TSS2_BASE_RC_NOT_PERMITTED:
      return key_storage_error(kNteDeviceNotReady);
    case TSS2_BASE_RC_MEMORY:
      return key_storage_error(kNteNoMemory);
    default:
      return key_storage_error(kNteInternalError);
  }
}

std::string_view device_path(std::string_view tcti) {
  constexpr std::string_view kDevice = "device:";
  return tcti.starts_with(kDevice) ? tcti.substr(kDevice.size()) : std::string_view();
}

std::expected<Connection, IoError> Connection::open(const std::string& tcti) {
  // The device TCTI tells only that it failed; opening the node first tells
  // a missing TPM and a refused account apart.
  if (const std::string device(device_path(tcti)); !device.empty()) {
    // This descriptor is only a probe. It is closed before the TCTI opens the node itself, since a
    // TPM device that admits one opener at a time would otherwise be busy.
    const int fd = ::open(device.c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
      switch (errno) {
        case ENOENT:
        case ENODEV:
        case ENXIO:
          return std::unexpected(key_storage_error(kNteDeviceNotFound));
        case EACCES:
        case EPERM:
          return std::unexpected(key_storage_error(kNtePerm));
        case EBUSY:
          return std::unexpected(key_storage_error(kNteDeviceNotReady));
        default:
          return std::unexpected(last_error());
      }
    }
    ::close(fd);
  }
  TSS2_TCTI_CONTEXT* context = nullptr;
  if (const TSS2_RC rc = Tss2_TctiLdr_Initialize(tcti.c_str(), &context); rc != TSS2_RC_SUCCESS)
    return std::unexpected(status_error(rc));
  ESYS_CONTEXT* esys = nullptr;
  if (const TSS2_RC rc = Esys_Initialize(&esys, context, nullptr); rc != TSS2_RC_SUCCESS) {
    // ESYS does not take ownership of a transport passed to it, so a failure here must release it.
    Tss2_TctiLdr_Finalize(&context);
    return std::unexpected(status_error(rc));
  }
  return Connection(context, esys);
}

// Clearing the source keeps its destructor from finalizing the same contexts a second time.
Connection::Connection(Connection&& other) noexcept
    : tcti_(std::exchange(other.tcti_, nullptr)), esys_(std::exchange(other.esys_, nullptr)) {}

Connection::~Connection() {
  // ESYS goes first because it still refers to the transport beneath it.
  if (esys_ != nullptr)
    Esys_Finalize(&esys_);
  if (tcti_ != nullptr)
    Tss2_TctiLdr_Finalize(&tcti_);
}

}  // namespace quorbel::platform::tpm
