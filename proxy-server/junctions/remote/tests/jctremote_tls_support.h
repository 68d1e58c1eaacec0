// For the TLS junction tests: certificates made with the openssl command in
// a temporary directory (a CA, the back end's certificate, a client
// certificate and PKCS#12 junction key databases), and the TLS back end
// (jctremote_tls_backend.py) as a child process on 127.0.0.1.
#ifndef JCTREMOTE_TLS_SUPPORT_H
#define JCTREMOTE_TLS_SUPPORT_H

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "kvtest/free_port.h"

namespace jcttls_test {

inline bool run(const std::string& command) {
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

// Certificates under one temporary directory, removed with the object.
class Pki {
  public:
    static constexpr const char* kServerDN = "CN=backend.test,O=Kv Test";
    static constexpr const char* kClientSubject = "CN=junction client,O=Kv Test";
    static constexpr const char* kPassword = "jct-db-pw";

    Pki() {
        char pattern[] = "/tmp/jctremote_tls_XXXXXX";
        if (mkdtemp(pattern) == nullptr) return;
        dir_ = pattern;
        ok_ = makeCa("ca", "/O=Kv Test/CN=Test CA") && makeCa("other", "/O=Elsewhere/CN=Other CA") &&
              makeLeaf("server", "/O=Kv Test/CN=backend.test", "ca") &&
              makeLeaf("client", "/O=Kv Test/CN=junction client", "ca") &&
              run("openssl pkcs12 -export -name jct-client -inkey " + path("client.key") + " -in " +
                  path("client.pem") + " -certfile " + path("ca.pem") + " -out " + path("junction.p12") +
                  " -passout pass:" + kPassword) &&
              run("openssl pkcs12 -export -name jct-client -inkey " + path("client.key") + " -in " +
                  path("client.pem") + " -certfile " + path("other.pem") + " -out " + path("other.p12") +
                  " -passout pass:" + kPassword);
        std::ofstream(file("junction.sth")) << kPassword << "\n";
        chmod(file("junction.sth").c_str(), 0600);
    }
    ~Pki() {
        if (!dir_.empty()) run("rm -rf '" + dir_ + "'");
    }
    Pki(const Pki&) = delete;
    Pki& operator=(const Pki&) = delete;

    bool ok() const { return ok_; }
    std::string path(const std::string& name) const { return "'" + dir_ + "/" + name + "'"; }
    std::string file(const std::string& name) const { return dir_ + "/" + name; }

  private:
    bool makeCa(const std::string& name, const std::string& subject) {
        return run("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 -keyout " +
                   path(name + ".key") + " -out " + path(name + ".pem") + " -subj '" + subject +
                   "' -addext 'basicConstraints=critical,CA:TRUE' -addext "
                   "'keyUsage=critical,keyCertSign,cRLSign'");
    }
    bool makeLeaf(const std::string& name, const std::string& subject, const std::string& ca) {
        return run("openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout " +
                   path(name + ".key") + " -out " + path(name + ".csr") + " -subj '" + subject + "'") &&
               run("openssl x509 -req -days 2 -in " + path(name + ".csr") + " -CA " + path(ca + ".pem") +
                   " -CAkey " + path(ca + ".key") + " -CAcreateserial -out " + path(name + ".pem"));
    }

    std::string dir_;
    bool ok_ = false;
};

// The TLS back end as a child process.
class TlsBackend {
  public:
    TlsBackend(const Pki& pki, bool requireClientCertificate) {
        const char* source = std::getenv("KV_TEST_SOURCE_DIR");
        const std::string script = std::string(source != nullptr ? source : ".") +
                                   "/proxy-server/junctions/remote/tests/jctremote_tls_backend.py";
        const std::string port = std::to_string(kvtest::free_port());
        const std::string cert = pki.file("server.pem");
        const std::string key = pki.file("server.key");
        const std::string ca = pki.file("ca.pem");
        int pipefd[2];
        if (::pipe(pipefd) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(pipefd[1], 1);
            ::close(pipefd[0]);
            ::close(pipefd[1]);
            if (requireClientCertificate)
                ::execlp("python3", "python3", script.c_str(), "--port", port.c_str(), "--cert", cert.c_str(),
                         "--key", key.c_str(), "--client-ca", ca.c_str(), static_cast<char*>(nullptr));
            else
                ::execlp("python3", "python3", script.c_str(), "--port", port.c_str(), "--cert", cert.c_str(),
                         "--key", key.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(pipefd[1]);
        out_ = ::fdopen(pipefd[0], "r");
        char line[128] = {};
        while (out_ != nullptr && std::fgets(line, sizeof line, out_) != nullptr) {
            if (std::sscanf(line, "port %d", &port_) == 1) break;
        }
    }
    ~TlsBackend() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (out_ != nullptr) std::fclose(out_);
    }
    TlsBackend(const TlsBackend&) = delete;
    TlsBackend& operator=(const TlsBackend&) = delete;

    int port() const { return port_; }

  private:
    pid_t pid_ = -1;
    int port_ = 0;
    FILE* out_ = nullptr;
};

}  // namespace jcttls_test

#endif
