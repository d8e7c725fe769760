/*
 * Drives the minisign command-line tool through run_process to make key pairs and signatures and
 * to verify them, so the update client's verification can be checked against an independent
 * implementation. Generation and signing throw std::runtime_error with minisign's standard error
 * text when it exits nonzero, while verification only reports whether the exit status was zero.
 * configured turns a public key file into the base64 text the settings expect.
 */
#include "updater/support/minisign_tool.hpp"

#include <cstdint>
#include <span>
#include <stdexcept>

#include "core/base64.hpp"
#include "updater/support/scratch_directory.hpp"
#include "updater/support/subprocess.hpp"

namespace webshell::updater::testing {

// Encodes the text's raw bytes; the cast only views the chars as bytes for base64_encode.
std::string base64(std::string_view text) {
  return base64_encode(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

std::string MinisignKeyPair::configured() const { return base64(read_file(public_key)); }

MinisignKeyPair minisign_generate(const std::filesystem::path& directory, std::string_view name) {
  MinisignKeyPair pair{directory / (std::string(name) + ".pub"),
                       directory / (std::string(name) + ".key")};
  const auto r = run_process(
      {kMinisign, "-G", "-W", "-p", pair.public_key.string(), "-s", pair.secret_key.string()});
  if (r.exit_status != 0) throw std::runtime_error("minisign -G failed: " + r.err);
  return pair;
}

std::string minisign_sign(const MinisignKeyPair& key, const std::filesystem::path& file,
                          MinisignMode mode, std::string_view trusted_comment) {
  // The signature is named after the signed file, so app.tar.gz gives app.tar.gz.minisig.
  const std::filesystem::path signature = file.string() + ".minisig";
  std::vector<std::string> argv = {kMinisign, "-S",          "-s", key.secret_key.string(),
                                   "-m",      file.string(), "-x", signature.string()};
  // -l selects the legacy signature mode in place of the prehashed default.
  if (mode == MinisignMode::kLegacy) argv.push_back("-l");
  if (!trusted_comment.empty()) {
    argv.push_back("-t");
    argv.emplace_back(trusted_comment);
  }
  const auto r = run_process(argv);
  if (r.exit_status != 0) throw std::runtime_error("minisign -S failed: " + r.err);
  return read_file(signature);
}

bool minisign_verifies(const std::filesystem::path& public_key, const std::filesystem::path& file,
                       const std::filesystem::path& signature_file) {
  const auto r = run_process({kMinisign, "-V", "-q", "-p", public_key.string(), "-m", file.string(),
                              "-x", signature_file.string()});
  return r.exit_status == 0;
}

}  // namespace webshell::updater::testing
