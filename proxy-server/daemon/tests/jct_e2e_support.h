// Support for the end-to-end junction tests: echo back ends as real python3
// processes on loopback ports, junction files in the instance's junction
// database, and a small HTTP/1.1 client that keeps its connection open
// between requests.
#ifndef KX_DAEMON_TESTS_JCT_E2E_SUPPORT_H
#define KX_DAEMON_TESTS_JCT_E2E_SUPPORT_H

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cerrno>
#include <cstdlib>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "daemon_test_support.h"

namespace jct_e2e {

using daemon_test::eventually;
using daemon_test::read_file;
using daemon_test::write_file;

inline std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

inline bool executable(const std::string& path) {
    return access(path.c_str(), X_OK) == 0;
}

inline std::string python3() {
    for (const char* path : {"/usr/bin/python3", "/usr/local/bin/python3", "/bin/python3"}) {
        if (executable(path)) return path;
    }
    return "";
}

inline std::string backendScript() {
    return daemon_test::env("KV_TEST_SOURCE_DIR") +
           "/proxy-server/junctions/remote/tests/backends/echo_backend.py";
}

// What a test needs beyond the tree's own binaries; empty when all is there.
inline std::string missingPrerequisite() {
    if (python3().empty()) return "python3 is not installed";
    if (access(backendScript().c_str(), R_OK) != 0) return "the echo back end script is missing";
    if (!executable(daemon_test::Instance::binary("proxy-server/vortaned"))) {
        return "vortaned is not built";
    }
    return "";
}

// Keeps a chosen port bound (not listening) so that parallel tests, which
// pick ports by trying to bind them, do not take it before its server starts
// or while it is down. Connections to it are refused as to a free port. The
// hold has SO_REUSEADDR, so a server that sets it too (vortaned, the echo
// back end) binds and listens on the port while it is still held.
class PortHold {
  public:
    PortHold() = default;
    ~PortHold() { release(); }
    PortHold(const PortHold&) = delete;
    PortHold& operator=(const PortHold&) = delete;

    void hold(int port) {
        release();
        fd_ = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd_ < 0) return;
        const int off = 0;
        const int on = 1;
        setsockopt(fd_, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
        // Old connections of a stopped server may linger on the port.
        setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in6 a{};
        a.sin6_family = AF_INET6;
        a.sin6_addr = in6addr_any;
        a.sin6_port = htons(static_cast<uint16_t>(port));
        if (bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) release();
    }
    void release() {
        if (fd_ >= 0) close(fd_);
        fd_ = -1;
    }

  private:
    int fd_ = -1;
};

// One echo back end (echo_backend.py) as a child process. The port is chosen
// once, below the ephemeral range, and kept across restarts so that the
// junction that names it reaches the restarted process.
class Backend {
  public:
    Backend(std::string scratch, std::string name, std::vector<std::string> options = {})
        : scratch_(std::move(scratch)), name_(std::move(name)), options_(std::move(options)) {}
    ~Backend() { stop(); }
    Backend(const Backend&) = delete;
    Backend& operator=(const Backend&) = delete;

    // Starts the process and waits until it listens. A port that turns out
    // to be taken on the first start is replaced by another one.
    bool start() {
        for (int attempt = 0; attempt < 8; ++attempt) {
            if (port_ == 0 || (attempt > 0 && !started_once_)) port_ = daemon_test::free_port();
            // Held until the back end listens (it binds with SO_REUSEADDR
            // beside the hold), so no parallel test picks the port meanwhile.
            hold_.hold(port_);
            const bool listening = launch();
            hold_.release();
            if (listening) {
                started_once_ = true;
                return true;
            }
            if (started_once_) {
                // A restart on the kept port: the old socket may linger briefly.
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
            }
        }
        return false;
    }

    // Kills the process at once (no goodbye to open connections); its port
    // stays reserved for a restart.
    void stop() {
        if (pid_ <= 0) return;
        kill(pid_, SIGKILL);
        int status = 0;
        while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        pid_ = 0;
        hold_.hold(port_);
    }

    bool running() const { return pid_ > 0; }
    int port() const { return port_; }
    const std::string& name() const { return name_; }
    std::string logFile() const { return scratch_ + "/" + name_ + ".log"; }
    // One line per request received: "<connection id> <request line>".
    std::vector<std::string> requests() const {
        std::vector<std::string> lines;
        std::istringstream in(read_file(logFile()));
        std::string line;
        while (std::getline(in, line)) lines.push_back(line);
        return lines;
    }
    std::string errors() const { return read_file(scratch_ + "/" + name_ + ".err"); }

  private:
    bool launch() {
        const std::string portFile = scratch_ + "/" + name_ + ".port";
        unlink(portFile.c_str());
        std::vector<std::string> args{python3(),  backendScript(), "--port", std::to_string(port_),
                                      "--port-file", portFile,     "--name", name_,
                                      "--log",       logFile()};
        args.insert(args.end(), options_.begin(), options_.end());
        const std::string out = scratch_ + "/" + name_ + ".out";
        const std::string err = scratch_ + "/" + name_ + ".err";
        const pid_t pid = fork();
        if (pid == 0) {
            const int o = open(out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
            const int e = open(err.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
            dup2(o, 1);
            dup2(e, 2);
            std::vector<char*> argv;
            for (std::string& a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            _exit(126);
        }
        if (pid < 0) return false;
        bool exited = false;
        const bool listening = eventually([&] {
            int status = 0;
            if (waitpid(pid, &status, WNOHANG) == pid) {
                exited = true;
                return true;
            }
            return access(portFile.c_str(), F_OK) == 0;
        });
        if (!listening || exited) {
            if (!exited) {
                kill(pid, SIGKILL);
                waitpid(pid, nullptr, 0);
            }
            return false;
        }
        pid_ = pid;
        return true;
    }

    std::string scratch_;
    std::string name_;
    std::vector<std::string> options_;
    int port_ = 0;
    bool started_once_ = false;
    pid_t pid_ = 0;
    PortHold hold_;
};

// A back-end server entry of a junction file.
struct ServerEntry {
    std::string uuid;
    std::string host;
    int port = 0;
    std::string extra;  // further server elements, written after the port
};

// A UUID text for the n-th server of a test.
inline std::string uuidFor(int n) {
    char text[40];
    std::snprintf(text, sizeof text, "6f1c2a3b-0000-4000-8000-%012d", n);
    return text;
}

inline ServerEntry server(int n, int port, const std::string& host = "127.0.0.1") {
    return ServerEntry{uuidFor(n), host, port, ""};
}

// The text of a junction file with the given servers; `members` are extra
// junction elements written before the servers.
inline std::string junctionXml(const std::string& point, const std::string& type,
                               const std::vector<ServerEntry>& servers,
                               const std::string& members = "") {
    std::string text = "<JUNCTION>\n\t<VERSION>7.0.0.0 (Build 121024)</VERSION>\n\t<NAME>" + point +
                       "</NAME>\n\t<JUCTYPE>" + type +
                       "</JUCTYPE>\n\t<HARDLIMIT>0</HARDLIMIT>\n\t<SOFTLIMIT>0</SOFTLIMIT>\n"
                       "\t<BASICAUTH>filter</BASICAUTH>\n\t<CLIENTID>do not insert</CLIENTID>\n" +
                       members;
    for (const ServerEntry& s : servers) {
        text += "\t<UUID>" + s.uuid + "</UUID>\n";
        if (!s.host.empty()) text += "\t<HOST>" + s.host + "</HOST>\n";
        text += "\t<PORT>" + std::to_string(s.port) + "</PORT>\n";
        text += s.extra;
        text += "\t<OPERATIONALMODE>online</OPERATIONALMODE>\n\t<WHENTHROTTLED>0</WHENTHROTTLED>\n";
    }
    return text + "</JUNCTION>\n";
}

// The junction database names a junction's file after its point: base64
// with "-" in place of "/", then ".xml".
inline std::string junctionFileName(const std::string& point) {
    static const char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+-";
    std::string out;
    size_t i = 0;
    const auto byte = [&](size_t k) { return static_cast<unsigned char>(point[k]); };
    for (; i + 3 <= point.size(); i += 3) {
        const unsigned v = byte(i) << 16 | byte(i + 1) << 8 | byte(i + 2);
        for (int shift : {18, 12, 6, 0}) out += kAlphabet[(v >> shift) & 63];
    }
    if (const size_t rest = point.size() - i; rest > 0) {
        const unsigned v = byte(i) << 16 | (rest == 2 ? byte(i + 1) << 8 : 0);
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out + ".xml";
}

// The root junction's file, serving the given directory. The junction
// database writes it on the first start and reads the other junction files
// only when it is there, so a test that adds junctions adds it too.
inline std::string rootJunctionXml(const std::string& documentRoot) {
    return "<JUNCTION>\n\t<VERSION>7.0.0.0 (Build 121024)</VERSION>\n\t<NAME>/</NAME>\n"
           "\t<JUCTYPE>local</JUCTYPE>\n\t<HARDLIMIT>0</HARDLIMIT>\n\t<SOFTLIMIT>0</SOFTLIMIT>\n"
           "\t<DFSLOCDIR>" +
           documentRoot + "</DFSLOCDIR>\n</JUNCTION>\n";
}

// Puts a junction file into the instance's junction database ([junction]
// junction-db = jct below the server root).
inline void addJunction(const daemon_test::Instance& instance, const std::string& point,
                        const std::string& xml) {
    const std::string path = instance.home() + "/jct/" + junctionFileName(point);
    write_file(path, xml);
    chmod(path.c_str(), 0600);
    const std::string root = instance.home() + "/jct/" + junctionFileName("/");
    if (point != "/" && access(root.c_str(), F_OK) != 0) {
        write_file(root, rootJunctionXml(instance.home() + "/docs"));
        chmod(root.c_str(), 0600);
    }
}

// One HTTP response as the client read it.
struct Response {
    bool complete = false;  // status line, headers and the whole body arrived
    int status = 0;
    std::string statusLine;
    std::vector<std::pair<std::string, std::string>> headers;  // names in lower case
    std::string body;

    std::string header(const std::string& name) const {
        for (const auto& [n, v] : headers) {
            if (n == lower(name)) return v;
        }
        return "";
    }
    bool has(const std::string& name) const {
        for (const auto& h : headers) {
            if (h.first == lower(name)) return true;
        }
        return false;
    }
    std::string describe() const { return statusLine + "\n" + body; }
};

// An HTTP/1.1 client on one connection to a loopback port (127.0.0.1, or
// another numeric address such as "::1"). Reads wait at most a generous
// minute, so that a proxy that never answers fails the test instead of
// hanging it.
class Client {
  public:
    explicit Client(int port, std::string address = "127.0.0.1") : port_(port), address_(std::move(address)) {
        open();
    }
    ~Client() {
        if (fd_ >= 0) close(fd_);
    }
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    bool connected() const { return fd_ >= 0; }
    // The address and port as a Host header names them.
    std::string authority() const {
        const bool six = address_.find(':') != std::string::npos;
        return (six ? "[" + address_ + "]" : address_) + ":" + std::to_string(port_);
    }
    // Connections opened again because the server closed the previous one
    // after saying so.
    int reconnects() const { return reconnects_; }

    // Sends a GET (or another method without a body) with the given extra
    // header lines ("name: value\r\n" each) and reads its response.
    Response get(const std::string& target, const std::string& extraHeaders = "",
                 const std::string& method = "GET") {
        return exchange(method + " " + target + " HTTP/1.1\r\nhost: " + authority() + "\r\n" + extraHeaders +
                            "\r\n",
                        method == "HEAD");
    }

    Response exchange(const std::string& raw, bool head = false) {
        if (closing_) {
            // The server announced the end of the connection.
            if (fd_ >= 0) close(fd_);
            buffer_.clear();
            closing_ = false;
            ++reconnects_;
            open();
        }
        Response r = exchangeOnce(raw, head);
        closing_ = lower(r.header("connection")) == "close";
        return r;
    }

  private:
    void open() {
        sockaddr_storage address{};
        socklen_t length = 0;
        if (address_.find(':') != std::string::npos) {
            auto& six = reinterpret_cast<sockaddr_in6&>(address);
            six.sin6_family = AF_INET6;
            six.sin6_port = htons(static_cast<uint16_t>(port_));
            inet_pton(AF_INET6, address_.c_str(), &six.sin6_addr);
            length = sizeof six;
        } else {
            auto& four = reinterpret_cast<sockaddr_in&>(address);
            four.sin_family = AF_INET;
            four.sin_port = htons(static_cast<uint16_t>(port_));
            inet_pton(AF_INET, address_.c_str(), &four.sin_addr);
            length = sizeof four;
        }
        fd_ = socket(address.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
        timeval wait{60, 0};
        setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
        const int one = 1;
        setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        if (connect(fd_, reinterpret_cast<sockaddr*>(&address), length) != 0) {
            close(fd_);
            fd_ = -1;
        }
    }

    Response exchangeOnce(const std::string& raw, bool head) {
        Response r;
        if (fd_ < 0 || !sendAll(raw)) return r;
        // Interim answers ("100 Continue") come before the real one.
        do {
            r = Response();
            if (!readHead(&r)) return r;
        } while (r.status / 100 == 1);
        const bool noBody = head || r.status == 204 || r.status == 304;
        if (noBody) {
            r.complete = true;
        } else if (lower(r.header("transfer-encoding")) == "chunked") {
            r.complete = readChunked(&r.body);
        } else if (r.has("content-length")) {
            const size_t length = std::strtoul(r.header("content-length").c_str(), nullptr, 10);
            while (buffer_.size() < length) {
                if (!fill()) return r;
            }
            r.body = buffer_.substr(0, length);
            buffer_.erase(0, length);
            r.complete = true;
        } else {
            while (fill()) {
            }
            r.body = buffer_;
            buffer_.clear();
            r.complete = true;
        }
        return r;
    }

    bool readHead(Response* response) {
        Response& r = *response;
        size_t end;
        while ((end = buffer_.find("\r\n\r\n")) == std::string::npos) {
            if (!fill()) return false;
        }
        const std::string head_text = buffer_.substr(0, end);
        buffer_.erase(0, end + 4);
        std::istringstream lines(head_text);
        std::string line;
        std::getline(lines, line);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        r.statusLine = line;
        if (line.size() >= 12 && line.compare(0, 5, "HTTP/") == 0) {
            r.status = std::atoi(line.c_str() + 9);
        }
        while (std::getline(lines, line)) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            const size_t colon = line.find(':');
            if (colon == std::string::npos) continue;
            std::string value = line.substr(colon + 1);
            value.erase(0, value.find_first_not_of(" \t"));
            r.headers.emplace_back(lower(line.substr(0, colon)), value);
        }
        return true;
    }
    bool sendAll(const std::string& data) {
        size_t sent = 0;
        while (sent < data.size()) {
            const ssize_t n = send(fd_, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) {
                if (n < 0 && errno == EINTR) continue;
                return false;
            }
            sent += static_cast<size_t>(n);
        }
        return true;
    }
    bool fill() {
        char chunk[16384];
        for (;;) {
            const ssize_t n = recv(fd_, chunk, sizeof chunk, 0);
            if (n > 0) {
                buffer_.append(chunk, static_cast<size_t>(n));
                return true;
            }
            if (n < 0 && errno == EINTR) continue;
            return false;
        }
    }
    bool readLine(std::string* line) {
        size_t end;
        while ((end = buffer_.find("\r\n")) == std::string::npos) {
            if (!fill()) return false;
        }
        *line = buffer_.substr(0, end);
        buffer_.erase(0, end + 2);
        return true;
    }
    bool readChunked(std::string* body) {
        for (;;) {
            std::string line;
            if (!readLine(&line)) return false;
            const size_t size = std::strtoul(line.c_str(), nullptr, 16);
            if (size == 0) {
                while (readLine(&line) && !line.empty()) {
                }
                return true;
            }
            while (buffer_.size() < size + 2) {
                if (!fill()) return false;
            }
            body->append(buffer_, 0, size);
            buffer_.erase(0, size + 2);
        }
    }

    int port_;
    std::string address_;
    int fd_ = -1;
    bool closing_ = false;
    int reconnects_ = 0;
    std::string buffer_;
};

// One request on a connection of its own.
inline Response get(int port, const std::string& target, const std::string& extraHeaders = "") {
    Client client(port);
    return client.get(target, extraHeaders);
}

// What the echo back end received: the request line and header lines.
struct Echo {
    std::string requestLine;
    std::vector<std::pair<std::string, std::string>> headers;  // names in lower case

    explicit Echo(const std::string& body) {
        std::istringstream in(body);
        std::getline(in, requestLine);
        std::string line;
        while (std::getline(in, line) && !line.empty()) {
            const size_t colon = line.find(':');
            if (colon == std::string::npos) continue;
            std::string value = line.substr(colon + 1);
            value.erase(0, value.find_first_not_of(" \t"));
            headers.emplace_back(lower(line.substr(0, colon)), value);
        }
    }
    std::vector<std::string> values(const std::string& name) const {
        std::vector<std::string> out;
        for (const auto& [n, v] : headers) {
            if (n == lower(name)) out.push_back(v);
        }
        return out;
    }
    bool has(const std::string& name) const { return !values(name).empty(); }
    std::string value(const std::string& name) const {
        const auto all = values(name);
        return all.empty() ? "" : all.front();
    }
};

// True when an error page names the status: by its message identifier or by
// its hexadecimal code.
inline bool pageShows(const Response& r, const std::string& identifier, unsigned long code) {
    char hex[16];
    std::snprintf(hex, sizeof hex, "%8.8lx", code);
    const std::string body = lower(r.body);
    return r.body.find(identifier) != std::string::npos || body.find(hex) != std::string::npos;
}

// A test with one instance and its back ends. Back ends are stopped before
// the instance's directory goes away.
class JunctionTest : public ::testing::Test {
  protected:
    // The daemon's port is reserved from the start: the back ends started
    // meanwhile, here and in parallel tests, must not take it.
    JunctionTest() { daemonPort_.hold(instance_.port()); }

    void SetUp() override {
        const std::string missing = missingPrerequisite();
        if (!missing.empty()) GTEST_SKIP() << "needs " << missing;
        scratch_ = instance_.root() + "/backends";
        std::filesystem::create_directories(scratch_);
        // No periodic pings of running servers unless a test asks: requests
        // alone decide what the back ends see.
        instance_.set("junction", "ping-time", "0");
        instance_.set("junction", "recovery-ping-time", "1");
        // Pooling is off unless configured; the tests run with a pool.
        instance_.set("junction", "max-cached-persistent-connections", "16");
        // Client keep-alive stays on however busy the (small) worker pool
        // looks while parallel tests load the machine.
        instance_.set("server", "disable-timeout-reduction", "yes");
        instance_.set("server", "worker-threads", "8");
    }
    void TearDown() override {
        for (auto& b : backends_) b->stop();
        if (daemon_ > 0 && daemon_test::alive(daemon_)) {
            kill(daemon_, SIGTERM);
            daemon_test::Instance::wait_child(daemon_);
        }
    }

    Backend& addBackend(const std::string& name, std::vector<std::string> options = {}) {
        backends_.push_back(std::make_unique<Backend>(scratch_, name, std::move(options)));
        Backend& b = *backends_.back();
        EXPECT_TRUE(b.start()) << name << ": " << b.errors();
        return b;
    }

    void junction(const std::string& point, const std::string& xml) {
        addJunction(instance_, point, xml);
    }

    // Starts vortaned in the foreground (with extra environment); true once
    // it serves.
    bool startDaemon(std::map<std::string, std::string> environment = {}) {
        instance_.prepare();
        if (!routing_.empty()) write_file(instance_.home() + "/etc/routing", routing_);
        // The requests of these tests come without a login: let them reach
        // the object space below /Vortane.
        for (const char* who : {"unauthenticated", "any-other"}) {
            const daemon_test::RunResult set = instance_.policy({"acl", "set", "default-vortane", who, "Trxm"});
            EXPECT_EQ(set.status, 0) << set.err;
        }
        for (const std::vector<std::string>& args : storeCommands_) {
            const daemon_test::RunResult r = instance_.policy(args);
            EXPECT_EQ(r.status, 0) << args[0] << " " << args[1] << ": " << r.err;
        }
        daemon_ = instance_.startForeground(std::move(environment));
        const bool ready = instance_.waitReady(daemon_);
        daemonPort_.release();
        return ready;
    }

    // Waits until the back end has seen a request with the given method (the
    // monitor's first ping, sent as soon as the junction is active).
    static bool sawMethod(const Backend& b, const std::string& method) {
        return eventually([&] {
            for (const std::string& line : b.requests()) {
                if (line.find(" " + method + " ") != std::string::npos) return true;
            }
            return false;
        });
    }

    // The daemon's messages (warnings and above go to its standard error).
    std::string log() const { return instance_.foregroundErr(); }
    bool logEventually(const std::string& text, int seconds = 60) const {
        return eventually([&] { return log().find(text) != std::string::npos; }, seconds);
    }

    // The first line of the log that holds the text, "" when none does.
    std::string lineWith(const std::string& text) const {
        std::istringstream in(log());
        std::string line;
        while (std::getline(in, line)) {
            if (line.find(text) != std::string::npos) return line;
        }
        return "";
    }

    int port() const { return instance_.port(); }

    daemon_test::Instance instance_;
    // policyctl commands startDaemon runs on the new store before the start.
    std::vector<std::vector<std::string>> storeCommands_;
    // The message routing startDaemon writes, when not the instance's own.
    std::string routing_;
    PortHold daemonPort_;
    std::string scratch_;
    std::vector<std::unique_ptr<Backend>> backends_;
    pid_t daemon_ = 0;
};

}  // namespace jct_e2e

#endif
