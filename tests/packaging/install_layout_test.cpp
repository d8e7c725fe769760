// `cmake --install` of this build into a scratch prefix: the bundle that the update package is made
// of and that the updater replaces, with the desktop integration files that Linux users expect.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "updater/support/scratch_directory.hpp"
#include "updater/support/subprocess.hpp"

namespace {

namespace fs = std::filesystem;
using webshell::updater::testing::read_file;
using webshell::updater::testing::run_process;
using webshell::updater::testing::ScratchDirectory;

// One installation for every test: installing is the slow part and the tests only read it.
class InstallLayout : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    scratch_ = new ScratchDirectory();
    const auto result = run_process(
        {TAMLO_CMAKE_COMMAND, "--install", TAMLO_BINARY_DIR, "--prefix", prefix().string()});
    install_output_ = result.out + result.err;
    installed_ = result.exit_status == 0;
  }
  static void TearDownTestSuite() {
    delete scratch_;
    scratch_ = nullptr;
  }
  void SetUp() override { ASSERT_TRUE(installed_) << install_output_; }

  static fs::path prefix() { return scratch_->path() / "opt/tamlo-desktop"; }

  // Every regular file and symbolic link below the prefix, relative to it.
  static std::set<std::string> installed_files() {
    std::set<std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(prefix())) {
      if (!entry.is_directory() || entry.is_symlink()) {
        files.insert(fs::relative(entry.path(), prefix()).string());
      }
    }
    return files;
  }

  static inline ScratchDirectory* scratch_ = nullptr;
  static inline bool installed_ = false;
  static inline std::string install_output_;
};

// Width and height from a PNG's header chunk, or {0, 0} when it is no PNG.
std::pair<uint32_t, uint32_t> png_size(const fs::path& path) {
  const std::string bytes = read_file(path);
  if (bytes.size() < 24 || bytes.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0 ||
      bytes.compare(12, 4, "IHDR") != 0) {
    return {0, 0};
  }
  auto be32 = [&](size_t at) {
    uint32_t v = 0;
    for (size_t i = 0; i < 4; ++i) v = (v << 8) | static_cast<uint8_t>(bytes[at + i]);
    return v;
  };
  return {be32(16), be32(20)};
}

// The value of `key` in the [Desktop Entry] group.
std::string desktop_entry_value(const fs::path& path, const std::string& key) {
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with(key + "=")) return line.substr(key.size() + 1);
  }
  return "";
}

TEST_F(InstallLayout, HoldsTheBundleAndTheDesktopIntegrationFilesAndNothingElse) {
  // The package is this directory as installed: a stray header, static library or test program
  // would ship in every update.
  struct Expected {
    const char* pattern;
    int count;
  };
  const Expected table[] = {
      {R"(bin/tamlo-desktop)", 1},
      {R"(lib/tamlo-desktop/web-extensions/lib[^/]+\.so)", 1},
      {R"(share/applications/com\.tamlo\.app\.desktop)", 1},
      {R"(share/metainfo/com\.tamlo\.app\.metainfo\.xml)", 1},
      {R"(share/icons/hicolor/[0-9]+x[0-9]+/apps/com\.tamlo\.app\.png)", 4},
  };
  std::set<std::string> unexpected = installed_files();
  for (const auto& expected : table) {
    const std::regex pattern(expected.pattern);
    int found = 0;
    for (auto it = unexpected.begin(); it != unexpected.end();) {
      if (std::regex_match(*it, pattern)) {
        ++found;
        it = unexpected.erase(it);
      } else {
        ++it;
      }
    }
    EXPECT_EQ(found, expected.count) << expected.pattern;
  }
  EXPECT_TRUE(unexpected.empty()) << "installed but not expected: " << *unexpected.begin();

  const auto exec = fs::status(prefix() / "bin/tamlo-desktop").permissions();
  EXPECT_NE(exec & fs::perms::others_exec, fs::perms::none);
}

TEST_F(InstallLayout, EachHicolorIconHasTheSizeOfItsDirectoryAndTheEntryNamesIt) {
  const std::string icon =
      desktop_entry_value(prefix() / "share/applications/com.tamlo.app.desktop", "Icon");
  ASSERT_FALSE(icon.empty());
  for (const char* size : {"32x32", "128x128", "256x256", "512x512"}) {
    const fs::path png = prefix() / "share/icons/hicolor" / size / "apps" / (icon + ".png");
    ASSERT_TRUE(fs::exists(png)) << png;
    const auto [width, height] = png_size(png);
    EXPECT_EQ(std::to_string(width) + "x" + std::to_string(height), size) << png;
  }
}

TEST_F(InstallLayout, TheDesktopEntryStartsTheInstalledProgramAndHandlesTamloLinks) {
  const fs::path entry = prefix() / "share/applications/com.tamlo.app.desktop";
  const auto result = run_process({"/usr/bin/desktop-file-validate", entry.string()});
  EXPECT_EQ(result.exit_status, 0) << result.out << result.err;
  // Any output, even without a failing status, is a hint the validator wants fixed.
  EXPECT_EQ(result.out + result.err, "");
  EXPECT_EQ(desktop_entry_value(entry, "Exec"), "tamlo-desktop %u");
  EXPECT_NE(desktop_entry_value(entry, "MimeType").find("x-scheme-handler/tamlo;"),
            std::string::npos);
}

TEST_F(InstallLayout, TheMetainfoValidatesAndListsTheConfiguredVersion) {
  const fs::path metainfo = prefix() / "share/metainfo/com.tamlo.app.metainfo.xml";
  const auto result = run_process(
      {"/usr/bin/appstreamcli", "validate", "--no-net", "--pedantic", metainfo.string()});
  EXPECT_EQ(result.exit_status, 0) << result.out << result.err;

  // The first <release> is the newest: a version bump without its release entry leaves software
  // centres showing the old one.
  const std::string text = read_file(metainfo);
  std::smatch first;
  ASSERT_TRUE(std::regex_search(text, first, std::regex(R"(<release\s+version="([^"]+)\")")));
  EXPECT_EQ(first[1].str(), std::string(TAMLO_CONFIGURED_VERSION));
  EXPECT_NE(text.find("<launchable type=\"desktop-id\">com.tamlo.app.desktop</launchable>"),
            std::string::npos);
}

}  // namespace
