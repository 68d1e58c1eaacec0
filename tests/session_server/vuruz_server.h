// The stand-in session management server (vuruz_server.py) as a child
// process of a test: its members' ports and URLs, and its control channel
// (counters, the request log, sessions, injected results and faults, ports
// stopped and started, restarts, key changes). It is the project's own
// stand-in, written from the client's wire contract, not a session
// management server.
#ifndef KVTEST_VURUZ_SERVER_H
#define KVTEST_VURUZ_SERVER_H

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace kvtest {

class VuruzServer {
public:
    struct Member {
        std::string cert, key;  // HTTPS when set
        std::string clientCa;   // requires a client certificate signed by it
    };
    // The administration service, when instances are given: served at
    // "/<instance>/services/VUruzAdmin" (and "...Proxy") of every member,
    // for the administrators "NAME" or "NAME:PASSWORD".
    struct Admin {
        std::string ns;
        std::vector<std::string> instances;
        std::vector<std::string> administrators;
    };
    // One logged request.
    struct Request {
        int member = -1;
        std::string operation, soapAction;
        std::vector<std::string> parameters;  // names, in order
        std::string body;
    };

    static std::string sourceDir() {
        const char* source = std::getenv("KV_TEST_SOURCE_DIR");
        return std::string(source != nullptr ? source : ".") + "/tests/session_server";
    }

    VuruzServer(const std::string& ns, const std::vector<Member>& members,
                const std::vector<std::string>& replicaSets = {"default"},
                const std::string& path = "/VUruz/services/VUruz", const Admin& admin = {})
        : members_(members), path_(path) {
        std::vector<std::string> args{"python3", sourceDir() + "/vuruz_server.py", "--ns", ns, "--path", path};
        if (!admin.instances.empty()) args.push_back("--admin-ns=" + admin.ns);
        for (const std::string& instance : admin.instances) args.push_back("--admin-instance=" + instance);
        for (const std::string& who : admin.administrators) args.push_back("--admin=" + who);
        for (const std::string& set : replicaSets) args.push_back("--replica-set=" + set);
        for (const Member& m : members) {
            std::string spec;
            if (!m.cert.empty()) spec = "tls=1,cert=" + m.cert + ",key=" + m.key;
            if (!m.clientCa.empty()) spec += ",clientca=" + m.clientCa;
            args.push_back("--member=" + spec);
        }
        int in[2], out[2];
        if (::pipe(in) != 0 || ::pipe(out) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(in[0], 0);
            ::dup2(out[1], 1);
            for (int fd : {in[0], in[1], out[0], out[1]}) ::close(fd);
            std::vector<char*> argv;
            for (std::string& a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            ::execvp("python3", argv.data());
            ::_exit(127);
        }
        ::close(in[0]);
        ::close(out[1]);
        input_ = in[1];
        FILE* answers = ::fdopen(out[0], "r");
        char line[256];
        while (answers != nullptr && std::fgets(line, sizeof line, answers) != nullptr) {
            int port = 0;
            if (std::sscanf(line, "port %d", &port) == 1) ports_.push_back(port);
            if (std::sscanf(line, "control %d", &port) == 1) control_ = port;
            if (std::string(line).rfind("ready", 0) == 0) break;
        }
        if (answers != nullptr) std::fclose(answers);
    }
    ~VuruzServer() { stop(); }
    VuruzServer(const VuruzServer&) = delete;
    VuruzServer& operator=(const VuruzServer&) = delete;

    void stop() {
        if (input_ >= 0) ::close(input_);
        input_ = -1;
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
    }

    bool started() const { return control_ > 0 && ports_.size() == std::max<size_t>(members_.size(), 1); }
    int port(size_t member) const { return member < ports_.size() ? ports_[member] : 0; }
    std::string url(size_t member) const {
        const bool tls = member < members_.size() && !members_[member].cert.empty();
        return std::string(tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(port(member)) + path_;
    }

    // The administration service's URL of an instance at a member.
    std::string adminUrl(size_t member, const std::string& instance, bool proxy = false) const {
        const bool tls = member < members_.size() && !members_[member].cert.empty();
        return std::string(tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(port(member)) + "/" + instance +
               "/services/VUruzAdmin" + (proxy ? "Proxy" : "");
    }
    // "127.0.0.1:<port>" of a member, as the client configuration names it.
    std::string location(size_t member) const { return "127.0.0.1:" + std::to_string(port(member)); }

    // The control channel.
    std::string get(const std::string& target) { return control("GET", target); }
    bool post(const std::string& target) { return control("POST", target) == "ok\n"; }

    int count(const std::string& operation, int member = -1) {
        std::string target = "/count?op=" + operation;
        if (member >= 0) target += "&member=" + std::to_string(member);
        return std::atoi(get(target).c_str());
    }
    std::vector<Request> requests(const std::string& operation = "") {
        std::vector<Request> out;
        std::istringstream in(get(operation.empty() ? "/log" : "/log?op=" + operation));
        std::string line;
        while (std::getline(in, line)) {
            std::vector<std::string> f = split(line, '\t');
            if (f.size() < 5) continue;
            Request r;
            r.member = std::atoi(f[0].c_str());
            r.operation = f[1];
            r.soapAction = f[2];
            r.parameters = split(f[3], ',');
            r.body = fromHex(f[4]);
            out.push_back(r);
        }
        return out;
    }
    // Injects for the next `count` calls of the operation, e.g.
    // inject("createSession", "result=0x38c58131").
    bool inject(const std::string& operation, const std::string& action, int count = 1) {
        return post("/inject?op=" + operation + "&count=" + std::to_string(count) + "&" + action);
    }
    bool stopMember(int member) { return post("/stop?member=" + std::to_string(member)); }
    bool startMember(int member) { return post("/start?member=" + std::to_string(member)); }
    bool restart() { return post("/restart"); }
    bool newKey(const std::string& set = "default") { return post("/newkey?set=" + set); }
    bool resetLog() { return post("/reset-log"); }
    // Session id -> "version\tdepth\tusers".
    std::map<std::string, std::string> sessions(const std::string& set = "default") {
        std::map<std::string, std::string> out;
        std::istringstream in(get("/sessions?set=" + set));
        std::string line;
        while (std::getline(in, line)) {
            const size_t tab = line.find('\t');
            if (tab != std::string::npos) out[line.substr(0, tab)] = line.substr(tab + 1);
        }
        return out;
    }
    // The session's items: "class\tinstance" -> value.
    std::map<std::string, std::string> session(const std::string& id, const std::string& set = "default") {
        std::map<std::string, std::string> out;
        std::istringstream in(get("/session?set=" + set + "&id=" + encode(id)));
        std::string line;
        while (std::getline(in, line)) {
            std::vector<std::string> f = split(line, '\t');
            if (f.size() >= 4) out[f[0] + "\t" + f[1]] = f[3];
        }
        return out;
    }
    int maxHeld(const std::string& replica) { return std::atoi(get("/maxheld?replica=" + replica).c_str()); }

    static std::string encode(const std::string& text) {
        std::string out;
        for (unsigned char c : text) {
            if (std::isalnum(c) || c == '-' || c == '_' || c == '.') {
                out += static_cast<char>(c);
            } else {
                char hex[4];
                std::snprintf(hex, sizeof hex, "%%%02X", c);
                out += hex;
            }
        }
        return out;
    }

private:
    static std::vector<std::string> split(const std::string& text, char separator) {
        std::vector<std::string> out;
        size_t at = 0;
        for (;;) {
            const size_t next = text.find(separator, at);
            out.push_back(text.substr(at, next == std::string::npos ? std::string::npos : next - at));
            if (next == std::string::npos) break;
            at = next + 1;
        }
        return out;
    }
    static std::string fromHex(const std::string& hex) {
        std::string out;
        for (size_t i = 0; i + 1 < hex.size(); i += 2)
            out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
        return out;
    }

    // One request on a connection of its own; the answer's body.
    std::string control(const std::string& method, const std::string& target) {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        if (fd < 0) return "";
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(control_));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        std::string response;
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
            const std::string request = method + " " + target +
                                        " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
            (void)!::write(fd, request.data(), request.size());
            char buffer[4096];
            ssize_t n;
            while ((n = ::read(fd, buffer, sizeof buffer)) > 0) response.append(buffer, static_cast<size_t>(n));
        }
        ::close(fd);
        const size_t body = response.find("\r\n\r\n");
        return body == std::string::npos ? "" : response.substr(body + 4);
    }

    std::vector<Member> members_;
    std::string path_;
    pid_t pid_ = -1;
    int input_ = -1;
    std::vector<int> ports_;
    int control_ = 0;
};

}  // namespace kvtest

#endif
