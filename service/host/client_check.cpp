#include "client_check.hpp"

#ifndef QUORBEL_CLIENT_GROUP
#define QUORBEL_CLIENT_GROUP ""
#endif

namespace quorbel::service {

std::string product_client_group() {
  return QUORBEL_CLIENT_GROUP;
}

namespace {

std::unexpected<ClientRefusal> refused(RefusalReason reason, std::string text) {
  return std::unexpected(ClientRefusal{reason, std::move(text)});
}

}  // namespace

std::expected<std::shared_ptr<const ClientIdentity>, ClientRefusal> identify_client(
    int socket_fd, const ClientCheck& check) {
  using enum RefusalReason;
  auto peer = platform::identify_peer(socket_fd);
  if (!peer)
    return refused(CannotIdentify, "cannot identify client: " + peer.error().text());
  const std::string exe = peer->identity.exe.string();
  // The group first: what the process runs now may have been exec'd (or
  // loaded into it) after it connected, but its connect-time credentials
  // cannot change. It is also the cheap check, made before any file is read.
  if (check.client_group.empty())
    return refused(NoClientGroup, exe + " rejected: no client group is configured");
  auto group = platform::group_id(check.client_group);
  if (!group)
    return refused(CannotIdentify, "cannot identify client: " + group.error().text());
  if (!*group)
    return refused(ClientGroupMissing,
                   exe + " rejected: the client group " + check.client_group + " does not exist");
  if (!platform::carries_group(*peer, **group))
    return refused(WithoutClientGroup, exe + " rejected: connected without the client group");
  auto own = check.own_executable();
  if (!own)
    return refused(CannotLocateService,
                   exe + " rejected: cannot locate the service: " + own.error().text());
  if (!platform::lies_in_folder(exe, own->parent_path().string()))
    return refused(NotBesideService, exe + " rejected: not installed beside the service");
  // The descriptor opened from /proc/PID/exe: the file that runs is checked.
  if (auto verified = platform::verify_signature(peer->exe_file.get(), check.trust); !verified)
    return refused(Signature, exe + " rejected: " + verified.error());
  return std::make_shared<const ClientIdentity>(std::move(peer->identity));
}

}  // namespace quorbel::service
