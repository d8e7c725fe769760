#include "core/opener.hpp"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace webshell {

namespace {

Error os_error(int code) { return Error(std::string(std::strerror(code)) + " (os error " + std::to_string(code) + ")"); }

[[noreturn]] void child_fail(int fd, int code) {
  (void)!write(fd, &code, sizeof code);
  _exit(127);
}

}  // namespace

Status check_opener_argument(const std::string& argument) {
  if (argument.starts_with("-")) {
    return Error("refusing to open `" + argument + "`: a text that begins with \"-\" would be read by the opener as an option");
  }
  return ok();
}

Status open_detached(const std::string& opener, const std::string& argument) {
  TRY(check_opener_argument(argument));
  // Everything the children need is prepared before fork: after it, only async-signal-safe calls.
  std::string program = opener;
  std::string arg = argument;
  char* argv[] = {program.data(), arg.data(), nullptr};
  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) return os_error(errno);

  pid_t middle = fork();
  if (middle < 0) {
    int e = errno;
    close(report[0]);
    close(report[1]);
    return os_error(e);
  }
  if (middle == 0) {
    close(report[0]);
    pid_t grandchild = fork();
    if (grandchild < 0) child_fail(report[1], errno);
    if (grandchild > 0) _exit(0);  // the grandchild is re-parented; nobody waits for the opener
    if (setsid() < 0) child_fail(report[1], errno);
    int null_fd = open("/dev/null", O_RDWR);
    if (null_fd < 0) child_fail(report[1], errno);
    if (dup2(null_fd, 0) < 0 || dup2(null_fd, 1) < 0 || dup2(null_fd, 2) < 0) child_fail(report[1], errno);
    // Close every other descriptor the application had open (the report pipe closes on exec).
    const unsigned keep = static_cast<unsigned>(report[1]);
    if (keep > 3) close_range(3, keep - 1, 0);
    close_range(keep + 1, ~0U, 0);
    execv(program.c_str(), argv);
    child_fail(report[1], errno);
  }
  close(report[1]);
  int status = 0;
  while (waitpid(middle, &status, 0) < 0 && errno == EINTR) {
  }
  // EOF without data: the opener's image was loaded (the pipe closed on exec).
  int code = 0;
  ssize_t n;
  do {
    n = read(report[0], &code, sizeof code);
  } while (n < 0 && errno == EINTR);
  close(report[0]);
  if (n == static_cast<ssize_t>(sizeof code)) return os_error(code);
  return ok();
}

}  // namespace webshell
