// The desktop program's --remove-user-data: removes the per-user data folder
// {local data}/"no.quorbel.desktop", which holds the web view's profile. Run
// by a user it removes that user's folder; run as root, that of every entry
// of the user-profiles folder. A folder is removed only when it is a plain
// folder that holds the web view's folder; it is first moved aside beside
// itself through a checked handle, so no link can redirect the removal.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string_view>
#include <vector>

#include "quorbel/platform/folders.hpp"
#include "quorbel/platform/io_error.hpp"
#include "quorbel/remove_dir/remove_dir.hpp"

namespace quorbel::desktop {

// The web view's folder inside the data folder: the shell gives WebKit
// {data folder}/kWebViewFolder as its data folder and
// {data folder}/kWebViewFolder/kWebViewCacheFolder as its cache folder, and
// its presence marks a data folder as the program's own.
inline constexpr std::string_view kWebViewFolder = "webkitgtk";
inline constexpr std::string_view kWebViewCacheFolder = "cache";

// The data folder of the user the program runs for: UserAppData/kIdentifier.
std::filesystem::path user_data_folder(const platform::Folders& folders);

// The two kinds of event-log entry.
enum class RemovalEvent { Warning = 2, Information = 4 };

// The event log: syslog under the ident "QuorbelService", the message cleaned
// to one line (platform::event_text).
void report_removal_event(RemovalEvent kind, std::string_view message);

struct RemoveUserDataEnvironment {
  platform::Folders folders = platform::Folders::standard();
  // Whether the process runs as root (the local system account's part).
  std::function<bool()> is_root;  // empty: geteuid() == 0
  std::function<void(RemovalEvent, std::string_view)> report = report_removal_event;
  remove_dir::RemoveOptions remove_options;
  std::ostream* out = nullptr;  // null: std::cout
  std::ostream* err = nullptr;  // null: std::cerr
};

// The local data folder inside a home folder, as UserAppData has it.
inline constexpr std::string_view kLocalDataInProfile = ".local/share";

// The bases for root: each entry of the user-profiles folder, in listing
// order and whatever its kind, joined with kLocalDataInProfile. Entries that
// cannot be read are skipped; a folder that cannot be listed fails.
std::expected<std::vector<std::filesystem::path>, platform::IoError> profile_data_dirs(
    const std::filesystem::path& user_profiles);

// Removes the data folders; answers 0 when every one found was removed (or
// none was found), 1 when one was left in place or the profiles cannot be
// listed.
int remove_user_data(const RemoveUserDataEnvironment& environment = {});

}  // namespace quorbel::desktop
