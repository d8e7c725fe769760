#pragma once
// Passwords that protect secret keys: from a file (for release pipelines, where the file comes from
// the pipeline's secret store) or typed at the terminal without echo. Never from the command line
// or the environment, where other processes and logs can see them.

#include <filesystem>
#include <string>
#include <string_view>

#include "webshell/result.hpp"

namespace tamlo::release {

// The first line of `file`, without its line end. An empty password is refused.
[[nodiscard]] webshell::Result<std::string> read_password_file(const std::filesystem::path& file);

enum class Confirmation { kOnce, kTwice };

// Asks on the controlling terminal with echo off; with kTwice the two entries must match.
[[nodiscard]] webshell::Result<std::string> ask_password(std::string_view prompt,
                                                         Confirmation confirmation);

}  // namespace tamlo::release
