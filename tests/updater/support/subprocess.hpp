#pragma once
// Runs a program (no shell) with the given standard input and collects its output, for tests that
// drive the `minisign` tool and the release tool as independent peers.

#include <string>
#include <vector>

namespace webshell::updater::testing {

struct ProcessResult {
  int exit_status = -1;  // -1 when the program did not exit normally
  std::string out;
  std::string err;
};

// argv[0] is an absolute path. Throws std::runtime_error when the program cannot be started.
ProcessResult run_process(const std::vector<std::string>& argv, const std::string& input = "");

}  // namespace webshell::updater::testing
