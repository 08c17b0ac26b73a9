// The account that owns the other end of a connected TCP socket, from the
// kernel's socket tables: whether a listener on a loopback port belongs to
// the account it should, when any account may listen there.
#pragma once

#include <sys/socket.h>
#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorbel::platform {

// One socket's addresses as the tables write them ("0100007F:0B83", or four
// 32-bit words for IPv6): the forms under which the kernel may list it (an
// IPv4 address also as mapped into IPv6, for a dual-stack listener).
std::vector<std::string> socket_table_keys(const ::sockaddr_storage& address);

// The owner of the entry whose local address is one of `local` and whose
// remote address is one of `remote`, in one table's text; none when no line
// matches. Lines that do not read are skipped.
std::optional<uid_t> socket_table_owner(std::string_view table,
                                        const std::vector<std::string>& local,
                                        const std::vector<std::string>& remote);

// The owner of the socket at the other end of the connected TCP socket `fd`,
// or none when that end is not in this machine's tables (another machine).
// `net` is the tables' folder.
std::expected<std::optional<uid_t>, std::string> tcp_peer_owner(
    int fd, const std::filesystem::path& net = "/proc/net");

}  // namespace quorbel::platform
