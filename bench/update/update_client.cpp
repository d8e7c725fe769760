// Downloads, verifies and installs one update package exactly as the updater facility does (the
// same download, package file and installer code), without a window, and prints the time of each
// phase and the process's peak resident memory.
//
//   bench-update-client URL SIGNATURE_FILE PUBLIC_KEY_FILE BUNDLE
//
// URL may be plain http on loopback; everything else must be https.

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <span>
#include <string>

#include "core/base64.hpp"
#include "facilities/updater/download.hpp"
#include "facilities/updater/installer.hpp"
#include "facilities/updater/package_file.hpp"

using namespace webshell;
using namespace webshell::updater;
using Clock = std::chrono::steady_clock;

namespace {

std::string base64_of_file(const char* path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  const std::string bytes = text.str();
  return base64_encode(std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
}

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

int fail(const char* phase, const Error& error) {
  std::fprintf(stderr, "%s failed: %s\n", phase, error.message.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: %s URL SIGNATURE_FILE PUBLIC_KEY_FILE BUNDLE\n", argv[0]);
    return 2;
  }
  auto url = Url::parse(argv[1]);
  if (!url.ok()) return fail("url", url.error());
  StoredUpdate update;
  update.download_url = *url;
  update.signature = base64_of_file(argv[2]);
  update.settings.pubkey = base64_of_file(argv[3]);
  if (url->scheme() == "http") update.settings.allowed_insecure_origin = url->origin();
  update.bundle_location = argv[4];

  const auto start = Clock::now();
  auto file = PackageFile::create();
  if (!file.ok()) return fail("package file", file.error());
  uint64_t pieces = 0;
  Status downloaded = download_update(update, {}, "webshell-updater-bench/0.1.0", *file,
                                      [&pieces](const DownloadEvent&) { ++pieces; });
  if (!downloaded.ok()) return fail("download", downloaded.error());
  const double download_s = seconds_since(start);
  const uint64_t size = file->size();

  const auto verify_start = Clock::now();
  auto package = std::move(*file).verify(update.settings.pubkey, update.signature);
  if (!package.ok()) return fail("verification", package.error());
  const double verify_s = seconds_since(verify_start);

  const auto install_start = Clock::now();
  SystemInstallOperations operations;
  Status installed = install_package(*package, update.bundle_location, operations);
  if (!installed.ok()) return fail("installation", installed.error());
  const double install_s = seconds_since(install_start);

  struct rusage usage {};
  getrusage(RUSAGE_SELF, &usage);
  std::printf(
      "bytes=%llu messages=%llu download+hash_s=%.3f verify_s=%.3f install_s=%.3f total_s=%.3f "
      "peak_rss_kb=%ld\n",
      static_cast<unsigned long long>(size), static_cast<unsigned long long>(pieces), download_s,
      verify_s, install_s, seconds_since(start), usage.ru_maxrss);
  return 0;
}
