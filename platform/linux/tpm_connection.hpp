// One connection to a TPM 2.0 through a TCTI ("device:/dev/tpmrm0", the
// kernel's resource manager), with the enhanced system API over it, and the
// TPM software stack's return codes as key storage statuses.
#pragma once

#include <tss2/tss2_esys.h>

#include <expected>
#include <string>
#include <string_view>

#include "quorbel/platform/io_error.hpp"

namespace quorbel::platform::tpm {

// A TSS return code as a key storage status: the statuses the device key
// store branches on where their meaning matches (an algorithm or curve the
// TPM lacks is kNteNotSupported, a TPM that cannot be reached or asks to
// retry kNteDeviceNotReady), any other TPM response code as 0x80280000 plus
// the code (the TPM 2.0 statuses of the platform), with the stack's text.
IoError status_error(TSS2_RC rc);

// The device node of a "device:PATH" TCTI, or empty for another TCTI.
std::string_view device_path(std::string_view tcti);

class Connection {
 public:
  // Connects through `tcti`. A device node that is missing fails with
  // kNteDeviceNotFound, one this account may not open with kNtePerm.
  static std::expected<Connection, IoError> open(const std::string& tcti);

  Connection(Connection&& other) noexcept;
  Connection& operator=(Connection&&) = delete;
  Connection(const Connection&) = delete;
  ~Connection();

  ESYS_CONTEXT* esys() const { return esys_; }

 private:
  Connection(TSS2_TCTI_CONTEXT* tcti, ESYS_CONTEXT* esys) : tcti_(tcti), esys_(esys) {}
  TSS2_TCTI_CONTEXT* tcti_;
  ESYS_CONTEXT* esys_;
};

// A transient object of one connection, flushed when it goes.
class Transient {
 public:
  Transient(const Connection& connection, ESYS_TR handle)
      : esys_(connection.esys()), handle_(handle) {}
  Transient(const Transient&) = delete;
  Transient& operator=(const Transient&) = delete;
  ~Transient() {
    if (handle_ != ESYS_TR_NONE)
      Esys_FlushContext(esys_, handle_);
  }
  ESYS_TR handle() const { return handle_; }

 private:
  ESYS_CONTEXT* esys_;
  ESYS_TR handle_;
};

// Memory the stack handed out, freed with Esys_Free.
template <class T>
struct Owned {
  T* value = nullptr;
  Owned() = default;
  Owned(const Owned&) = delete;
  Owned& operator=(const Owned&) = delete;
  ~Owned() { Esys_Free(value); }
  T** out() { return &value; }
  T* operator->() const { return value; }
};

}  // namespace quorbel::platform::tpm
