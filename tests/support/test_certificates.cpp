/*
 * Builds a small PKI with the openssl command line inside its own Temp_Dir. It creates a
 * self-signed P-256 CA, then a server key and CSR, then signs that CSR with an extension file that
 * lists the subject alternative names. Every step must succeed or the constructor throws, and the
 * files vanish together with the object.
 */
#include "tests/support/test_certificates.h"

#include <arpa/inet.h>

#include <cstdlib>
#include <stdexcept>

namespace {

void run(const std::string& command)
{
    // Output is discarded, and any non-zero exit status throws with the failing command in the
    // message.
    if (std::system((command + " >/dev/null 2>&1").c_str()) != 0) {
        throw std::runtime_error("failed: " + command);
    }
}

} // namespace

Test_Certificates::Test_Certificates(const std::vector<std::string>& hostNames)
{
    const std::string d = dir_.path() + "/";
    // -nodes leaves the keys unencrypted, so a server can load them without a passphrase.
    const std::string ec = "-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
    run("openssl req -x509 " + ec + " -keyout " + d + "ca.key -out " + d +
        "ca.crt -days 2 -subj '/CN=Telemetry Test CA'");
    run("openssl req " + ec + " -keyout " + d + "server.key -out " + d +
        "server.csr -subj '/CN=localhost'");
    std::string names = "IP:127.0.0.1,DNS:localhost";
    for (const std::string& host : hostNames) {
        in_addr address{};
        names += (inet_pton(AF_INET, host.c_str(), &address) == 1 ? ",IP:" : ",DNS:") + host;
    }
    dir_.write("server.ext", "subjectAltName=" + names + "\nbasicConstraints=CA:FALSE\n");
    run("openssl x509 -req -in " + d + "server.csr -CA " + d + "ca.crt -CAkey " + d +
        "ca.key -CAcreateserial -days 2 -extfile " + d + "server.ext -out " + d + "server.crt");
}
