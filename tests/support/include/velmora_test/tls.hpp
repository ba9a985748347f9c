#pragma once
// Throw-away TLS material for tests: a CA and a "localhost" certificate signed by it, made with
// the openssl command. Point SSL_CERT_FILE at `ca_file` to make clients trust the certificate.
#include <string>

namespace velmora_test {

struct TestCertificates {
    std::string ca_file;    // PEM, the CA certificate
    std::string cert_file;  // PEM, the server certificate (subjectAltName DNS:localhost only)
    std::string key_file;   // PEM, the server key
};

// Writes the files into `dir` (created if missing); throws on failure.
TestCertificates make_test_certificates(const std::string& dir);

}  // namespace velmora_test
