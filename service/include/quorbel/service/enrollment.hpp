// Enrollment by invitation: a fixed list of backend origins, resolving the
// code, creating the machine key, claiming the invitation with its public key
// and storing the enrollment.
#pragma once

#include <array>
#include <chrono>
#include <expected>
#include <string>
#include <string_view>

#include "quorbel/service/backend.hpp"
#include "quorbel/service/error_code.hpp"
#include "quorbel/service/vault.hpp"

namespace quorbel::service {

// The backend API origins the service enrolls with.
inline constexpr std::array<std::string_view, 7> kBackendOrigins = {
    "https://api.quorbel.no",     "https://api.beta.quorbel.no",  "https://api.demo.quorbel.no",
    "https://api.quorbel.com",    "https://api.beta.quorbel.com", "https://api.demo.quorbel.com",
    "https://api.dev.quorbel.no",
};

inline constexpr std::chrono::seconds kEnrollmentTimeout{20};

// The backend's answer to the claim, passed on to the page.
using ipc::Claimed;

// The answer of "/open/auth/resolve".
struct Resolved {
  std::string type;
  std::optional<std::string> tenant_name;
  std::optional<std::string> device_name;
};

// Exact equality with an entry of the list (or, in test builds, with the
// vault's one test origin).
bool is_allowed_origin(std::string_view origin, const VaultOptions& options);

// Logs "The backend failed: {}" and answers InviteRejected for an answer
// outside 200 to 299, BackendUnreachable for no usable answer.
ErrorCode backend_failure_code(const BackendError& error, const EventReporter& report);

// The claim of an invitation code at `origin`; call it with the change turn
// held, the vault not enrolled and its mutex free: the backend calls and the
// key's creation run without the mutex, which only the save takes. On
// success the state, the file and the current enrollment hold the new
// enrollment; on failure none of them changed.
std::expected<Claimed, ErrorCode> enroll_with_invite(Vault& vault, std::string_view code,
                                                     std::string_view origin,
                                                     std::string_view client);

// Readers of the two answers (unknown members ignored, duplicates refused).
std::expected<Resolved, std::string> parse_resolved(std::string_view body);
std::expected<Claimed, std::string> parse_claimed(std::string_view body);

}  // namespace quorbel::service
