/*
 * Makes a throw-away CA and a localhost server certificate by running openssl three times, in
 * order. The first run makes a self-signed P-256 CA. The second makes a new P-256 key with a
 * signing request. The third has the CA sign that request with the extensions file. Each step
 * reads files the one before wrote, so the first non-zero exit stops with openssl's stderr.
 */
#include "velmora_test/tls.hpp"

#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "velmora_test/process.hpp"

namespace velmora_test {

TestCertificates make_test_certificates(const std::string& dir) {
    std::filesystem::create_directories(dir);
    TestCertificates out{dir + "/ca.pem", dir + "/cert.pem", dir + "/key.pem"};
    const std::string ca_key = dir + "/ca.key", csr = dir + "/cert.csr", ext = dir + "/ext.cnf";
    {
        std::ofstream f(ext);
        f << "subjectAltName=DNS:localhost\nbasicConstraints=CA:FALSE\n"
             "keyUsage=digitalSignature\nextendedKeyUsage=serverAuth\n";
    }
    const std::vector<std::vector<std::string>> steps = {
        {"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
         "-nodes", "-keyout", ca_key, "-out", out.ca_file, "-days", "2", "-subj",
         "/CN=velmora test CA"},
        {"openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
         "-keyout", out.key_file, "-out", csr, "-subj", "/CN=localhost"},
        {"openssl", "x509", "-req", "-in", csr, "-CA", out.ca_file, "-CAkey", ca_key,
         "-CAcreateserial", "-out", out.cert_file, "-days", "2", "-extfile", ext},
    };
    for (const auto& argv : steps) {
        auto r = run_process(argv);
        if (r.status != 0) throw std::runtime_error("openssl failed: " + r.err);
    }
    return out;
}

}  // namespace velmora_test
