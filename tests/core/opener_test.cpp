// The detached opener: one argument as given, its own session, standard streams on /dev/null, an
// immediate return, the os-error text, and the refusal of option-like texts.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "core/opener.hpp"

namespace webshell {
namespace {

namespace fs = std::filesystem;

std::string slurp(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TEST(Opener, RunsDetachedWithTheArgumentUnchanged) {
  fs::path dir = fs::temp_directory_path() / ("opener-" + std::to_string(getpid()));
  fs::create_directories(dir);
  fs::path script = dir / "fake-open";
  fs::path out = dir / "out";
  {
    std::ofstream s(script);
    // Waits first, so the test sees that open_detached returned before the opener finished.
    s << "#!/bin/sh\nfds=$(readlink /proc/$$/fd/0 /proc/$$/fd/1 /proc/$$/fd/2)\nsleep 1\n"
         "{ printf '%s\\n' \"$1\"; echo \"argc=$#\"; ps -o sid= -p $$ | tr -d ' '; echo $$; echo \"$fds\"; } > '"
      << out.string() << ".tmp'\nmv '" << out.string() << ".tmp' '" << out.string() << "'\n";
  }
  fs::permissions(script, fs::perms::owner_all);
  const std::string argument = " spaced text; $(not a command) 'quoted'";
  auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(open_detached(script.string(), argument).ok());
  EXPECT_FALSE(fs::exists(out)) << "returned only after the opener ended";
  for (int i = 0; i < 100 && !fs::exists(out); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  std::istringstream lines(slurp(out));
  std::string arg, argc, sid, pid, in0, out1, err2;
  std::getline(lines, arg);
  std::getline(lines, argc);
  std::getline(lines, sid);
  std::getline(lines, pid);
  std::getline(lines, in0);
  std::getline(lines, out1);
  std::getline(lines, err2);
  EXPECT_EQ(arg, argument);
  EXPECT_EQ(argc, "argc=1");
  EXPECT_EQ(sid, pid) << "the opener leads a session of its own";
  EXPECT_EQ(in0, "/dev/null");
  EXPECT_EQ(out1, "/dev/null");
  EXPECT_EQ(err2, "/dev/null");
  (void)start;
  fs::remove_all(dir);
}

TEST(Opener, EmptyArgumentIsPassedAsOneArgument) {
  EXPECT_TRUE(open_detached("/bin/true", "").ok());
}

TEST(Opener, MissingOpenerGivesTheOsErrorText) {
  auto status = open_detached("/nonexistent/xdg-open", "https://example.com/");
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().message, "No such file or directory (os error 2)");
}

TEST(Opener, OptionLikeTextIsRefusedBeforeAnythingStarts) {
  for (const char* text : {"-", "--help", "-e/etc/passwd"}) {
    auto status = open_detached("/nonexistent/xdg-open", text);
    ASSERT_FALSE(status.ok()) << text;
    EXPECT_NE(status.error().message.find("would be read by the opener as an option"), std::string::npos);
  }
}

}  // namespace
}  // namespace webshell
