// Integration support for the connection runtime: the test server as a real
// process on loopback ports chosen at run time, and small socket clients.
#ifndef KX_HTTP_SERVER_TESTS_CONN_SERVER_SUPPORT_H
#define KX_HTTP_SERVER_TESTS_CONN_SERVER_SUPPORT_H

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "kvtest/free_port.h"

namespace conn_test {

inline std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// A port nobody listens on right now, on any address of either family.
inline int free_port(int /*family*/ = AF_INET) { return kvtest::free_port(); }

inline void raise_nofile(rlim_t wanted) {
    rlimit l{};
    getrlimit(RLIMIT_NOFILE, &l);
    if (l.rlim_cur < wanted) {
        l.rlim_cur = wanted < l.rlim_max ? wanted : l.rlim_max;
        setrlimit(RLIMIT_NOFILE, &l);
    }
}

// A client's connection; `receiveBuffer` above 0 makes its receive buffer
// that small (before the connect, so that the window it offers is small
// too: a client that takes its answer slowly).
inline int connect_to(int port, const char* host = "127.0.0.1", int receiveBuffer = 0) {
    const bool six = std::strchr(host, ':') != nullptr;
    const int fd = socket(six ? AF_INET6 : AF_INET, SOCK_STREAM, 0);
    if (receiveBuffer > 0) setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    sockaddr_storage a{};
    socklen_t len;
    if (six) {
        auto* s6 = reinterpret_cast<sockaddr_in6*>(&a);
        s6->sin6_family = AF_INET6;
        s6->sin6_port = htons(static_cast<uint16_t>(port));
        inet_pton(AF_INET6, host, &s6->sin6_addr);
        len = sizeof *s6;
    } else {
        auto* s4 = reinterpret_cast<sockaddr_in*>(&a);
        s4->sin_family = AF_INET;
        s4->sin_port = htons(static_cast<uint16_t>(port));
        inet_pton(AF_INET, host, &s4->sin_addr);
        len = sizeof *s4;
    }
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), len) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

inline bool send_all(int fd, const std::string& data) {
    size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

inline std::string request(const char* path = "/", bool close = false) {
    return std::string("GET ") + path + " HTTP/1.1\r\nHost: test\r\n" +
           (close ? "Connection: close\r\n" : "") + "\r\n";
}

// How a connection ended, seen from the client.
enum class End { Open, Eof, Reset };

// Waits up to `seconds` for the server to end the connection; bytes that
// arrive first are collected into *data.
inline End wait_end(int fd, int seconds, std::string* data = nullptr) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    char buffer[4096];
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        if (left.count() <= 0) return End::Open;
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
        const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n == 0) return End::Eof;
        if (n < 0) return errno == ECONNRESET ? End::Reset : End::Eof;
        if (data != nullptr) data->append(buffer, static_cast<size_t>(n));
    }
}

// One response (head and Content-Length body); "" when the connection ended
// or nothing came within the bound.
inline std::string read_response(int fd, int seconds = 30) {
    std::string data;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    char buffer[4096];
    for (;;) {
        const size_t head = data.find("\r\n\r\n");
        if (head != std::string::npos) {
            const size_t cl = data.find("Content-Length: ");
            const size_t length = cl != std::string::npos ? std::strtoul(data.c_str() + cl + 16, nullptr, 10) : 0;
            if (data.size() >= head + 4 + length) return data.substr(0, head + 4 + length);
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        if (left.count() <= 0) return "";
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
        const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) return "";
        data.append(buffer, static_cast<size_t>(n));
    }
}

// Whether the server's end of every established connection to `port` has
// taken all the client sent (nothing left in its receive queues).
inline bool server_took_everything(int port) {
    std::ifstream tcp("/proc/net/tcp");
    std::string line;
    std::getline(tcp, line);
    char local[16];
    std::snprintf(local, sizeof local, ":%04X", port);
    while (std::getline(tcp, line)) {
        std::istringstream fields(line);
        std::string slot, localAddress, remote, state, queues;
        fields >> slot >> localAddress >> remote >> state >> queues;
        if (state != "01" || localAddress.size() < 5 || localAddress.compare(localAddress.size() - 5, 5, local) != 0)
            continue;
        if (queues.substr(queues.find(':') + 1) != "00000000") return false;
    }
    return true;
}

// Waits up to `seconds` until server_took_everything(port).
inline bool wait_server_took_everything(int port, int seconds = 30) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!server_took_everything(port)) {
        if (std::chrono::steady_clock::now() >= until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

inline std::string body_of(const std::string& response) {
    const size_t head = response.find("\r\n\r\n");
    return head == std::string::npos ? "" : response.substr(head + 4);
}

// The test server as a child process with its own directory.
class Server {
public:
    Server() {
        char templ[] = "/tmp/kx_conn_test.XXXXXX";
        dir_ = mkdtemp(templ) != nullptr ? templ : "";
    }
    ~Server() {
        stop();
        if (!dir_.empty()) std::system(("rm -rf '" + dir_ + "'").c_str());
    }

    // Starts the server on a configuration; true once it printed READY,
    // false when it ended first (see exitCode and log).
    bool start(const std::string& config, const std::vector<std::string>& extra = {}) {
        const std::string path = dir_ + "/conn.conf";
        std::ofstream(path) << config;
        // The previous run's "READY" must not be read as this run's before
        // the new child has truncated the file.
        unlink((dir_ + "/stdout").c_str());
        const char* bin = std::getenv("KV_TEST_BINARY_DIR");
        const std::string exe = std::string(bin != nullptr ? bin : ".") + "/proxy-server/kx_testserver";
        pid_ = fork();
        if (pid_ == 0) {
            setenv("KV_INSTALL_ROOT", dir_.c_str(), 1);
            const int out = open((dir_ + "/stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            const int err = open((dir_ + "/stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(out, 1);
            dup2(err, 2);
            std::vector<char*> args{const_cast<char*>(exe.c_str()), const_cast<char*>(path.c_str())};
            for (const std::string& e : extra) args.push_back(const_cast<char*>(e.c_str()));
            args.push_back(nullptr);
            execv(exe.c_str(), args.data());
            _exit(127);
        }
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < until) {
            if (read_file(dir_ + "/stdout").find("READY") != std::string::npos) return true;
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                exit_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                pid_ = -1;
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }

    // SIGTERM and wait; the exit status.
    int stop() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            int status = 0;
            waitpid(pid_, &status, 0);
            exit_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            pid_ = -1;
        }
        return exit_;
    }

    int exitCode() const { return exit_; }
    std::string log() const { return read_file(dir_ + "/stderr"); }
    std::string out() const { return read_file(dir_ + "/stdout"); }
    const std::string& dir() const { return dir_; }

private:
    std::string dir_;
    pid_t pid_ = -1;
    int exit_ = -1;
};

// [server] settings for a test server on `port`, plus extra lines.
inline std::string server_config(int port, const std::string& serverExtra = "",
                                 const std::string& otherStanzas = "") {
    return "[server]\nhttp = yes\nhttp-port = " + std::to_string(port) +
           "\nhttps = no\nnetwork-interface = 127.0.0.1\nipv6-support = no\n" + serverExtra +
           otherStanzas;
}

}  // namespace conn_test

#endif
