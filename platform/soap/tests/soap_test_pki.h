// Certificates for the SOAP tests, made once per test program with the
// openssl command: a test CA with a server and a client certificate, another
// CA with a server certificate of its own, and a key database (kvkeydb)
// (and a server certificate of the test CA for another host), holding the client certificate under the label "client" and the test CA
// as its one signer.
#ifndef KV_SOAP_TEST_PKI_H
#define KV_SOAP_TEST_PKI_H

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "kvtest/remove_at_exit.h"

namespace soaptest {

inline std::string runCommand(const std::string& command, int* status) {
    char out[] = "/tmp/kv_soap_cmd.XXXXXX";
    const int fd = mkstemp(out);
    if (fd >= 0) close(fd);
    const int rc = std::system(("(" + command + ") > '" + out + "' 2>&1").c_str());
    *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    std::ifstream in(out);
    std::stringstream text;
    text << in.rdbuf();
    unlink(out);
    return text.str();
}

class SoapPki {
public:
    static const SoapPki& get() {
        static SoapPki pki;
        return pki;
    }
    bool ok() const { return ok_; }
    const std::string& error() const { return error_; }
    std::string path(const std::string& name) const { return dir_ + "/" + name; }
    std::string db() const { return path("keys.p12"); }
    std::string stash() const { return path("keys.sth"); }
    // The subjects as the toolkit writes them.
    static constexpr const char* kServerDn = "CN=soap server,O=Kv Test";
    static constexpr const char* kElsewhereDn = "CN=soap elsewhere,O=Kv Test";
    static constexpr const char* kClientSubject = "organizationName=Kv Test,commonName=soap client";

private:
    SoapPki() {
        char dir[] = "/tmp/kv_soap_pki.XXXXXX";
        dir_ = mkdtemp(dir) != nullptr ? dir : "/tmp";
        // Removed at the end by this process only (a forked child's exit
        // runs the same handlers).
        if (dir_ != "/tmp") kvtest::removeAtExit(dir_);
        const std::string d = "'" + dir_ + "'";
        const char* bin = std::getenv("KV_TEST_BINARY_DIR");
        const std::string keydb = std::string(bin != nullptr ? bin : ".") + "/tools/keydb/kvkeydb";
        std::ofstream(dir_ + "/ext.cnf") << "[leaf]\nbasicConstraints=CA:FALSE\n"
                                            "keyUsage=digitalSignature,keyEncipherment\n"
                                            "subjectAltName=DNS:localhost,IP:127.0.0.1\n"
                                            "[elsewhere]\nbasicConstraints=CA:FALSE\n"
                                            "keyUsage=digitalSignature,keyEncipherment\n"
                                            "subjectAltName=DNS:soap.elsewhere.test\n";
        const std::string steps[] = {
            ca(d, "ca", "/O=Kv Test/CN=SOAP Test CA"),
            ca(d, "rogue-ca", "/O=Elsewhere/CN=Rogue CA"),
            leaf(d, "server", "/O=Kv Test/CN=soap server", "ca"),
            leaf(d, "client", "/O=Kv Test/CN=soap client", "ca"),
            leaf(d, "rogue-server", "/O=Kv Test/CN=soap server", "rogue-ca"),
            // Signed by the trusted CA, but for another host.
            leaf(d, "elsewhere-server", "/O=Kv Test/CN=soap elsewhere", "ca", "elsewhere"),
            keydb + " create --db " + d + "/keys.p12 --stash " + d + "/keys.sth",
            keydb + " add --db " + d + "/keys.p12 --stash " + d + "/keys.sth --label client --cert " + d +
                "/client.pem --key " + d + "/client.key",
            keydb + " add-ca --db " + d + "/keys.p12 --stash " + d + "/keys.sth --cert " + d + "/ca.pem",
        };
        ok_ = true;
        for (const std::string& step : steps) {
            int status = 0;
            const std::string out = runCommand(step, &status);
            if (status != 0) {
                ok_ = false;
                error_ = step + ": " + out;
                break;
            }
        }
    }

    static std::string ca(const std::string& d, const std::string& name, const std::string& subject) {
        return "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout " + d + "/" + name +
               ".key -out " + d + "/" + name + ".pem -days 2 -subj '" + subject + "'";
    }
    static std::string leaf(const std::string& d, const std::string& name, const std::string& subject,
                            const std::string& issuer, const std::string& extensions = "leaf") {
        return "openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout " + d + "/" + name +
               ".key -out " + d + "/" + name + ".csr -subj '" + subject + "' && openssl x509 -req -in " + d + "/" +
               name + ".csr -CA " + d + "/" + issuer + ".pem -CAkey " + d + "/" + issuer +
               ".key -CAcreateserial -days 2 -out " + d + "/" + name + ".pem -extfile " + d +
               "/ext.cnf -extensions " + extensions;
    }

    std::string dir_;
    bool ok_ = false;
    std::string error_;
};

}  // namespace soaptest

#endif
