#pragma once
// What the native surfaces did, seen from the fake platform: menu events sent, window requests,
// and pages handed to the system opener (a script that appends its argument to a file).

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "support/app_fixture.hpp"

namespace tamlo::testing {

class OpenerRecorder {
 public:
  OpenerRecorder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tamlo-opener-XXXXXX").string();
    dir_ = mkdtemp(pattern.data()) ? pattern : "";
    script_ = dir_ + "/opener";
    std::ofstream(script_) << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << dir_ << "/opened'\n";
    std::filesystem::permissions(script_, std::filesystem::perms::owner_all);
  }
  ~OpenerRecorder() {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  const std::string& program() const { return script_; }
  // The opened addresses once `count` have arrived (the opener runs detached), or after 5 s.
  std::vector<std::string> wait_for(size_t count) const {
    std::vector<std::string> lines;
    for (int i = 0; i < 250; ++i) {
      lines.clear();
      std::ifstream in(dir_ + "/opened");
      for (std::string line; std::getline(in, line);) lines.push_back(line);
      if (lines.size() >= count) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return lines;
  }

 private:
  std::string dir_, script_;
};

// The menu events sent while a test runs, in order.
inline std::shared_ptr<std::vector<std::string>> record_menu_events(webshell::Shell& shell) {
  auto words = std::make_shared<std::vector<std::string>>();
  shell.handle().listen("tamlo://menu", [words](const std::string& payload) {
    words->push_back(webshell::json::parse(payload).get<std::string>());
  });
  return words;
}

// The platform's log from `from` on, without reads that do not change anything.
inline std::vector<std::string> requests_since(const webshell::testing::FakePlatform::State& state, size_t from) {
  std::vector<std::string> out;
  for (size_t i = from; i < state.log.size(); ++i) out.push_back(state.log[i]);
  return out;
}

}  // namespace tamlo::testing
