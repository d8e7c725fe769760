#pragma once
// A throw-away certificate authority and server certificates for the HTTPS tests, made once per
// test program with the `openssl` command in a private temporary directory. The client trusts the
// CA only through its extra-CA setting; verification itself is never turned off.

#include <filesystem>

#include "updater/support/loopback_server.hpp"

namespace webshell::updater::testing {

struct TestPki {
  std::filesystem::path ca_certificate;  // PEM of the test CA
  TlsIdentity loopback;                  // valid for 127.0.0.1 and localhost, signed by the CA
  TlsIdentity other_host;                // valid only for other.example, signed by the CA
  TlsIdentity self_signed;               // valid for 127.0.0.1, signed by nobody we know
};

// Throws std::runtime_error when openssl fails.
const TestPki& test_pki();

}  // namespace webshell::updater::testing
