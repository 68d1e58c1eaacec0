// A TLS back end in a thread of the test: it accepts connections on
// 127.0.0.1, runs the server handshake, reads one line and answers
// "subject=<client certificate subject>;reused=<0|1>;line=<line>\n", then
// closes. What it saw is kept for the test to check.
#ifndef TLS_TEST_SERVER_H
#define TLS_TEST_SERVER_H

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

#include "kvtest/free_port.h"
#include "tls_test_pki.h"

namespace tlstest {

struct ServerOptions {
    const KeyPair* identity = nullptr;
    // Asks for and verifies a client certificate signed by this CA.
    const KeyPair* clientCa = nullptr;
    int minVersion = 0;
    int maxVersion = 0;
    // Closes without answering after reading the line.
    bool silent = false;
    // Never answers: waits until the client goes away.
    bool hang = false;
};

class TlsServer {
  public:
    explicit TlsServer(const ServerOptions& options) : options_(options) {
        // The server writes with plain write(): a client that already left
        // must not end the test program.
        signal(SIGPIPE, SIG_IGN);
        ctx_ = SSL_CTX_new(TLS_server_method());
        // Old protocols (and the short keys of the compliance tests) need
        // the lowest security level, set before the certificate is taken.
        if (options.minVersion != 0 && options.minVersion < TLS1_2_VERSION)
            SSL_CTX_set_security_level(ctx_, 0);
        SSL_CTX_use_certificate(ctx_, options.identity->cert);
        SSL_CTX_use_PrivateKey(ctx_, options.identity->key);
        if (options.minVersion != 0) SSL_CTX_set_min_proto_version(ctx_, options.minVersion);
        if (options.maxVersion != 0) SSL_CTX_set_max_proto_version(ctx_, options.maxVersion);
        static const unsigned char context[] = "tlk-test";
        SSL_CTX_set_session_id_context(ctx_, context, sizeof context - 1);
        if (options.clientCa != nullptr) {
            X509_STORE_add_cert(SSL_CTX_get_cert_store(ctx_), options.clientCa->cert);
            SSL_CTX_set_verify(ctx_, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, nullptr);
        }
        for (int attempt = 0; attempt < 50 && listen_ < 0; ++attempt) {
            port_ = kvtest::free_port();
            int fd = socket(AF_INET, SOCK_STREAM, 0);
            int one = 1;
            setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            a.sin_port = htons(static_cast<uint16_t>(port_));
            if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(fd, 16) == 0)
                listen_ = fd;
            else
                close(fd);
        }
        if (listen_ < 0) throw std::runtime_error("no port for the test server");
        thread_ = std::thread([this] { run(); });
    }

    ~TlsServer() {
        stop_.store(true);
        shutdown(listen_, SHUT_RDWR);
        thread_.join();
        close(listen_);
        SSL_CTX_free(ctx_);
    }

    int port() const { return port_; }

    // A connected client socket to this server.
    int connectClient() const {
        int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(static_cast<uint16_t>(port_));
        if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            close(fd);
            return -1;
        }
        return fd;
    }

    int handshakes() {
        std::lock_guard<std::mutex> hold(lock_);
        return handshakes_;
    }
    std::string lastClientSubject() {
        std::lock_guard<std::mutex> hold(lock_);
        return lastSubject_;
    }

  private:
    void run() {
        while (!stop_.load()) {
            int fd = accept(listen_, nullptr, nullptr);
            if (fd < 0) {
                if (stop_.load()) break;
                continue;
            }
            serve(fd);
            close(fd);
        }
    }

    void serve(int fd) {
        SSL* ssl = SSL_new(ctx_);
        SSL_set_fd(ssl, fd);
        if (SSL_accept(ssl) != 1) {
            ERR_clear_error();
            SSL_free(ssl);
            return;
        }
        std::string subject;
        if (X509* peer = SSL_get0_peer_certificate(ssl)) {
            char buffer[256];
            X509_NAME_oneline(X509_get_subject_name(peer), buffer, sizeof buffer);
            subject = buffer;
        }
        {
            std::lock_guard<std::mutex> hold(lock_);
            ++handshakes_;
            lastSubject_ = subject;
        }
        std::string line;
        char c;
        while (line.size() < 4096 && SSL_read(ssl, &c, 1) == 1 && c != '\n') line += c;
        if (options_.hang) {
            while (SSL_read(ssl, &c, 1) == 1) {
            }
        } else if (!options_.silent) {
            std::string answer = "subject=" + subject + ";reused=" +
                                 (SSL_session_reused(ssl) ? "1" : "0") + ";line=" + line + "\n";
            SSL_write(ssl, answer.data(), static_cast<int>(answer.size()));
        }
        SSL_shutdown(ssl);
        ERR_clear_error();
        SSL_free(ssl);
    }

    ServerOptions options_;
    SSL_CTX* ctx_ = nullptr;
    int listen_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    std::mutex lock_;
    int handshakes_ = 0;
    std::string lastSubject_;
};

}  // namespace tlstest

#endif
