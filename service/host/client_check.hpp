// The pipe server's check of each client: who it is, and that its running
// executable lies in the service program's folder (or below it) and carries
// the maker's code signature.
#pragma once

#include <expected>
#include <memory>
#include <string>

#include "quorbel/platform/client_identity.hpp"
#include "quorbel/platform/code_signature.hpp"
#include "vault_ops.hpp"

namespace quorbel::service {

struct ClientCheck {
  ExecutableLocator own_executable = platform::own_executable_path;
  platform::SignatureTrust trust = platform::product_signature_trust();
};

// Blocking. The identity, or the refusal text: "cannot identify client: {}",
// "{exe} rejected: cannot locate the service: {}", "{exe} rejected: not
// installed beside the service" or "{exe} rejected: {signature error}".
std::expected<std::shared_ptr<const ClientIdentity>, std::string> identify_client(
    int socket_fd, const ClientCheck& check);

}  // namespace quorbel::service
