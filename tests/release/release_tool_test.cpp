// The release tool against Debian's minisign, in both directions: the tool's keys and signatures
// work with minisign, minisign's keys work with the tool, and both verify with the update client.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "core/base64.hpp"
#include "core/rfc3339.hpp"
#include "facilities/updater/minisign.hpp"
#include "secret_key.hpp"
#include "signer.hpp"
#include "updater/support/minisign_tool.hpp"
#include "updater/support/scratch_directory.hpp"
#include "updater/support/subprocess.hpp"

namespace tamlo::release {
namespace {

namespace fs = std::filesystem;
using webshell::updater::SignatureAlgorithm;
using webshell::updater::testing::base64;
using webshell::updater::testing::kMinisign;
using webshell::updater::testing::minisign_verifies;
using webshell::updater::testing::read_file;
using webshell::updater::testing::run_process;
using webshell::updater::testing::ScratchDirectory;
using webshell::updater::testing::write_file;

// Prepends the binary path from the TAMLO_RELEASE_TOOL macro as argv[0] and runs it, returning the
// exit status and the captured out and err text.
webshell::updater::testing::ProcessResult tool(std::vector<std::string> args) {
  args.insert(args.begin(), TAMLO_RELEASE_TOOL);
  return run_process(args);
}

// Only trailing newlines are stripped, so printed text "abc\n\n" becomes "abc" while spaces are
// kept. Printed keys and signatures are compared with the base64 of the files in this form.
std::string trimmed(std::string text) {
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

// What the update client does with the configured key and the manifest's signature.
webshell::Status client_verifies(const std::string& configured_key,
                                 const std::string& manifest_signature,
                                 const std::string& package) {
  // Both strings are decoded before verify, so a malformed key or signature ends the check through
  // TRY_VALUE.
  const auto key = TRY_VALUE(webshell::updater::decode_public_key(configured_key));
  const auto signature = TRY_VALUE(webshell::updater::decode_signature(manifest_signature));
  // The package bytes are viewed as a uint8_t span over the string's own storage.
  return webshell::updater::verify(
      key, signature, std::span(reinterpret_cast<const uint8_t*>(package.data()), package.size()));
}

// Each test gets its own scratch directory and a package file written before the test body runs.
class ReleaseToolTest : public ::testing::Test {
 protected:
  // The package is 200 * 1024 bytes of 'p' plus "end", 204,803 bytes in all.
  void SetUp() override { write_file(package_, std::string(200 * 1024, 'p') + "end"); }

  // scratch_ must stay declared before package_, because members are built in declaration order
  // and package_'s initializer uses scratch_.
  ScratchDirectory scratch_;
  const fs::path package_ = scratch_ / "tamlo-0.2.0.tar.gz";
};

TEST_F(ReleaseToolTest, SignaturesVerifyWithMinisignAndTheClient) {
  // With --unencrypted, keygen writes both key files without a password. It prints the key in the
  // client's configured form, which is the base64 of the whole public key file.
  const auto made = tool({"keygen", "--unencrypted", "--public-key", (scratch_ / "k.pub").string(),
                          "--secret-key", (scratch_ / "k.key").string()});
  ASSERT_EQ(made.exit_status, 0) << made.err;
  const std::string configured = trimmed(made.out);
  EXPECT_EQ(configured, base64(read_file(scratch_ / "k.pub")));
  // The secret key file must be readable and writable only by its owner. Masking with 0777 drops
  // the file-type bits before comparing with 0600.
  struct stat st;
  ASSERT_EQ(::stat((scratch_ / "k.key").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // The same key signs twice, once in the default prehashed mode and once with --legacy.
  // SCOPED_TRACE labels any failure with the mode.
  for (const bool legacy : {false, true}) {
    SCOPED_TRACE(legacy ? "legacy" : "prehashed");
    std::vector<std::string> args = {"sign", "--secret-key", (scratch_ / "k.key").string(),
                                     package_.string()};
    if (legacy) args.push_back("--legacy");
    const auto signed_ = tool(args);
    ASSERT_EQ(signed_.exit_status, 0) << signed_.err;
    // Without --output, the signature is written next to the package, as its path plus ".sig".
    const fs::path signature = package_.string() + ".sig";
    // The printed line is the base64 of that file, which is the form the manifest's signature
    // field takes.
    EXPECT_EQ(trimmed(signed_.out), base64(read_file(signature)));
    EXPECT_EQ(webshell::updater::parse_signature(read_file(signature))->algorithm,
              legacy ? SignatureAlgorithm::kLegacy : SignatureAlgorithm::kPrehashed);
    // The same signature must pass both the minisign binary and the client's own decode and verify
    // path.
    EXPECT_TRUE(minisign_verifies(scratch_ / "k.pub", package_, signature));
    const auto verified = client_verifies(configured, trimmed(signed_.out), read_file(package_));
    EXPECT_TRUE(verified.ok()) << verified.error().message;
  }
}

TEST_F(ReleaseToolTest, MinisignKeysSignWithTheToolAndTheOtherWayRound) {
  // minisign's key, the tool's signature.
  const auto theirs = webshell::updater::testing::minisign_generate(scratch_.path(), "theirs");
  // --output replaces the default path next to the package.
  const auto signed_ = tool({"sign", "--secret-key", theirs.secret_key.string(), "--output",
                             (scratch_ / "by-tool.sig").string(), package_.string()});
  ASSERT_EQ(signed_.exit_status, 0) << signed_.err;
  EXPECT_TRUE(minisign_verifies(theirs.public_key, package_, scratch_ / "by-tool.sig"));
  // configured() gives minisign's public key in the form the client takes.
  EXPECT_TRUE(client_verifies(theirs.configured(), trimmed(signed_.out), read_file(package_)).ok());

  // The tool's key, minisign's signature; and minisign derives the same public key file from it.
  ASSERT_EQ(tool({"keygen", "--unencrypted", "--public-key", (scratch_ / "ours.pub").string(),
                  "--secret-key", (scratch_ / "ours.key").string()})
                .exit_status,
            0);
  // The tool's key files are wrapped as a key pair so the minisign helpers can use them.
  const webshell::updater::testing::MinisignKeyPair ours{scratch_ / "ours.pub",
                                                         scratch_ / "ours.key"};
  const std::string signature = webshell::updater::testing::minisign_sign(
      ours, package_, webshell::updater::testing::MinisignMode::kPrehashed);
  EXPECT_TRUE(client_verifies(ours.configured(), base64(signature), read_file(package_)).ok());
  // minisign -R rebuilds the public key file from the secret key. Byte equality shows the tool
  // writes that file exactly as minisign does.
  const auto recreated = run_process({kMinisign, "-R", "-s", ours.secret_key.string(), "-p",
                                      (scratch_ / "recreated.pub").string()});
  ASSERT_EQ(recreated.exit_status, 0) << recreated.err;
  EXPECT_EQ(read_file(scratch_ / "recreated.pub"), read_file(ours.public_key));
}

TEST_F(ReleaseToolTest, KeyIdsWithALeadingZeroArePrintedAsMinisignPrintsThem) {
  // minisign prints the id as a number without leading zeros: one key in sixteen has a 15-digit
  // id in its comment. Make keys until one of those comes up, and compare with minisign's file.
  for (int attempt = 0; attempt < 400; ++attempt) {
    const fs::path pub = scratch_ / "lead.pub", key = scratch_ / "lead.key";
    // Both files are removed each round, because keygen refuses to overwrite an existing secret
    // key.
    fs::remove(pub);
    fs::remove(key);
    ASSERT_EQ(tool({"keygen", "--unencrypted", "--public-key", pub.string(), "--secret-key",
                    key.string()})
                  .exit_status,
              0);
    const auto parsed = webshell::updater::parse_public_key(read_file(pub));
    ASSERT_TRUE(parsed.ok()) << parsed.error().message;
    // The id's last byte holds the printed number's first digit in its high nibble. For example, a
    // last byte of 0x0A gives nibble 0, so only 15 digits are printed.
    if ((parsed->key_id.back() >> 4) != 0) continue;  // the printed number's first digit
    const auto recreated = run_process({kMinisign, "-R", "-s", key.string(), "-p",
                                        (scratch_ / "lead-recreated.pub").string()});
    ASSERT_EQ(recreated.exit_status, 0) << recreated.err;
    EXPECT_EQ(read_file(scratch_ / "lead-recreated.pub"), read_file(pub));
    // The first qualifying key ends the test.
    return;
  }
  FAIL() << "no key id with a leading zero in 400 keys";
}

TEST_F(ReleaseToolTest, PasswordProtectedKeysWorkWithMinisign) {
  // Cheap scrypt limits keep the test fast; the file carries them, so minisign uses them too.
  const auto key = SecretKey::generate().value();
  write_file(scratch_ / "p.key",
             key.secret_key_file(std::string("correct horse"), KdfLimits::interactive()).value());
  write_file(scratch_ / "p.pub", key.public_key_file());

  // The password goes to minisign as input text ending in a newline.
  const auto signed_ = run_process({kMinisign, "-S", "-s", (scratch_ / "p.key").string(), "-m",
                                    package_.string(), "-x", (scratch_ / "p.sig").string()},
                                   "correct horse\n");
  ASSERT_EQ(signed_.exit_status, 0) << signed_.err;
  EXPECT_TRUE(minisign_verifies(scratch_ / "p.pub", package_, scratch_ / "p.sig"));

  const std::string file = read_file(scratch_ / "p.key");
  // The password comes from a callback returning a Result, so supplying a password can itself
  // fail.
  const auto read_back =
      SecretKey::read(file, [] { return webshell::Result<std::string>("correct horse"); });
  ASSERT_TRUE(read_back.ok()) << read_back.error().message;
  // Decrypting must give back the same key id and the same secret bytes.
  EXPECT_EQ(read_back->key_id(), key.key_id());
  EXPECT_EQ(read_back->secret(), key.secret());
  const auto wrong = SecretKey::read(file, [] { return webshell::Result<std::string>("wrong"); });
  ASSERT_FALSE(wrong.ok());
  // A wrong password must produce exactly this message.
  EXPECT_EQ(wrong.error().message, "Wrong password for this secret key");
}

TEST_F(ReleaseToolTest, KeygenNeverOverwritesAKeyUnasked) {
  // A file already at the secret key path must stop keygen.
  write_file(scratch_ / "k.key", "precious");
  const auto made = tool({"keygen", "--unencrypted", "--public-key", (scratch_ / "k.pub").string(),
                          "--secret-key", (scratch_ / "k.key").string()});
  // The refusal exits with status 1 and leaves the file's content untouched.
  EXPECT_EQ(made.exit_status, 1);
  EXPECT_EQ(read_file(scratch_ / "k.key"), "precious");
  // Without a terminal and without a password file there is no password to protect the key with.
  const auto no_password = tool({"keygen", "--public-key", (scratch_ / "n.pub").string(),
                                 "--secret-key", (scratch_ / "n.key").string()});
  // Any nonzero status is accepted here, but no secret key file may be left behind.
  EXPECT_NE(no_password.exit_status, 0);
  EXPECT_FALSE(fs::exists(scratch_ / "n.key"));
}

TEST_F(ReleaseToolTest, TrustedCommentIsOneLine) {
  const auto key = SecretKey::generate().value();
  // A newline inside the trusted comment is refused before any signing output.
  const auto signature = sign_file(key, package_, SignatureAlgorithm::kPrehashed, "a\nb");
  ASSERT_FALSE(signature.ok());
  EXPECT_EQ(signature.error().message, "The trusted comment must be a single line");
  // The default comment is tab-separated: the timestamp (17 here), the path's file name only, and
  // "hashed" for the prehashed mode.
  EXPECT_EQ(default_trusted_comment("/x/p.tar.gz", SignatureAlgorithm::kPrehashed, 17),
            "timestamp:17\tfile:p.tar.gz\thashed");
}

TEST_F(ReleaseToolTest, ManifestHasThePlatformsMapInTheClientsForm) {
  // The signature files' contents are arbitrary, because the manifest embeds the base64 of each
  // file as it is.
  write_file(scratch_ / "linux.sig", "linux signature file\n");
  write_file(scratch_ / "mac.sig", "mac signature file\n");
  // Each --platform takes three values: the platform key, the URL and the signature file.
  const auto written =
      tool({"manifest", "--version", "v0.2.0", "--notes", "Faster search", "--pub-date",
            "2026-12-01T10:00:00+01:00", "--platform", "linux-x86_64-app",
            "https://tamlo.app/releases/tamlo-0.2.0.tar.gz", (scratch_ / "linux.sig").string(),
            "--platform", "darwin-aarch64-app", "https://tamlo.app/releases/Tamlo.app.tar.gz",
            (scratch_ / "mac.sig").string()});
  ASSERT_EQ(written.exit_status, 0) << written.err;
  const auto json = nlohmann::json::parse(written.out);
  // The leading "v" of --version is dropped, so "v0.2.0" becomes "0.2.0". The comparison is
  // between parsed values, so key order and spacing do not matter.
  EXPECT_EQ(json, nlohmann::json::parse(R"({
    "version": "0.2.0",
    "notes": "Faster search",
    "pub_date": "2026-12-01T10:00:00+01:00",
    "platforms": {
      "linux-x86_64-app": {"url": "https://tamlo.app/releases/tamlo-0.2.0.tar.gz",
                           "signature": ")" +
                                        base64("linux signature file\n") + R"("},
      "darwin-aarch64-app": {"url": "https://tamlo.app/releases/Tamlo.app.tar.gz",
                             "signature": ")" +
                                        base64("mac signature file\n") + R"("}
    }})"));

  // Without --pub-date, now; without --notes, null.
  const auto defaults = tool({"manifest", "--version", "1.0.0", "--platform", "linux-x86_64-app",
                              "https://tamlo.app/p.tar.gz", (scratch_ / "linux.sig").string()});
  ASSERT_EQ(defaults.exit_status, 0) << defaults.err;
  const auto minimal = nlohmann::json::parse(defaults.out);
  EXPECT_TRUE(minimal["notes"].is_null());
  // The current time varies, so pub_date is only checked to parse as RFC 3339.
  EXPECT_TRUE(webshell::parse_rfc3339(minimal["pub_date"].get<std::string>()).ok());

  // Each bad call lists its expected status. A two-part version, a URL that does not parse, an
  // unparsable date, or no platform gives 1. A platform with only two of its three values gives 2.
  // None of them may print on stdout.
  struct Refusal {
    std::vector<std::string> args;
    int status;
  } refusals[] = {
      {{"manifest", "--version", "1.0", "--platform", "k", "https://a/p", "/dev/null"}, 1},
      {{"manifest", "--version", "1.0.0", "--platform", "k", "not a url", "/dev/null"}, 1},
      {{"manifest", "--version", "1.0.0", "--pub-date", "yesterday", "--platform", "k",
        "https://a/p", "/dev/null"},
       1},
      {{"manifest", "--version", "1.0.0"}, 1},
      {{"manifest", "--version", "1.0.0", "--platform", "k", "https://a/p"}, 2},
  };
  for (const Refusal& r : refusals) {
    const auto result = tool(r.args);
    EXPECT_EQ(result.exit_status, r.status) << result.err;
    EXPECT_TRUE(result.out.empty());
  }
}

}  // namespace
}  // namespace tamlo::release
