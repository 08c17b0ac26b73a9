/*
 * Resets the real, effective and saved group IDs to the real one, reporting any failure as text.
 */
#include "quorbel/desktop/client_group.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace quorbel::desktop {

std::expected<void, std::string> drop_group_for_good() {
  const gid_t real = ::getgid();
  // Including the saved ID leaves no copy to switch back to.
  if (::setresgid(real, real, real) != 0)
    return std::unexpected(std::string("cannot drop the client group: ") + std::strerror(errno));
  gid_t r = 0, e = 0, s = 0;
  if (::getresgid(&r, &e, &s) != 0 || r != real || e != real || s != real)
    return std::unexpected(std::string("the client group is still held"));
  return {};
}

}  // namespace quorbel::desktop
