/*
 * Gives a path's parent folder; an empty path or a bare root aborts the process.
 */
#include "quorbel/service/text.hpp"

#include <cstdio>
#include <cstdlib>

namespace quorbel::service {

std::filesystem::path parent_folder(const std::filesystem::path& path) {
  if (!path.has_relative_path()) {
    std::fputs("has a parent\n", stderr);
    std::abort();
  }
  return path.parent_path();
}

}  // namespace quorbel::service
