// TLS test support: certificates made with the openssl command, a key
// database made with kvkeydb, and runs of `openssl s_client` and `curl`
// against a server on loopback.
#ifndef KX_HTTP_SERVER_TESTS_CONN_TLS_SUPPORT_H
#define KX_HTTP_SERVER_TESTS_CONN_TLS_SUPPORT_H

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>

#include "kvtest/remove_at_exit.h"

namespace tls_test {

inline std::string read_all(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Runs a shell command; its standard output and error together.
inline std::string run(const std::string& command, int* status = nullptr) {
    char templ[] = "/tmp/kx_tls_out.XXXXXX";
    const int fd = mkstemp(templ);
    if (fd >= 0) close(fd);
    const int rc = std::system((command + " > '" + templ + "' 2>&1").c_str());
    if (status != nullptr) *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    std::string out = read_all(templ);
    unlink(templ);
    return out;
}

inline std::string keydb_tool() {
    const char* bin = std::getenv("KV_TEST_BINARY_DIR");
    return std::string(bin != nullptr ? bin : ".") + "/tools/keydb/kvkeydb";
}

// A certificate authority, server and client certificates (RSA, so that
// cipher rules, which name static-RSA suites, apply) and a key database
// holding "server" (the default), "other" (for the server name
// other.test) and the CA as trusted signer. Made once per test program.
class Pki {
public:
    static const Pki& get() {
        static Pki pki;
        return pki;
    }
    const std::string& dir() const { return dir_; }
    std::string path(const std::string& name) const { return dir_ + "/" + name; }
    std::string db() const { return path("keys.p12"); }
    std::string stash() const { return path("keys.sth"); }
    bool ok() const { return ok_; }
    const std::string& error() const { return error_; }

private:
    Pki() {
        char templ[] = "/tmp/kx_tls_pki.XXXXXX";
        dir_ = mkdtemp(templ) != nullptr ? templ : "/tmp";
        // Removed at the end by this process only (a forked child's exit
        // runs the same handlers).
        if (dir_ != "/tmp") kvtest::removeAtExit(dir_);
        const std::string d = "'" + dir_ + "'";
        std::ofstream(dir_ + "/ext.cnf") << "[leaf]\nbasicConstraints=CA:FALSE\nkeyUsage=digitalSignature,keyEncipherment\n"
                                            "subjectAltName=DNS:localhost,DNS:other.test,IP:127.0.0.1\n";
        const std::string steps[] = {
            "openssl req -x509 -newkey rsa:2048 -nodes -keyout " + d + "/ca.key -out " + d +
                "/ca.pem -days 2 -subj '/O=Kv Test/CN=Test CA'",
            leaf(d, "server", "/O=Kv Test/CN=localhost", "ca"),
            leaf(d, "other", "/O=Kv Test/CN=other.test", "ca"),
            leaf(d, "client", "/O=Kv Test/CN=client one", "ca"),
            leaf(d, "revoked", "/O=Kv Test/CN=revoked one", "ca"),
            "openssl req -x509 -newkey rsa:2048 -nodes -keyout " + d + "/rogue.key -out " + d +
                "/rogue.pem -days 2 -subj '/O=Elsewhere/CN=rogue'",
            keydb_tool() + " create --db " + d + "/keys.p12 --stash " + d + "/keys.sth",
            keydb_tool() + " add --db " + d + "/keys.p12 --stash " + d + "/keys.sth --label server --cert " + d +
                "/server.pem --key " + d + "/server.key",
            keydb_tool() + " add --db " + d + "/keys.p12 --stash " + d + "/keys.sth --label other --cert " + d +
                "/other.pem --key " + d + "/other.key",
            keydb_tool() + " add-ca --db " + d + "/keys.p12 --stash " + d + "/keys.sth --cert " + d + "/ca.pem",
        };
        ok_ = true;
        for (const std::string& step : steps) {
            int status = 0;
            const std::string out = run(step, &status);
            if (status != 0) {
                ok_ = false;
                error_ = step + ": " + out;
                break;
            }
        }
    }
    static std::string leaf(const std::string& d, const std::string& name, const std::string& subject,
                            const std::string& issuer) {
        return "openssl req -newkey rsa:2048 -nodes -keyout " + d + "/" + name + ".key -out " + d + "/" + name +
               ".csr -subj '" + subject + "' && openssl x509 -req -in " + d + "/" + name + ".csr -CA " + d + "/" +
               issuer + ".pem -CAkey " + d + "/" + issuer + ".key -CAcreateserial -days 2 -out " + d + "/" + name +
               ".pem -extfile " + d + "/ext.cnf -extensions leaf";
    }

    std::string dir_;
    bool ok_ = false;
    std::string error_;
};

// The serial number of a certificate of the PKI, in hexadecimal.
inline std::string serial_of(const std::string& pem) {
    std::string out = run("openssl x509 -noout -serial -in '" + pem + "'");
    const size_t eq = out.find('=');
    out = eq == std::string::npos ? "" : out.substr(eq + 1);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
}

// `openssl s_client` to 127.0.0.1:port with the given options, sending
// `input` (its standard input) and reading until the server closes.
inline std::string s_client(int port, const std::string& options, const std::string& input = "",
                            int* status = nullptr) {
    char templ[] = "/tmp/kx_tls_in.XXXXXX";
    const int fd = mkstemp(templ);
    if (fd >= 0) {
        if (!input.empty()) (void)!write(fd, input.data(), input.size());
        close(fd);
    }
    const std::string out = run("timeout 30 openssl s_client -connect 127.0.0.1:" + std::to_string(port) +
                                    " -ign_eof " + options + " < '" + templ + "'",
                                status);
    unlink(templ);
    return out;
}

inline std::string get_close(const char* path) {
    return std::string("GET ") + path + " HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n";
}

// A line "key=value" of a body; "" when absent.
// The server's answer comes last, after what s_client prints itself.
inline std::string field(const std::string& text, const std::string& key) {
    const size_t at = text.rfind("\n" + key + "=");
    const size_t start = at == std::string::npos ? (text.rfind(key + "=", 0) == 0 ? 0 : std::string::npos) : at + 1;
    if (start == std::string::npos) return "";
    const size_t value = start + key.size() + 1;
    const size_t end = text.find_first_of("\r\n", value);
    return text.substr(value, end == std::string::npos ? std::string::npos : end - value);
}

}  // namespace tls_test

#endif
