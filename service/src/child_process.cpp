/*
 * Starts other programs with posix_spawn in one of two ways. run_and_wait blocks until the child
 * has ended and hands back its exit code with what it wrote to standard error. start_detached
 * points the three standard streams at /dev/null and returns once the child is started, without
 * its exit code. Both pass the caller's environment on and keep the argument strings alive in a
 * local vector until the spawn call is over.
 */
#include "quorbel/service/child_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "quorbel/platform/unique_fd.hpp"

extern char** environ;

namespace quorbel::service {

using platform::IoError;
using platform::UniqueFd;

namespace {

// The returned pointers lead into `storage`, so the caller must keep that vector alive and
// unchanged until the spawn. It comes in holding the arguments and leaves with the program in
// front: "/bin/ls" with {"-l"} gives "/bin/ls", "-l" and the closing null.
std::vector<char*> argv_of(const std::filesystem::path& program,
                           std::vector<std::string>& storage) {
  std::vector<char*> argv;
  // Inserted before any pointer is taken, because growing the vector moves its strings.
  storage.insert(storage.begin(), program.string());
  for (auto& argument : storage)
    argv.push_back(argument.data());
  argv.push_back(nullptr);
  return argv;
}

// Owns the file actions and the attributes for one spawn.
struct SpawnSetup {
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
};

}  // namespace

std::expected<Finished, IoError> run_and_wait(const std::filesystem::path& program,
                                              const std::vector<std::string>& arguments) {
  int out_pipe[2];
  int err_pipe[2];
  // Close-on-exec keeps the pipe ends themselves out of the child; the copies made by dup2 at 1
  // and 2 survive the exec.
  if (::pipe2(out_pipe, O_CLOEXEC) != 0)
    return std::unexpected(IoError::from_errno(errno));
  UniqueFd out_read(out_pipe[0]), out_write(out_pipe[1]);
  if (::pipe2(err_pipe, O_CLOEXEC) != 0)
    return std::unexpected(IoError::from_errno(errno));
  UniqueFd err_read(err_pipe[0]), err_write(err_pipe[1]);

  SpawnSetup setup;
  posix_spawn_file_actions_addopen(&setup.actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&setup.actions, out_write.get(), 1);
  posix_spawn_file_actions_adddup2(&setup.actions, err_write.get(), 2);
  std::vector<std::string> storage = arguments;
  const auto argv = argv_of(program, storage);
  pid_t pid = 0;
  const int spawned =
      ::posix_spawn(&pid, program.c_str(), &setup.actions, &setup.attributes, argv.data(), environ);
  // The parent's write ends must go before the reading starts: while one is open, read never
  // reports the end and the loop below would not finish.
  out_write.close();
  err_write.close();
  // posix_spawn returns the error number itself, so errno is not used here.
  if (spawned != 0)
    return std::unexpected(IoError::from_errno(spawned));

  // Both pipes drained together, so a child that fills one never blocks.
  Finished finished;
  std::string discarded;
  pollfd fds[2] = {{out_read.get(), POLLIN, 0}, {err_read.get(), POLLIN, 0}};
  int open_pipes = 2;
  char buffer[4096];
  while (open_pipes > 0) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR)
        continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      // poll ignores a negative descriptor, which is how a finished pipe is taken out. A hang-up
      // sets revents without being asked for, so the end of a pipe still reaches the read.
      if (fds[i].fd < 0 || fds[i].revents == 0)
        continue;
      const ssize_t got = ::read(fds[i].fd, buffer, sizeof buffer);
      if (got < 0 && errno == EINTR)
        continue;
      if (got <= 0) {
        fds[i].fd = -1;
        --open_pipes;
        continue;
      }
      // Only the error output is kept, and only as much as a message needs.
      if (i == 1 && finished.standard_error.size() < 65536)
        finished.standard_error.append(buffer, static_cast<std::size_t>(got));
    }
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR)
      return std::unexpected(IoError::from_errno(errno));
  }
  // An exit with 3 gives 3; a death by signal 9 gives 128 + 9 = 137, as shells report it.
  finished.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return finished;
}

std::expected<void, IoError> start_detached(const std::filesystem::path& program,
                                            const std::vector<std::string>& arguments,
                                            bool own_session) {
  SpawnSetup setup;
  for (int fd = 0; fd < 3; ++fd)
    posix_spawn_file_actions_addopen(&setup.actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY,
                                     0);
  // In a session of its own, the child no longer belongs to the caller's session and process
  // group.
  if (own_session)
    posix_spawnattr_setflags(&setup.attributes, POSIX_SPAWN_SETSID);
  std::vector<std::string> storage = arguments;
  const auto argv = argv_of(program, storage);
  pid_t pid = 0;
  const int spawned =
      ::posix_spawn(&pid, program.c_str(), &setup.actions, &setup.attributes, argv.data(), environ);
  if (spawned != 0)
    return std::unexpected(IoError::from_errno(spawned));
  return {};
}

}  // namespace quorbel::service
