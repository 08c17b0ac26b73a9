// The pipe's vault operations: every request but ping, with its checks,
// rights, reply and log lines. Status answers from the vault's published
// status; the others hold the vault's mutex only while they read or change
// the state or use the machine key, never while they wait for the backend.
// Claims, resets and forgets take the vault's change turn, one at a time.
// A client's removal checks (check_removed, and a claim's while enrolled)
// wait for the backend at most kRemovalWaitsPerAccount at once per account;
// a further one is answered at once from what the last check left.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "quorbel/ipc/protocol.hpp"
#include "quorbel/platform/client_identity.hpp"
#include "quorbel/platform/io_error.hpp"
#include "quorbel/service/vault.hpp"
#include "refusal_log.hpp"

namespace quorbel::service {

using platform::ClientIdentity;

// Where the service's own executable is; tests point it elsewhere.
using ExecutableLocator = std::function<std::expected<std::filesystem::path, platform::IoError>()>;

// The client as log lines name it: "{user} (process {pid}, {exe})".
std::string client_description(const ClientIdentity& client);

// A request's reply, and the refusal to log when it was refused for want of
// a right or while enrolled (the pipe server logs it, counted).
struct VaultAnswer {
  ipc::Reply reply;
  std::optional<Refusal> refusal;
};

// Blocking: never call it on the runtime's thread. `ping` never comes here
// (the pipe server answers it).
VaultAnswer run_vault_op(Vault& vault, const ClientIdentity& client, const ipc::Request& request,
                         const ExecutableLocator& own_executable);

// The checks of a delegate request's members.
bool valid_invite_code(std::string_view code);
bool valid_nonce(std::string_view nonce);
bool valid_session_jwk(const auth::PublicJwk& jwk);

}  // namespace quorbel::service
