// TLS test support: certificates made with the openssl command, a key
// database made with kvkeydb, and runs of `openssl s_client` and `curl`
// against a server on loopback.
#ifndef KX_HTTP_SERVER_TESTS_CONN_TLS_SUPPORT_H
#define KX_HTTP_SERVER_TESTS_CONN_TLS_SUPPORT_H

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>

#include "conn_server_support.h"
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

// A TLS client in the test process on a blocking socket to 127.0.0.1:
// connected (and, when asked, through its handshake with the CA's
// verification) on construction; every wait is bounded.
class Client {
public:
    // `receiveBuffer`: as conn_test::connect_to's.
    Client(int port, const std::string& caFile, bool handshake = true, int receiveBuffer = 0) {
        // OpenSSL writes to its socket with write(): a server that closed
        // the connection must fail the write, not end the test program.
        signal(SIGPIPE, SIG_IGN);
        fd_ = conn_test::connect_to(port, "127.0.0.1", receiveBuffer);
        if (fd_ < 0) return;
        // Reads and writes give up after a second, and are tried again up
        // to each call's own bound.
        const timeval second{1, 0};
        setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &second, sizeof second);
        setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &second, sizeof second);
        if (handshake) handshakeDone_ = this->handshake(caFile);
    }
    ~Client() {
        if (ssl_ != nullptr) SSL_free(ssl_);
        if (ctx_ != nullptr) SSL_CTX_free(ctx_);
        if (fd_ >= 0) close(fd_);
        ERR_clear_error();
    }
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    int fd() const { return fd_; }
    bool connected() const { return fd_ >= 0; }
    bool handshaken() const { return handshakeDone_; }

    bool handshake(const std::string& caFile, int seconds = 30) {
        ctx_ = SSL_CTX_new(TLS_client_method());
        if (ctx_ == nullptr || SSL_CTX_load_verify_locations(ctx_, caFile.c_str(), nullptr) != 1) return false;
        SSL_CTX_set_verify(ctx_, SSL_VERIFY_PEER, nullptr);
        ssl_ = SSL_new(ctx_);
        // A read that only took a record of the handshake's (a TLS 1.3
        // session ticket) returns instead of waiting for data.
        SSL_clear_mode(ssl_, SSL_MODE_AUTO_RETRY);
        SSL_set_fd(ssl_, fd_);
        SSL_set_tlsext_host_name(ssl_, "localhost");
        return retry(seconds, [this] { return SSL_connect(ssl_); }) == 1;
    }

    // Sends the bytes, each call one record.
    bool send(const std::string& data, int seconds = 30) {
        size_t done = 0;
        while (done < data.size()) {
            const int n = retry(seconds, [&] {
                return SSL_write(ssl_, data.data() + done, static_cast<int>(data.size() - done));
            });
            if (n <= 0) return false;
            done += static_cast<size_t>(n);
        }
        return true;
    }

    // One response (head and Content-Length body), "" when the connection
    // ended first or nothing came within the bound.
    std::string response(int seconds = 30) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        char buffer[4096];
        while (std::chrono::steady_clock::now() < until) {
            const size_t head = data_.find("\r\n\r\n");
            if (head != std::string::npos) {
                const size_t cl = data_.find("Content-Length: ");
                const size_t length = cl != std::string::npos ? std::strtoul(data_.c_str() + cl + 16, nullptr, 10) : 0;
                if (data_.size() >= head + 4 + length) {
                    std::string whole = data_.substr(0, head + 4 + length);
                    data_.erase(0, head + 4 + length);
                    return whole;
                }
            }
            const int n = SSL_read(ssl_, buffer, sizeof buffer);
            if (n > 0) {
                data_.append(buffer, static_cast<size_t>(n));
            } else if (SSL_get_error(ssl_, n) != SSL_ERROR_WANT_READ) {
                return "";
            }
        }
        return "";
    }

    // Whether the server ends the connection within the bound (a close
    // notification, the end of data or a reset); what it sends first is
    // read (a TLS 1.3 server's session tickets).
    bool endedWithin(int seconds) {
        if (ssl_ == nullptr) {
            std::string ignored;
            return conn_test::wait_end(fd_, seconds, &ignored) != conn_test::End::Open;
        }
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        for (;;) {
            if (ended()) return true;
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
            if (left.count() <= 0) return false;
            pollfd p{fd_, POLLIN, 0};
            poll(&p, 1, static_cast<int>(left.count()));
        }
    }

    // Whether the server has ended the connection by now, looking without
    // waiting (0 seconds: the bytes there now).
    bool ended() {
        if (ssl_ == nullptr) {
            pollfd p{fd_, POLLIN, 0};
            char byte = 0;
            return poll(&p, 1, 0) > 0 && recv(fd_, &byte, 1, MSG_PEEK | MSG_DONTWAIT) <= 0;
        }
        char buffer[4096];
        for (;;) {
            const int n = readNow(buffer, sizeof buffer);
            if (n > 0) continue;  // unexpected data: not an end
            return n < 0;
        }
    }

private:
    // One read that does not wait: the count, 0 when nothing is there now,
    // -1 at the end of the connection.
    int readNow(char* buffer, int size) {
        pollfd p{fd_, POLLIN, 0};
        if (SSL_pending(ssl_) == 0 && poll(&p, 1, 0) <= 0) return 0;
        const int n = SSL_read(ssl_, buffer, size);
        if (n > 0) return n;
        return SSL_get_error(ssl_, n) == SSL_ERROR_WANT_READ ? 0 : -1;
    }

    // An OpenSSL call made again while it only ran out of its socket
    // time-out, up to `seconds`.
    template <typename Call>
    int retry(int seconds, Call call) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        for (;;) {
            const int r = call();
            if (r > 0) return r;
            const int e = SSL_get_error(ssl_, r);
            if ((e != SSL_ERROR_WANT_READ && e != SSL_ERROR_WANT_WRITE) || std::chrono::steady_clock::now() >= until)
                return r;
        }
    }

    int fd_ = -1;
    SSL_CTX* ctx_ = nullptr;
    SSL* ssl_ = nullptr;
    bool handshakeDone_ = false;
    std::string data_;
};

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
