#include "output_file.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace tamlo::release {

using webshell::Error;

webshell::Status write_output(const std::filesystem::path& path, std::string_view content,
                              mode_t mode, Overwrite overwrite) {
  const auto fail = [&](int error) {
    return Error("Cannot write " + path.string() + ": " + std::strerror(error));
  };
  const std::filesystem::path directory =
      path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
  std::string temporary = (directory / ("." + path.filename().string() + ".XXXXXX")).string();
  // mkostemp creates the file with mode 0600, so a secret is never readable by others, not even
  // for a moment.
  const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
  if (fd < 0) return fail(errno);
  int error = 0;
  std::string_view rest = content;
  while (error == 0 && !rest.empty()) {
    const ssize_t written = ::write(fd, rest.data(), rest.size());
    if (written < 0 && errno != EINTR) error = errno;
    if (written > 0) rest.remove_prefix(static_cast<std::size_t>(written));
  }
  if (error == 0 && ::fchmod(fd, mode) != 0) error = errno;
  if (error == 0 && ::fsync(fd) != 0) error = errno;
  if (::close(fd) != 0 && error == 0) error = errno;
  if (error == 0) {
    // link() fails when the name exists, which is the refusal; rename() replaces atomically.
    const int placed = overwrite == Overwrite::kRefuse ? ::link(temporary.c_str(), path.c_str())
                                                       : ::rename(temporary.c_str(), path.c_str());
    if (placed != 0) error = errno;
  }
  ::unlink(temporary.c_str());
  if (error != 0) return fail(error);
  return {};
}

}  // namespace tamlo::release
