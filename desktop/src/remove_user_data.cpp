/*
 * Deletes the program's data folder: the caller's own for an ordinary user, the one in each listed
 * profile for root. remove_user_data chooses the base folders, then a Removal checks, moves aside
 * and deletes the folder below each, so that one refusal does not stop the rest. Each folder
 * removed or refused is told to a stream and to the environment's report callback;
 * report_removal_event writes such an event to syslog. The result is 1 when a folder was left in
 * place or the profiles could not be found or listed, otherwise 0.
 */
#include "quorbel/desktop/remove_user_data.hpp"

#include <syslog.h>
#include <unistd.h>

#include <iostream>
#include <optional>
#include <string>
#include <system_error>

#include "quorbel/base/strict_json.hpp"
#include "quorbel/config/app_context.hpp"
#include "quorbel/platform/log_text.hpp"

namespace quorbel::desktop {
namespace {

using std::filesystem::path;

// The text with every byte that is not part of well-formed UTF-8 shown as
// U+FFFD.
std::string lossy_text(std::string_view bytes) {
  std::string text;
  std::size_t i = 0;
  while (i < bytes.size()) {
    const auto lead = static_cast<unsigned char>(bytes[i]);
    // The lead byte alone gives the length; substr cuts it at the end of the text, so a truncated
    // sequence is judged as it stands. A stray continuation byte gets length 2 here but fails the
    // 0xc2 test below.
    const std::size_t length = lead < 0x80 ? 1 : lead < 0xe0 ? 2 : lead < 0xf0 ? 3 : 4;
    const std::string_view sequence = bytes.substr(i, length);
    if (lead >= 0xc2 && lead <= 0xf4 && base::is_valid_utf8(sequence)) {
      text.append(sequence);
      i += length;
    } else if (lead < 0x80) {
      text.push_back(bytes[i++]);
    } else {
      text.append("\xef\xbf\xbd");
      // One byte is skipped, not the whole claimed length: E2 82 41 gives two marks and then A, so
      // a good character after a broken one is kept.
      ++i;
    }
  }
  return text;
}

// The profile's name: the last component of the data folder's third parent
// (home/{profile}/.local/share/{identifier}), or nothing.
std::string profile_name(const path& data_folder) {
  // /home/u1/.local/share/id is cut to /home/u1 in three steps, which gives u1; /a/b reaches the
  // root after two and gives an empty name.
  path profile = data_folder;
  for (int i = 0; i < 3; ++i) {
    if (!profile.has_relative_path())
      return {};
    profile = profile.parent_path();
  }
  return lossy_text(profile.filename().string());
}

class Removal {
 public:
  explicit Removal(const RemoveUserDataEnvironment& environment)
      : env_(environment),
        out_(environment.out ? *environment.out : std::cout),
        err_(environment.err ? *environment.err : std::cerr) {}

  void warn(const std::string& message) {
    err_ << message << '\n' << std::flush;
    env_.report(RemovalEvent::Warning, message);
  }

  void removed(const path& data_folder) {
    const std::string message = "Removed " + data_folder.string() + ".";
    out_ << message << '\n' << std::flush;
    env_.report(RemovalEvent::Information, message);
  }

  // Removes the data folder of one base; false when it was left in place.
  // `aside` is false for a user's own folder, which is removed where it is.
  bool remove_in(const path& base, bool aside) {
    const path data_folder = base / std::string(config::kIdentifier);
    std::error_code error;
    // The link itself is looked at, not its target, so even a dangling link goes on to the
    // plain-folder check. A folder that is not there counts as success.
    const auto status = std::filesystem::symlink_status(data_folder, error);
    if (error || !std::filesystem::exists(status))
      return true;
    std::optional<std::string> refusal;
    if (!remove_dir::is_plain_folder(data_folder)) {
      refusal = data_folder.string() + " is not a plain folder, left alone";
    } else if (!std::filesystem::is_directory(data_folder / std::string(kWebViewFolder), error)) {
      refusal = data_folder.string() + " does not look like Quorbel's, left alone";
    } else {
      // One root process works through many profiles under one process id; the profile's name
      // keeps their aside names apart, as in .removing-4711-u1.
      const std::string aside_name = std::string(config::kIdentifier) + ".removing-" +
                                     std::to_string(::getpid()) + "-" + profile_name(data_folder);
      auto outcome = aside ? remove_dir::move_aside_beside_and_remove(data_folder, aside_name,
                                                                      env_.remove_options)
                           : remove_dir::move_aside_and_remove(data_folder, std::nullopt,
                                                               aside_name, env_.remove_options);
      if (!outcome)
        refusal = outcome.error();
    }
    if (refusal) {
      warn("Quorbel's data is left in place: " + *refusal);
      return false;
    }
    removed(data_folder);
    return true;
  }

 private:
  const RemoveUserDataEnvironment& env_;
  std::ostream& out_;
  std::ostream& err_;
};

}  // namespace

// Empty when there is no base folder, which a caller must test for before using it.
std::filesystem::path user_data_folder(const platform::Folders& folders) {
  auto base = folders.path(platform::KnownFolder::UserAppData);
  return base ? *base / std::string(config::kIdentifier) : std::filesystem::path();
}

void report_removal_event(RemovalEvent kind, std::string_view message) {
  // The message quotes paths and system texts: cleaned like the service's,
  // so that it stays one line. openlog only records the ident; the log is
  // never closed.
  const std::string line = platform::event_text(message);
  ::openlog("QuorbelService", LOG_PID | LOG_NDELAY, LOG_USER);
  ::syslog(kind == RemovalEvent::Warning ? LOG_WARNING : LOG_INFO, "%s", line.c_str());
}

// Every entry gives a base, files included and unchecked; remove_in passes over those without the
// data folder.
std::expected<std::vector<std::filesystem::path>, platform::IoError> profile_data_dirs(
    const std::filesystem::path& user_profiles) {
  std::error_code error;
  std::filesystem::directory_iterator entries(user_profiles, error);
  if (error)
    return std::unexpected(platform::IoError::from_errno(error.value()));
  std::vector<path> bases;
  for (auto end = std::filesystem::directory_iterator(); entries != end;) {
    bases.push_back(entries->path() / std::string(kLocalDataInProfile));
    entries.increment(error);
    if (error)
      break;  // an entry that cannot be read ends the listing here
  }
  return bases;
}

int remove_user_data(const RemoveUserDataEnvironment& environment) {
  Removal removal(environment);
  const bool root = environment.is_root ? environment.is_root() : ::geteuid() == 0;
  std::vector<path> bases;
  if (!root) {
    // No base folder means nothing to remove, and the result is 0.
    if (auto base = environment.folders.path(platform::KnownFolder::UserAppData))
      bases.push_back(*base);
  } else {
    auto profiles = environment.folders.path(platform::KnownFolder::UserProfiles);
    if (!profiles) {
      removal.warn("Cannot locate the user profiles to remove Quorbel's data from.");
      return 1;
    }
    auto listed = profile_data_dirs(*profiles);
    if (!listed) {
      removal.warn("Cannot list " + profiles->string() + ": " + listed.error().text());
      return 1;
    }
    bases = std::move(*listed);
  }
  bool left_in_place = false;
  // The |= operator does not short-circuit, so each base is still tried after a failure.
  for (const path& base : bases)
    left_in_place |= !removal.remove_in(base, root);
  return left_in_place ? 1 : 0;
}

}  // namespace quorbel::desktop
