// tamlo-release: the release pipeline's side of self-update. Makes a signing key pair, signs update
// packages and writes the release manifest that the update server returns. Keys and signatures use
// minisign's formats, so `minisign -V` checks this tool's signatures and this tool signs with keys
// made by `minisign -G`.

#include <sodium.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/base64.hpp"
#include "output_file.hpp"
#include "password.hpp"
#include "release_manifest.hpp"
#include "secret_key.hpp"
#include "signer.hpp"

namespace tamlo::release {
namespace {

using webshell::Error;
using webshell::Result;
using webshell::Status;
using webshell::updater::SignatureAlgorithm;

// Printed for --help and after every usage error.
constexpr const char* kUsage = R"(usage:
  tamlo-release keygen --public-key FILE --secret-key FILE [--password-file FILE | --unencrypted]
                       [--force]
      Makes a key pair. The secret key is protected by a password (asked on the terminal, or the
      first line of --password-file) unless --unencrypted is given. Prints the value of the
      updater's `pubkey` setting: the base64 form of the public key file.
  tamlo-release sign --secret-key FILE [--password-file FILE] [--legacy] [--trusted-comment TEXT]
                     [--output FILE] PACKAGE
      Signs PACKAGE (prehashed; legacy with --legacy) into PACKAGE.sig or --output. Prints the
      manifest's `signature` value: the base64 form of the signature file.
  tamlo-release manifest --version VERSION [--notes TEXT | --notes-file FILE] [--pub-date DATE]
                         --platform KEY URL SIGNATURE_FILE [--platform ...] [--output FILE]
      Writes the release manifest (to standard output without --output). DATE is RFC 3339 and
      defaults to now; KEY is a platform key such as linux-x86_64-app.
)";

// Command-line mistakes are thrown as this type rather than returned as a Status. run() catches
// it, prints the usage and returns 2, while a failed Status returns 1.
struct UsageError {
  std::string message;
};

// Options of one command: flags, single values, and the repeatable three-value --platform.
struct Options {
  // Each valued option appears here at most once, because parse_options rejects repeats.
  std::map<std::string, std::string> values;
  // Only options that were given are stored, so flag() tests for presence, not value.
  std::map<std::string, bool> flags;
  std::vector<PlatformPackage> platforms;  // signature_file holds the path until it is read
  std::vector<std::string> positional;

  std::optional<std::string> get(const std::string& name) const {
    const auto it = values.find(name);
    if (it == values.end()) return std::nullopt;
    return it->second;
  }
  std::string require(const std::string& name) const {
    auto value = get(name);
    if (!value) throw UsageError{"missing --" + name};
    return *value;
  }
  bool flag(const std::string& name) const { return flags.count(name) > 0; }
};

// valued lists the options that take a value and boolean those that take none; any other --name
// throws. An argument without "--" is positional wherever it appears. The word after a valued
// option is always taken as its value, so "--notes --force" sets notes to "--force".
Options parse_options(const std::vector<std::string>& args, const std::vector<std::string>& valued,
                      const std::vector<std::string>& boolean) {
  Options options;
  auto is = [](const std::vector<std::string>& names, const std::string& n) {
    return std::find(names.begin(), names.end(), n) != names.end();
  };
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (!arg.starts_with("--")) {
      options.positional.push_back(arg);
      continue;
    }
    const std::string name = arg.substr(2);
    // --platform counts only when the command lists it, so keygen and sign reject it as unknown.
    if (name == "platform" && is(valued, name)) {
      // Three words must follow: with five arguments, --platform at index 1 leaves indexes 2 to 4
      // for KEY, URL and SIGNATURE_FILE.
      if (args.size() - i < 4) throw UsageError{"--platform needs KEY URL SIGNATURE_FILE"};
      options.platforms.push_back({args[i + 1], args[i + 2], args[i + 3]});
      i += 3;
    } else if (is(valued, name)) {
      if (i + 1 >= args.size()) throw UsageError{"--" + name + " needs a value"};
      // emplace does not overwrite an existing key, so its false result detects a second
      // occurrence.
      if (!options.values.emplace(name, args[++i]).second) {
        throw UsageError{"--" + name + " is given twice"};
      }
    } else if (is(boolean, name)) {
      options.flags[name] = true;
    } else {
      throw UsageError{"unknown option " + arg};
    }
  }
  return options;
}

Result<std::string> read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return Error("Cannot read " + path.string());
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string base64_of(std::string_view text) {
  return webshell::base64_encode(
      std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

// The password is obtained before the key exists, and the secret file is written before the public
// one. With Overwrite::kRefuse, an existing secret key file stops the command before the public
// file is touched.
Status keygen(const std::vector<std::string>& args) {
  const Options o =
      parse_options(args, {"public-key", "secret-key", "password-file"}, {"unencrypted", "force"});
  if (!o.positional.empty()) throw UsageError{"unexpected " + o.positional[0]};
  const std::string public_path = o.require("public-key");
  const std::string secret_path = o.require("secret-key");
  if (o.flag("unencrypted") && o.get("password-file")) {
    throw UsageError{"--unencrypted and --password-file exclude each other"};
  }
  std::optional<std::string> password;
  // Without --unencrypted the password comes from the file if given, otherwise from the terminal,
  // asked twice.
  if (!o.flag("unencrypted")) {
    password =
        o.get("password-file")
            ? TRY_VALUE(read_password_file(*o.get("password-file")))
            : TRY_VALUE(ask_password("Password for the new secret key: ", Confirmation::kTwice));
  }
  const SecretKey key = TRY_VALUE(SecretKey::generate());
  std::string secret_file = TRY_VALUE(key.secret_key_file(password, KdfLimits::sensitive()));
  // The password is wiped once the encrypted key file text is built, before anything is written.
  if (password) sodium_memzero(password->data(), password->size());
  const Overwrite overwrite = o.flag("force") ? Overwrite::kReplace : Overwrite::kRefuse;
  Status secret_written = write_output(secret_path, secret_file, 0600, overwrite);
  // The write result is held so the secret text is wiped before TRY can return early on failure.
  sodium_memzero(secret_file.data(), secret_file.size());
  TRY(secret_written);
  const std::string public_file = key.public_key_file();
  TRY(write_output(public_path, public_file, 0644, overwrite));
  std::cout << base64_of(public_file) << "\n";
  return {};
}

Status sign(const std::vector<std::string>& args) {
  const Options o =
      parse_options(args, {"secret-key", "password-file", "trusted-comment", "output"}, {"legacy"});
  if (o.positional.size() != 1) throw UsageError{"sign takes exactly one PACKAGE"};
  const std::filesystem::path package = o.positional[0];
  std::string secret_file = TRY_VALUE(read_text(o.require("secret-key")));
  // The password source is passed to SecretKey::read as a callable rather than fetched here,
  // leaving it to that call to ask for it.
  const auto password = [&]() -> Result<std::string> {
    if (const auto file = o.get("password-file")) return read_password_file(*file);
    return ask_password("Password of the secret key: ", Confirmation::kOnce);
  };
  auto key = SecretKey::read(secret_file, password);
  // The key file text is wiped before the result is checked, so both outcomes wipe it.
  sodium_memzero(secret_file.data(), secret_file.size());
  if (!key.ok()) return key.take_error();
  const SignatureAlgorithm algorithm =
      o.flag("legacy") ? SignatureAlgorithm::kLegacy : SignatureAlgorithm::kPrehashed;
  // value_or takes an argument, so the default comment and std::time are evaluated even when
  // --trusted-comment is given.
  const std::string comment =
      o.get("trusted-comment")
          .value_or(default_trusted_comment(package, algorithm, std::time(nullptr)));
  const std::string signature = TRY_VALUE(sign_file(*key, package, algorithm, comment));
  // For example, app.tar.gz is signed into app.tar.gz.sig; kReplace lets a package be signed again
  // over an older signature.
  const std::string output = o.get("output").value_or(package.string() + ".sig");
  TRY(write_output(output, signature, 0644, Overwrite::kReplace));
  std::cout << base64_of(signature) << "\n";
  return {};
}

Status manifest(const std::vector<std::string>& args) {
  const Options o =
      parse_options(args, {"version", "notes", "notes-file", "pub-date", "platform", "output"}, {});
  if (!o.positional.empty()) throw UsageError{"unexpected " + o.positional[0]};
  if (o.get("notes") && o.get("notes-file")) {
    throw UsageError{"--notes and --notes-file exclude each other"};
  }
  ReleaseInfo release;
  release.version = o.require("version");
  release.notes = o.get("notes");
  // Because the two note options exclude each other, this can only set notes that were otherwise
  // empty.
  if (const auto file = o.get("notes-file")) release.notes = TRY_VALUE(read_text(*file));
  release.pub_date = o.get("pub-date").value_or(now_rfc3339());
  // Each package is copied so o stays const; its signature_file changes from a path to that file's
  // contents.
  for (PlatformPackage p : o.platforms) {
    p.signature_file = TRY_VALUE(read_text(p.signature_file));
    release.platforms.push_back(std::move(p));
  }
  const nlohmann::json json = TRY_VALUE(make_manifest(release));
  // The JSON uses two-space indentation plus a final newline, both for --output and for standard
  // output.
  const std::string text = json.dump(2) + "\n";
  if (const auto output = o.get("output")) {
    TRY(write_output(*output, text, 0644, Overwrite::kReplace));
  } else {
    std::cout << text;
  }
  return {};
}

// Returns 0 for help or success, 1 when a command returns an error, and 2 for a usage error.
int run(int argc, char** argv) {
  // Skips the program name and the command. For "tamlo-release sign app.pkg", args is {"app.pkg"};
  // with no command, args is empty.
  const std::vector<std::string> args(argv + std::min(argc, 2), argv + argc);
  const std::string command = argc >= 2 ? argv[1] : "";
  const std::map<std::string, Status (*)(const std::vector<std::string>&)> commands = {
      {"keygen", keygen}, {"sign", sign}, {"manifest", manifest}};
  // Help is recognised only as the first argument; "sign --help" is an unknown option and ends
  // with exit code 2.
  if (command == "--help" || command == "-h") {
    std::cout << kUsage;
    return 0;
  }
  const auto it = commands.find(command);
  try {
    // The lookup result is checked inside the try, so an unknown command takes the same
    // usage-error path as bad options.
    if (it == commands.end())
      throw UsageError{command.empty() ? "no command" : "unknown command " + command};
    const Status status = it->second(args);
    if (!status.ok()) {
      std::cerr << "tamlo-release: " << status.error().message << "\n";
      return 1;
    }
    return 0;
  } catch (const UsageError& e) {
    std::cerr << "tamlo-release: " << e.message << "\n" << kUsage;
    return 2;
  }
}

}  // namespace
}  // namespace tamlo::release

int main(int argc, char** argv) { return tamlo::release::run(argc, argv); }
