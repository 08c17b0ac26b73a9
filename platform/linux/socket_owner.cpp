/*
 * Finds which user owns the other end of a TCP connection on this machine, by looking it up in the
 * kernel's tcp and tcp6 socket tables. The socket's two addresses are turned into the tables' own
 * hexadecimal text, and the rows are then compared as text. The peer has its own row, in which the
 * two addresses stand the other way round. A lookup without a match is a successful empty result,
 * distinct from a failure to read an address or a table.
 */
#include "quorbel/platform/socket_owner.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

namespace quorbel::platform {
namespace {

// A 32-bit word as it lies in memory, printed as the kernel prints it.
std::string word(const void* bytes) {
  std::uint32_t value = 0;
  std::memcpy(&value, bytes, sizeof value);
  char text[9];
  std::snprintf(text, sizeof text, "%08X", value);
  return text;
}

std::string port(std::uint16_t network_order) {
  char text[6];
  // Unlike addresses, ports appear in the table in host order, hence the conversion: port 8080
  // gives "1F90".
  std::snprintf(text, sizeof text, "%04X", ntohs(network_order));
  return text;
}

// Splits at runs of spaces and tabs, so the padding of the table's columns yields no empty fields.
// The results are views into the line and must not outlive its text.
std::vector<std::string_view> fields(std::string_view line) {
  std::vector<std::string_view> out;
  for (std::size_t at = 0; at < line.size();) {
    const std::size_t start = line.find_first_not_of(" \t", at);
    if (start == std::string_view::npos)
      break;
    // A last field with no blank after it gives npos, which the minimum turns into the end of the
    // line.
    const std::size_t end = std::min(line.find_first_of(" \t", start), line.size());
    out.push_back(line.substr(start, end - start));
    at = end;
  }
  return out;
}

bool one_of(std::string_view value, const std::vector<std::string>& keys) {
  return std::find(keys.begin(), keys.end(), value) != keys.end();
}

std::expected<std::string, std::string> read_table(const std::filesystem::path& file) {
  std::ifstream in(file);
  if (!in)
    return std::unexpected("cannot read " + file.string());
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

// An IPv4 address gets two keys, because a dual-stack IPv6 socket carrying IPv4 traffic is listed
// in tcp6 under its mapped form, ::ffff:a.b.c.d. Other address families give no keys and so match
// no row.
std::vector<std::string> socket_table_keys(const sockaddr_storage& address) {
  if (address.ss_family == AF_INET) {
    const auto& v4 = reinterpret_cast<const sockaddr_in&>(address);
    const std::uint8_t mapped[4] = {0, 0, 0xff, 0xff};
    return {word(&v4.sin_addr) + ":" + port(v4.sin_port),
            "0000000000000000" + word(mapped) + word(&v4.sin_addr) + ":" + port(v4.sin_port)};
  }
  if (address.ss_family == AF_INET6) {
    const auto& v6 = reinterpret_cast<const sockaddr_in6&>(address);
    const auto* bytes = v6.sin6_addr.s6_addr;
    return {word(bytes) + word(bytes + 4) + word(bytes + 8) + word(bytes + 12) + ":" +
            port(v6.sin6_port)};
  }
  return {};
}

std::optional<uid_t> socket_table_owner(std::string_view table,
                                        const std::vector<std::string>& local,
                                        const std::vector<std::string>& remote) {
  // "sl local_address rem_address st tx_queue:rx_queue tr:tm->when retrnsmt uid ..."
  for (std::size_t at = 0; at < table.size();) {
    const std::size_t end = std::min(table.find('\n', at), table.size());
    const auto line = fields(table.substr(at, end - at));
    // For a last line without a newline this steps past the table's size, which ends the loop.
    at = end + 1;
    // The heading needs no special case: its column titles equal no key. The length test comes
    // first because the uid is read from the eighth field.
    if (line.size() < 8 || !one_of(line[1], local) || !one_of(line[2], remote))
      continue;
    uid_t uid = 0;
    const auto [rest, error] =
        std::from_chars(line[7].data(), line[7].data() + line[7].size(), uid);
    // The whole field must be a number; if it is not, the search goes on with the next row.
    if (error == std::errc() && rest == line[7].data() + line[7].size())
      return uid;
  }
  return std::nullopt;
}

std::expected<std::optional<uid_t>, std::string> tcp_peer_owner(int fd,
                                                                const std::filesystem::path& net) {
  sockaddr_storage ours{}, theirs{};
  socklen_t length = sizeof ours;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&ours), &length) != 0)
    return std::unexpected(std::string("cannot read the socket's address: ") +
                           std::strerror(errno));
  length = sizeof theirs;
  if (::getpeername(fd, reinterpret_cast<sockaddr*>(&theirs), &length) != 0)
    return std::unexpected(std::string("cannot read the peer's address: ") + std::strerror(errno));
  // The other end's entry: its local address is our peer, its remote one us.
  const auto local = socket_table_keys(theirs);
  const auto remote = socket_table_keys(ours);
  // The tcp6 table is read only if tcp had no match, and a table that cannot be read ends the
  // search with an error.
  for (const char* name : {"tcp", "tcp6"}) {
    auto table = read_table(net / name);
    if (!table)
      return std::unexpected(table.error());
    if (auto owner = socket_table_owner(*table, local, remote))
      return owner;
  }
  return std::optional<uid_t>();
}

}  // namespace quorbel::platform
