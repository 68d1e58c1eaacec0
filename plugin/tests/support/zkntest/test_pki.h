/* A certificate authority, a server certificate and client certificates
 * made by the test with the openssl command, in a directory of the test. */
#ifndef ZKNTEST_TEST_PKI_H
#define ZKNTEST_TEST_PKI_H

#include <cstdlib>
#include <string>

#include "zkntest/apache_server.h"

namespace zkntest {

class TestPKI {
public:
    /* dir: an existing directory; the files go below dir/pki. */
    explicit TestPKI(const std::string& dir) : dir_(dir + "/pki") { std::filesystem::create_directories(dir_); }

    std::string caCert() const { return dir_ + "/ca.pem"; }
    std::string serverCert() const { return dir_ + "/server.pem"; }
    std::string serverKey() const { return dir_ + "/server.key"; }
    std::string cert(const std::string& name) const { return dir_ + "/" + name + ".pem"; }
    std::string key(const std::string& name) const { return dir_ + "/" + name + ".key"; }

    /* The CA ("/CN=Test CA/O=Example Org/C=DE") and a server certificate
     * for localhost and 127.0.0.1. */
    bool makeCAAndServer(std::string* why) {
        return run("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout '" + dir_ +
                       "/ca.key' -out '" + caCert() + "' -days 2 -subj '/CN=Test CA/O=Example Org/C=DE'",
                   why) &&
               issue("server", "/CN=localhost/O=Example Org/C=DE", "0x1001",
                     "subjectAltName=DNS:localhost,IP:127.0.0.1\nextendedKeyUsage=serverAuth", why);
    }

    /* A client certificate with the subject (slash form) and serial. */
    bool makeClient(const std::string& name, const std::string& subject, const std::string& serial,
                    std::string* why) {
        return issue(name, subject, serial, "extendedKeyUsage=clientAuth", why);
    }

private:
    bool issue(const std::string& name, const std::string& subject, const std::string& serial,
               const std::string& extensions, std::string* why) {
        write_text(dir_ + "/" + name + ".ext", extensions + "\n");
        const bool ok =
            run("openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout '" + key(name) +
                    "' -out '" + dir_ + "/" + name + ".csr' -subj '" + subject + "'",
                why) &&
            run("openssl x509 -req -in '" + dir_ + "/" + name + ".csr' -CA '" + caCert() + "' -CAkey '" + dir_ +
                    "/ca.key' -set_serial " + serial + " -days 2 -out '" + cert(name) + "' -extfile '" + dir_ +
                    "/" + name + ".ext'",
                why);
        // The server's children read their key after the change of user.
        chmod(key(name).c_str(), 0644);
        return ok;
    }

    bool run(const std::string& command, std::string* why) {
        const std::string log = dir_ + "/openssl.log";
        if (std::system((command + " >'" + log + "' 2>&1").c_str()) == 0) return true;
        if (why != nullptr) *why = command + ": " + read_text(log);
        return false;
    }

    std::string dir_;
};

}  // namespace zkntest

#endif
