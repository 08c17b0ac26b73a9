// The pipe server's check of each client: the credentials the kernel fixed
// when it connected carry the product's client group (which only the
// installed client programs have, as set-group-id executables), and its
// running executable lies in the service program's folder (or below it) and
// carries the maker's code signature.
#pragma once

#include <expected>
#include <memory>
#include <string>

#include "quorbel/platform/client_identity.hpp"
#include "quorbel/platform/code_signature.hpp"
#include "refusal_log.hpp"
#include "vault_ops.hpp"

namespace quorbel::service {

// The product's client group, a build setting; empty when the build names
// none, and then no client is accepted.
std::string product_client_group();

struct ClientCheck {
  ExecutableLocator own_executable = platform::own_executable_path;
  platform::SignatureTrust trust = platform::product_signature_trust();
  std::string client_group = product_client_group();
};

// Blocking. The identity, or the refusal with its code and text: "cannot
// identify client: {}", "{exe} rejected: no client group is configured",
// "{exe} rejected: the client group {group} does not exist", "{exe}
// rejected: connected without the client group", "{exe} rejected: cannot
// locate the service: {}", "{exe} rejected: not installed beside the
// service" or "{exe} rejected: {signature error}".
std::expected<std::shared_ptr<const ClientIdentity>, ClientRefusal> identify_client(
    int socket_fd, const ClientCheck& check);

}  // namespace quorbel::service
