#include "client_check.hpp"

namespace quorbel::service {

std::expected<std::shared_ptr<const ClientIdentity>, std::string> identify_client(
    int socket_fd, const ClientCheck& check) {
  auto peer = platform::identify_peer(socket_fd);
  if (!peer)
    return std::unexpected("cannot identify client: " + peer.error().text());
  const std::string exe = peer->identity.exe.string();
  auto own = check.own_executable();
  if (!own)
    return std::unexpected(exe + " rejected: cannot locate the service: " + own.error().text());
  if (!platform::lies_in_folder(exe, own->parent_path().string()))
    return std::unexpected(exe + " rejected: not installed beside the service");
  // The descriptor opened from /proc/PID/exe: the file that runs is checked.
  if (auto verified = platform::verify_signature(peer->exe_file.get(), check.trust); !verified)
    return std::unexpected(exe + " rejected: " + verified.error());
  return std::make_shared<const ClientIdentity>(std::move(peer->identity));
}

}  // namespace quorbel::service
