/*
 * Runs a program with posix_spawn, with its standard input, output and error on three pipes. A
 * single poll loop feeds the input and collects both outputs until both output pipes reach end of
 * file. The child starts in a new session, and waitpid reads its exit status after the loop.
 */
#include "updater/support/subprocess.hpp"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <stdexcept>

extern char** environ;

namespace webshell::updater::testing {

ProcessResult run_process(const std::vector<std::string>& argv, const std::string& input) {
  int in[2], out[2], err[2];
  // O_CLOEXEC keeps these pipe ends out of the child, except where dup2 places them on descriptors
  // 0, 1 and 2.
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe failed");
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  // A new session has no controlling terminal, so no child can stop the test to ask for a password.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid;
  // args[0] is also the path, since posix_spawn does no PATH search; the child inherits the test's
  // environment.
  const int spawned = ::posix_spawn(&pid, args[0], &actions, &attributes, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  // The parent has closed the child's ends, so each output reaches end of file when the child
  // exits. On a failed spawn, the parent's own ends are closed before throwing.
  if (spawned != 0) {
    ::close(in[1]);
    ::close(out[0]);
    ::close(err[0]);
    throw std::runtime_error("cannot start " + argv[0]);
  }

  // Feed the input and drain both outputs together so that no pipe fills up and blocks.
  std::signal(SIGPIPE, SIG_IGN);
  // SIGPIPE is ignored just above, so writing to a child that has stopped reading fails the write
  // rather than killing the test.
  ProcessResult result;
  std::size_t fed = 0;
  // With no input, stdin is closed at once so the child sees end of file, and the -1 entry makes
  // poll ignore that slot.
  if (input.empty()) {
    ::close(in[1]);
    in[1] = -1;
  }
  // The loop ends only when both outputs are closed; stdin may still be open here and is closed
  // after the loop.
  while (out[0] >= 0 || err[0] >= 0) {
    pollfd fds[3] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}, {in[1], POLLOUT, 0}};
    if (::poll(fds, 3, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    char buffer[4096];
    for (int k = 0; k < 2; ++k) {
      int& fd = k == 0 ? out[0] : err[0];
      // A hangup with no data left makes read return 0, which closes that descriptor.
      if (fd >= 0 && (fds[k].revents & (POLLIN | POLLHUP | POLLERR))) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got > 0) {
          (k == 0 ? result.out : result.err).append(buffer, static_cast<std::size_t>(got));
        } else {
          ::close(fd);
          fd = -1;
        }
      }
    }
    if (in[1] >= 0 && (fds[2].revents & (POLLOUT | POLLERR | POLLHUP))) {
      const ssize_t put = ::write(in[1], input.data() + fed, input.size() - fed);
      if (put > 0) fed += static_cast<std::size_t>(put);
      // Closing after the last byte gives the child end of file; a failed write abandons the rest
      // of the input.
      if (put <= 0 || fed == input.size()) {
        ::close(in[1]);
        in[1] = -1;
      }
    }
  }
  if (in[1] >= 0) ::close(in[1]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A child killed by a signal reports -1.
  result.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

}  // namespace webshell::updater::testing
