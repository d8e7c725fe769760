#pragma once
// Writing the tool's outputs whole: a reader never sees a half-written key, signature or manifest.

#include <sys/types.h>

#include <filesystem>
#include <string_view>

#include "webshell/result.hpp"

namespace tamlo::release {

enum class Overwrite { kRefuse, kReplace };

// Writes `content` to a new file beside `path` with permissions `mode` and renames it into place.
// With kRefuse an existing `path` is left alone and the write fails.
[[nodiscard]] webshell::Status write_output(const std::filesystem::path& path,
                                            std::string_view content, mode_t mode,
                                            Overwrite overwrite);

}  // namespace tamlo::release
