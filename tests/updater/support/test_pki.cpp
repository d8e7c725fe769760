/*
 * Builds a throw-away PKI once per process by running the openssl command. create() makes a
 * private mkdtemp directory and a CA with keyCertSign in it. It then calls make_identity three
 * times for P-256 leaf certificates: two signed by that CA and one self-signed. test_pki() keeps
 * the result in a function-local static, so only the first call runs openssl and later calls
 * return the same TestPki. The PkiDirectory destructor removes the directory at program exit.
 */
#include "updater/support/test_pki.hpp"

#include <cstdlib>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>

namespace webshell::updater::testing {
namespace {

struct PkiDirectory {
  std::filesystem::path path;
  TestPki pki;
  // The error_code overload reports failure without throwing, so cleanup during static destruction
  // or exception unwinding cannot throw.
  ~PkiDirectory() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
};

void run(const std::string& command) {
  // Both output streams are discarded and only the exit status counts, so the exception names the
  // command but not openssl's own message.
  if (std::system((command + " >/dev/null 2>&1").c_str()) != 0) {
    throw std::runtime_error("openssl failed: " + command);
  }
}

// A P-256 key and a certificate for `san`, signed by the test CA (or by itself).
TlsIdentity make_identity(const std::filesystem::path& dir, const std::string& name,
                          const std::string& san, bool self_signed) {
  const std::string d = dir.string() + "/";
  const std::string key = d + name + ".key";
  const std::string cert = d + name + ".pem";
  {
    // The inner scope closes the stream so the file is flushed before openssl reads it. Only the
    // CA-signed branch passes it with -extfile; the self-signed branch adds only the
    // subjectAltName.
    std::ofstream ext(d + name + ".ext");
    ext << "subjectAltName=" << san << "\nbasicConstraints=critical,CA:FALSE\n"
        << "keyUsage=critical,digitalSignature\nextendedKeyUsage=serverAuth\n";
  }
  if (self_signed) {
    run("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2"
        " -subj /CN=" +
        name + " -keyout " + key + " -out " + cert + " -addext subjectAltName=" + san);
  } else {
    run("openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj /CN=" + name +
        " -keyout " + key + " -out " + d + name + ".csr");
    // The hash remainder is printed in decimal after "0x", so openssl reads those digits as hex.
    // For example, a remainder of 123456 becomes serial 0x123456.
    run("openssl x509 -req -in " + d + name + ".csr -CA " + d + "ca.pem -CAkey " + d +
        "ca.key -set_serial 0x" + std::to_string(std::hash<std::string>{}(name) % 1000000) +
        " -days 2 -out " + cert + " -extfile " + d + name + ".ext");
  }
  return {cert, key};
}

std::unique_ptr<PkiDirectory> create() {
  // The directory owner is made first, so an openssl failure after mkdtemp destroys it and removes
  // the partly filled directory.
  auto dir = std::make_unique<PkiDirectory>();
  std::string tmpl = (std::filesystem::temp_directory_path() / "updater-pki-XXXXXX").string();
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  dir->path = tmpl;
  const std::string d = tmpl + "/";
  run("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2"
      " -subj '/CN=Tamlo Updater Test CA' -keyout " +
      d + "ca.key -out " + d +
      "ca.pem"
      " -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign");
  // The CA files must exist before the CA-signed make_identity calls, which read ca.pem and
  // ca.key.
  dir->pki.ca_certificate = d + "ca.pem";
  dir->pki.loopback =
      make_identity(dir->path, "loopback", "IP:127.0.0.1,DNS:localhost", /*self_signed=*/false);
  dir->pki.other_host =
      make_identity(dir->path, "other", "DNS:other.example", /*self_signed=*/false);
  dir->pki.self_signed =
      make_identity(dir->path, "stranger", "IP:127.0.0.1,DNS:localhost", /*self_signed=*/true);
  return dir;
}

}  // namespace

const TestPki& test_pki() {
  // If create() throws, the static stays uninitialised and the next call tries again.
  static const std::unique_ptr<PkiDirectory> directory = create();
  return directory->pki;
}

}  // namespace webshell::updater::testing
