// Removing a data folder that someone else may be able to change: the folder
// is first moved aside through a handle of its own, after checking on that
// handle that it is a plain folder at the expected place, and the moved tree
// is then removed without following any link in it. Both phases are retried
// for a while, since other processes may hold files in the folder.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace quorbel::remove_dir {

// True only for a directory that is not a symbolic link (the path's last
// component is not followed); false when it cannot be examined.
bool is_plain_folder(const std::filesystem::path& path);

// The time and waits of the retries, and the removal of one entry; tests
// replace them.
struct RemoveOptions {
  std::chrono::milliseconds phase_deadline{10000};
  std::chrono::milliseconds pause{250};
  std::function<std::chrono::steady_clock::time_point()> now = std::chrono::steady_clock::now;
  std::function<void(std::chrono::milliseconds)> sleep;  // empty: std::this_thread::sleep_for
  // Test builds only: a removal that fails on cue.
  struct TestSeams {
    using UnlinkAt = std::function<int(int dir_fd, const char* name, int flags)>;
#ifdef QUORBEL_TEST_SEAMS
    // In place of unlinkat(2): returns 0 or -1 with errno set.
    UnlinkAt unlink_at;
    const UnlinkAt* unlink_override() const {
      return unlink_at ? &unlink_at : nullptr;
    }
#else
    const UnlinkAt* unlink_override() const {
      return nullptr;
    }
#endif
  };
  TestSeams seams;
};

// Phase 1, only when `into` is given: opens `folder` itself (never a link's
// target), checks on that handle that it is a directory whose real path is
// `folder` ("not a plain folder", "it is really {path}"), and renames it to
// `into`/`aside_name`, making sure the entry moved is the one checked. Phase
// 2 removes the tree (the moved one, or `folder` itself without `into`):
// links inside are removed, never followed. Operating-system failures are
// tried again every `pause` until `phase_deadline` has passed since the
// phase began; the refusals end a phase at once. Failures are "cannot move
// {folder} aside: {error}" or "cannot remove {tree}: {error}".
std::expected<void, std::string> move_aside_and_remove(
    const std::filesystem::path& folder, const std::optional<std::filesystem::path>& into,
    std::string_view aside_name, const RemoveOptions& options = {});

// move_aside_and_remove with the folder's own parent as `into`: the folder is
// moved aside beside itself, since a rename cannot cross file systems and the
// program's folder may lie on another one than the data.
std::expected<void, std::string> move_aside_beside_and_remove(const std::filesystem::path& folder,
                                                              std::string_view aside_name,
                                                              const RemoveOptions& options = {});

}  // namespace quorbel::remove_dir
