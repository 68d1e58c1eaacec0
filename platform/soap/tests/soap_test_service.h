// The stand-in SOAP service of the tests (soap_test_service.py) as a child
// process: its members' ports and URLs, commands that program what each
// member answers, and the requests it logged.
#ifndef KV_SOAP_TEST_SERVICE_H
#define KV_SOAP_TEST_SERVICE_H

#include <signal.h>
#include <strings.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace soaptest {

inline std::string sourcePath(const std::string& relative) {
    const char* source = std::getenv("KV_TEST_SOURCE_DIR");
    return std::string(source != nullptr ? source : ".") + "/" + relative;
}

inline std::string fromHex(const std::string& hex) {
    std::string out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return out;
}

struct LoggedRequest {
    int member = -1;
    int peerPort = 0;
    std::string method, path, headers, body, clientSubject;
    bool ping = false;

    // The value of one header ("" when absent); names in any case.
    std::string header(const std::string& name) const {
        size_t at = 0;
        while (at < headers.size()) {
            const size_t end = headers.find('\n', at);
            const std::string line = headers.substr(at, end == std::string::npos ? std::string::npos : end - at);
            const size_t colon = line.find(':');
            if (colon != std::string::npos && strncasecmp(line.c_str(), name.c_str(), name.size()) == 0 &&
                colon == name.size()) {
                std::string value = line.substr(colon + 1);
                while (!value.empty() && (value.front() == ' ')) value.erase(0, 1);
                while (!value.empty() && (value.back() == '\r' || value.back() == ' ')) value.pop_back();
                return value;
            }
            if (end == std::string::npos) break;
            at = end + 1;
        }
        return "";
    }
};

// One member: plain HTTP (no certificate), or HTTPS.
struct MemberSpec {
    std::string cert, key;
    std::string clientCa;  // requires a client certificate signed by it
    bool tls10Only = false;

    std::string argument() const {
        if (cert.empty()) return "";
        std::string a = "tls=1,cert=" + cert + ",key=" + key;
        if (!clientCa.empty()) a += ",clientca=" + clientCa;
        if (tls10Only) a += ",tls10=1";
        return a;
    }
};

class SoapTestService {
public:
    // That many plain HTTP members.
    explicit SoapTestService(size_t plainMembers = 1) : SoapTestService(std::vector<MemberSpec>(plainMembers)) {}
    explicit SoapTestService(const std::vector<MemberSpec>& members) : specs_(members) {
        char dir[] = "/tmp/kv_soap_service.XXXXXX";
        if (mkdtemp(dir) != nullptr) dir_ = dir;
        log_ = dir_ + "/requests.log";
        std::vector<std::string> args{"python3", sourcePath("platform/soap/tests/soap_test_service.py"), "--log", log_};
        for (const MemberSpec& m : members) args.push_back("--member=" + m.argument());
        int in[2], out[2];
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
        while (answers_ != nullptr && std::fgets(line, sizeof line, answers_) != nullptr) {
            int port = 0;
            if (std::sscanf(line, "port %d", &port) == 1) ports_.push_back(port);
            if (std::string(line).rfind("ready", 0) == 0) break;
        }
        if (ports_.size() != members.size()) std::fprintf(stderr, "the test SOAP service did not start\n");
    }
    ~SoapTestService() { stop(); }
    SoapTestService(const SoapTestService&) = delete;
    SoapTestService& operator=(const SoapTestService&) = delete;

    void stop() {
        if (commands_ != nullptr) {
            std::fclose(commands_);  // end of input stops the service
            commands_ = nullptr;
        }
        if (pid_ > 0) {
            // It stops by itself at the end of its input; a member that is
            // silent keeps a thread, which the kill ends.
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

    int port(size_t member) const { return member < ports_.size() ? ports_[member] : 0; }
    std::string url(size_t member, const std::string& path = "/soap/test") const {
        const bool tls = member < specs_.size() && !specs_[member].cert.empty();
        return std::string(tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(port(member)) + path;
    }
    const std::string& directory() const { return dir_; }
    bool started() const { return !specs_.empty() && ports_.size() == specs_.size(); }

    // One command line; true when the service took it.
    bool command(const std::string& line) {
        if (commands_ == nullptr || answers_ == nullptr) return false;
        std::fprintf(commands_, "%s\n", line.c_str());
        std::fflush(commands_);
        char answer[256] = {};
        if (std::fgets(answer, sizeof answer, answers_) == nullptr) return false;
        if (std::string(answer) != "ok\n") std::fprintf(stderr, "the test SOAP service refused '%s': %s", line.c_str(), answer);
        return std::string(answer) == "ok\n";
    }

    // Every logged request, or only the operations (no pings) of a member.
    std::vector<LoggedRequest> requests() const {
        std::vector<LoggedRequest> out;
        std::ifstream in(log_);
        std::string line;
        while (std::getline(in, line)) {
            std::vector<std::string> f;
            size_t at = 0;
            for (;;) {
                const size_t tab = line.find('\t', at);
                f.push_back(line.substr(at, tab == std::string::npos ? std::string::npos : tab - at));
                if (tab == std::string::npos) break;
                at = tab + 1;
            }
            if (f.size() < 8) continue;
            LoggedRequest r;
            r.member = std::atoi(f[0].c_str());
            r.peerPort = std::atoi(f[1].c_str());
            r.method = f[2];
            r.path = f[3];
            r.headers = fromHex(f[4]);
            r.body = fromHex(f[5]);
            r.clientSubject = f[6];
            r.ping = f[7] == "ping";
            out.push_back(r);
        }
        return out;
    }
    std::vector<LoggedRequest> operations(int member) const {
        std::vector<LoggedRequest> out;
        for (const LoggedRequest& r : requests())
            if (r.member == member && !r.ping) out.push_back(r);
        return out;
    }
    int pings(int member) const {
        int n = 0;
        for (const LoggedRequest& r : requests())
            if (r.member == member && r.ping) ++n;
        return n;
    }

private:
    std::vector<MemberSpec> specs_;
    std::string dir_;
    std::string log_;
    pid_t pid_ = -1;
    FILE* commands_ = nullptr;
    FILE* answers_ = nullptr;
    std::vector<int> ports_;
};

}  // namespace soaptest

#endif
