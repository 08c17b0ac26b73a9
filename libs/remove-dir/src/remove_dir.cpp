#include "quorbel/remove_dir/remove_dir.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "quorbel/platform/client_identity.hpp"
#include "quorbel/platform/io_error.hpp"

namespace quorbel::remove_dir {
namespace {

using platform::IoError;
using platform::last_error;

using Fd = platform::UniqueFd;

// A refusal ends a phase at once; an operating-system failure is retried.
struct Refusal {
  std::string text;
};
using Failure = std::variant<Refusal, IoError>;

std::string failure_text(const Failure& failure) {
  if (const auto* refusal = std::get_if<Refusal>(&failure))
    return refusal->text;
  return std::get<IoError>(failure).text();
}

// The path as one absolute, normal text without a trailing "/".
std::filesystem::path plain_form(const std::filesystem::path& path) {
  std::filesystem::path normal = std::filesystem::absolute(path).lexically_normal();
  if (!normal.has_filename() && normal.has_parent_path() && normal != normal.root_path())
    normal = normal.parent_path();
  return normal;
}

std::expected<Fd, IoError> open_folder_path(const std::filesystem::path& path) {
  Fd fd(::open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!fd)
    return std::unexpected(last_error());
  return fd;
}

std::expected<std::string, IoError> real_path_of(int fd) {
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  std::vector<char> buffer(4096);
  for (;;) {
    const ssize_t length = ::readlink(link.c_str(), buffer.data(), buffer.size());
    if (length < 0)
      return std::unexpected(last_error());
    if (static_cast<std::size_t>(length) < buffer.size())
      return std::string(buffer.data(), static_cast<std::size_t>(length));
    buffer.resize(buffer.size() * 2);
  }
}

// One try of phase 1.
std::expected<void, Failure> move_aside_once(const std::filesystem::path& folder,
                                             const std::filesystem::path& into,
                                             const std::string& aside_name) {
  auto parent = open_folder_path(folder.parent_path());
  if (!parent)
    return std::unexpected(parent.error());
  const std::string name = folder.filename().string();
  // O_PATH with O_NOFOLLOW opens a link itself, which the check below refuses.
  Fd handle(::openat(parent->get(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
  if (!handle)
    return std::unexpected(last_error());
  struct stat checked {};
  if (::fstat(handle.get(), &checked) != 0)
    return std::unexpected(last_error());
  if (!S_ISDIR(checked.st_mode))
    return std::unexpected(Refusal{"not a plain folder"});
  auto real = real_path_of(handle.get());
  if (!real)
    return std::unexpected(real.error());
  if (*real != folder.string())
    return std::unexpected(Refusal{"it is really " + *real});

  auto target = open_folder_path(into);
  if (!target)
    return std::unexpected(target.error());
  if (::renameat2(parent->get(), name.c_str(), target->get(), aside_name.c_str(),
                  RENAME_NOREPLACE) != 0)
    return std::unexpected(last_error());
  // Linux renames by name: make sure the entry that moved is the one checked.
  struct stat moved {};
  if (::fstatat(target->get(), aside_name.c_str(), &moved, AT_SYMLINK_NOFOLLOW) != 0)
    return std::unexpected(last_error());
  if (moved.st_dev != checked.st_dev || moved.st_ino != checked.st_ino) {
    ::renameat2(target->get(), aside_name.c_str(), parent->get(), name.c_str(), RENAME_NOREPLACE);
    return std::unexpected(Refusal{"not a plain folder"});
  }
  return {};
}

class TreeRemover {
 public:
  explicit TreeRemover(const RemoveOptions& options) : options_(options) {}

  // Removes the entry `name` of the folder `dir_fd` and, for a folder,
  // everything in it, following no link. Goes on past failures and keeps
  // the first.
  void remove_entry(int dir_fd, const char* name, bool is_folder) {
    if (is_folder) {
      Fd fd(::openat(dir_fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (!fd) {
        if (errno == ENOENT)
          return;
        if (errno != ENOTDIR && errno != ELOOP)
          return note(last_error());
        // It changed into something else since it was listed: unlink that.
        is_folder = false;
      } else {
        remove_children(fd.get());
      }
    }
    if (unlink_at(dir_fd, name, is_folder ? AT_REMOVEDIR : 0) != 0 && errno != ENOENT)
      note(last_error());
  }

  std::optional<IoError> first_failure() const { return first_; }

 private:
  void remove_children(int fd) {
    const int listing_fd = ::dup(fd);
    if (listing_fd < 0)
      return note(last_error());
    DIR* listing = ::fdopendir(listing_fd);
    if (listing == nullptr) {
      ::close(listing_fd);
      return note(last_error());
    }
    std::vector<std::pair<std::string, bool>> entries;
    errno = 0;
    while (const dirent* entry = ::readdir(listing)) {
      const std::string_view entry_name = entry->d_name;
      if (entry_name == "." || entry_name == "..")
        continue;
      bool folder = entry->d_type == DT_DIR;
      if (entry->d_type == DT_UNKNOWN) {
        struct stat info {};
        folder =
            ::fstatat(fd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(info.st_mode);
      }
      entries.emplace_back(std::string(entry_name), folder);
    }
    if (errno != 0)
      note(last_error());
    ::closedir(listing);
    for (const auto& [entry_name, folder] : entries)
      remove_entry(fd, entry_name.c_str(), folder);
  }

  int unlink_at(int dir_fd, const char* name, int flags) {
    if (const auto* unlink_override = options_.seams.unlink_override())
      return (*unlink_override)(dir_fd, name, flags);
    return ::unlinkat(dir_fd, name, flags);
  }

  void note(IoError error) {
    if (!first_)
      first_ = std::move(error);
  }

  const RemoveOptions& options_;
  std::optional<IoError> first_;
};

// One try of phase 2. An absent tree counts as removed.
std::expected<void, Failure> remove_tree_once(const std::filesystem::path& tree,
                                              const RemoveOptions& options) {
  auto parent = open_folder_path(tree.parent_path());
  if (!parent) {
    if (parent.error().os_code() == ENOENT)
      return {};
    return std::unexpected(parent.error());
  }
  const std::string name = tree.filename().string();
  struct stat info {};
  if (::fstatat(parent->get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT)
      return {};
    return std::unexpected(last_error());
  }
  if (!S_ISDIR(info.st_mode))
    return std::unexpected(Refusal{"not a plain folder"});
  TreeRemover remover(options);
  remover.remove_entry(parent->get(), name.c_str(), true);
  if (auto failure = remover.first_failure())
    return std::unexpected(std::move(*failure));
  return {};
}

template <class Try>
std::expected<void, Failure> with_retries(const RemoveOptions& options, Try attempt) {
  const auto start = options.now();
  for (;;) {
    auto outcome = attempt();
    if (outcome || std::holds_alternative<Refusal>(outcome.error()))
      return outcome;
    if (options.now() - start >= options.phase_deadline)
      return outcome;
    if (options.sleep)
      options.sleep(options.pause);
    else
      std::this_thread::sleep_for(options.pause);
  }
}

}  // namespace

bool is_plain_folder(const std::filesystem::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

std::expected<void, std::string> move_aside_and_remove(
    const std::filesystem::path& folder, const std::optional<std::filesystem::path>& into,
    std::string_view aside_name, const RemoveOptions& options) {
  const std::filesystem::path plain = plain_form(folder);
  std::filesystem::path tree = plain;
  if (into) {
    const std::string aside(aside_name);
    auto moved = with_retries(options, [&] { return move_aside_once(plain, *into, aside); });
    if (!moved)
      return std::unexpected("cannot move " + plain.string() +
                             " aside: " + failure_text(moved.error()));
    tree = plain_form(*into / aside);
  }
  auto removed = with_retries(options, [&] { return remove_tree_once(tree, options); });
  if (!removed)
    return std::unexpected("cannot remove " + tree.string() + ": " + failure_text(removed.error()));
  return {};
}

std::expected<void, std::string> move_aside_beside_and_remove(const std::filesystem::path& folder,
                                                              std::string_view aside_name,
                                                              const RemoveOptions& options) {
  return move_aside_and_remove(folder, plain_form(folder).parent_path(), aside_name, options);
}

}  // namespace quorbel::remove_dir
