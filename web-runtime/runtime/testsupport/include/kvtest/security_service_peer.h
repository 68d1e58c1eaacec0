// The test peers of the security-service clients (peers/
// security_service_peer.py: a stand-in decision service and a stand-in
// WS-Trust token service) as child processes: the port, commands that
// choose what they answer, and the requests they logged.
#ifndef KVTEST_SECURITY_SERVICE_PEER_H
#define KVTEST_SECURITY_SERVICE_PEER_H

#include <signal.h>
#include <strings.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace kvtest {

// Starts a Python script as a child process and talks to it over two pipes: command lines go to
// its standard input, while its port, its ready line and its answers come from its standard
// output. Requests take another way, through a log file whose path the child is given and which
// requests() parses afresh on each call. The constructor waits for the ready line or the end of
// the output, so check started() before using port() or url(). stop() deletes the log with its
// directory, so read the requests before it.
struct PeerRequest {
    std::string kind;  // "ping", "issue", "validate", "decision", "other"
    std::string method, path, headers, body;

    // The value of one header ("" when absent); names in any case.
    std::string header(const std::string& name) const {
        size_t at = 0;
        while (at < headers.size()) {
            const size_t end = headers.find('\n', at);
            std::string line = headers.substr(at, end == std::string::npos ? std::string::npos : end - at);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            const size_t colon = line.find(':');
            // The colon must stand right after the name, so "Host" does not match "Host-Id: 7".
            // For "Content-Type: text/xml" both colon and name.size() are 12, and the value loses
            // its leading blank. The first matching line wins.
            if (colon == name.size() && strncasecmp(line.c_str(), name.c_str(), name.size()) == 0) {
                std::string value = line.substr(colon + 1);
                while (!value.empty() && value.front() == ' ') value.erase(0, 1);
                return value;
            }
            if (end == std::string::npos) break;
            at = end + 1;
        }
        return "";
    }
};

class SecurityServicePeer {
public:
    enum class Service { decision, sts };

    // A peer over plain HTTP, or HTTPS with the certificate and key given.
    explicit SecurityServicePeer(Service service, const std::string& cert = "", const std::string& key = "")
        : tls_(!cert.empty()) {
        char dir[] = "/tmp/kv_security_peer.XXXXXX";
        if (mkdtemp(dir) != nullptr) dir_ = dir;
        log_ = dir_ + "/requests.log";
        const char* source = std::getenv("KV_TEST_SOURCE_DIR");
        const std::string script = std::string(source != nullptr ? source : ".") +
                                   "/web-runtime/runtime/testsupport/peers/security_service_peer.py";
        std::vector<std::string> args{"python3", script, "--service", service == Service::decision ? "decision" : "sts",
                                      "--log", log_};
        if (tls_) {
            args.push_back("--cert");
            args.push_back(cert);
            args.push_back("--key");
            args.push_back(key);
        }
        int in[2], out[2];
        // in carries commands to the child, out its answers. Returning here leaves port_ at 0, so
        // started() is false.
        if (::pipe(in) != 0 || ::pipe(out) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(in[0], 0);
            ::dup2(out[1], 1);
            ::close(in[0]);
            ::close(in[1]);
            ::close(out[0]);
            ::close(out[1]);
            std::vector<char*> argv;
            // argv points into the strings of args, which must stay unchanged until execvp.
            for (std::string& a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            ::execvp("python3", argv.data());
            ::_exit(127);
        }
        ::close(in[0]);
        ::close(out[1]);
        commands_ = ::fdopen(in[1], "w");
        answers_ = ::fdopen(out[0], "r");
        char line[256];
        // Reads "port 40123" and then "ready"; a port line after "ready" would go unseen here. The
        // parent has closed its copy of out[1], so a child that dies early, such as by the
        // _exit(127), ends the loop instead of leaving it waiting.
        while (answers_ != nullptr && std::fgets(line, sizeof line, answers_) != nullptr) {
            int port = 0;
            if (std::sscanf(line, "port %d", &port) == 1) port_ = port;
            if (std::string(line).rfind("ready", 0) == 0) break;
        }
    }
    ~SecurityServicePeer() { stop(); }
    SecurityServicePeer(const SecurityServicePeer&) = delete;
    SecurityServicePeer& operator=(const SecurityServicePeer&) = delete;

    bool started() const { return port_ > 0; }
    int port() const { return port_; }
    std::string url(const std::string& path) const {
        return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_) + path;
    }

    // One command line; true when the peer took it.
    bool command(const std::string& line) {
        if (commands_ == nullptr || answers_ == nullptr) return false;
        std::fprintf(commands_, "%s\n", line.c_str());
        // Without the flush the line could stay in the stdio buffer, and the read below would wait
        // for an answer to a command the child never got.
        std::fflush(commands_);
        char answer[256] = {};
        if (std::fgets(answer, sizeof answer, answers_) == nullptr) return false;
        return std::string(answer) == "ok\n";
    }

    std::vector<PeerRequest> requests() const {
        std::vector<PeerRequest> out;
        std::ifstream in(log_);
        std::string line;
        while (std::getline(in, line)) {
            std::vector<std::string> f;
            size_t at = 0;
            // Splits at tabs and keeps empty fields, so a request with an empty body still yields
            // its fifth field.
            for (;;) {
                const size_t tab = line.find('\t', at);
                f.push_back(line.substr(at, tab == std::string::npos ? std::string::npos : tab - at));
                if (tab == std::string::npos) break;
                at = tab + 1;
            }
            // Fields 3 and 4, headers and body, are in hex, so tabs and line breaks inside them
            // cannot split a record.
            if (f.size() < 5) continue;
            out.push_back({f[0], f[1], f[2], fromHex(f[3]), fromHex(f[4])});
        }
        return out;
    }
    // The logged requests of one kind.
    std::vector<PeerRequest> requests(const std::string& kind) const {
        std::vector<PeerRequest> out;
        // Moving is fine: requests() returned a fresh vector that lives until the loop ends.
        for (PeerRequest& r : requests())
            if (r.kind == kind) out.push_back(std::move(r));
        return out;
    }
    size_t count(const std::string& kind) const { return requests(kind).size(); }
    // Everything the peer received, as text (for leak checks).
    std::string everything() const {
        std::string all;
        for (const PeerRequest& r : requests()) all += r.headers + r.body;
        return all;
    }

    // Can be called again, as the destructor does after an explicit stop: each resource is marked
    // as released. The child is killed and reaped before its directory goes, so it cannot write
    // there during the removal.
    void stop() {
        if (commands_ != nullptr) {
            std::fclose(commands_);
            commands_ = nullptr;
        }
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
        if (answers_ != nullptr) {
            std::fclose(answers_);
            answers_ = nullptr;
        }
        if (!dir_.empty()) {
            (void)std::system(("rm -rf '" + dir_ + "'").c_str());
            dir_.clear();
        }
    }

private:
    // Each pair of digits makes one byte: "4f4b" gives "OK". An odd last digit is ignored, and
    // std::stoi throws on a pair that does not start with a hex digit.
    static std::string fromHex(const std::string& hex) {
        std::string out;
        for (size_t i = 0; i + 1 < hex.size(); i += 2)
            out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
        return out;
    }

    bool tls_;
    std::string dir_;
    std::string log_;
    pid_t pid_ = -1;
    // Stays 0 until the child reports a port. stop() does not reset it, so started() tells that
    // the peer came up, not that it still runs.
    int port_ = 0;
    FILE* commands_ = nullptr;
    FILE* answers_ = nullptr;
};

}  // namespace kvtest

#endif
