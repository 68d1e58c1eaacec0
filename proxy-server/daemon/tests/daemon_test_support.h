// Support for the daemon's integration tests: a private installation root
// holding one instance (configuration made from the shipped one, policy
// store, generated secrets, message routing to standard error) and the real
// vortaned binary started in it on a loopback port chosen at run time.
#ifndef KX_DAEMON_TESTS_DAEMON_TEST_SUPPORT_H
#define KX_DAEMON_TESTS_DAEMON_TEST_SUPPORT_H

#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/file.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "kvtest/free_port.h"
#include "kvtest/system_user.h"

namespace daemon_test {

inline std::string env(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

inline std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void write_file(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

inline int free_port() { return kvtest::free_port(); }

// True while the process exists and is not a zombie.
inline bool alive(pid_t pid) {
    if (pid <= 0 || kill(pid, 0) != 0) return false;
    const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    const size_t close = stat.rfind(')');
    return close == std::string::npos || close + 2 >= stat.size() || stat[close + 2] != 'Z';
}

// Waits (bounded generously, so a broken daemon fails the test instead of
// hanging it) until the condition holds.
template <typename Condition>
bool eventually(Condition condition, int seconds = 60) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < end) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return condition();
}

using kvtest::ensure_system_user;

struct RunResult {
    int status = -1;  // exit status, or 128 + signal
    std::string out;
    std::string err;
};

// In a child about to run one of the programs: the variables this test
// process's own start-up exported (its instance directory, its routing
// file, its audit sinks) are its own, not the program's, which finds its
// own; a test that wants one gives it in the environment it passes.
inline void forget_test_process_exports() {
    for (const char* name : {"KVWEBDIR", "KV_SVC_ROUTING_FILE", "KV_AUDIT_DIR", "KV_AUDIT_CONF"}) unsetenv(name);
}

// Runs a program to its end with extra environment; output to files.
inline RunResult run_program(const std::vector<std::string>& args,
                             const std::map<std::string, std::string>& extraEnv,
                             const std::string& scratch) {
    const std::string outPath = scratch + "/run.out";
    const std::string errPath = scratch + "/run.err";
    const pid_t pid = fork();
    if (pid == 0) {
        forget_test_process_exports();
        for (const auto& [name, value] : extraEnv) setenv(name.c_str(), value.c_str(), 1);
        const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(out, 1);
        dup2(err, 2);
        std::vector<char*> argv;
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(126);
    }
    RunResult result;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    result.out = read_file(outPath);
    result.err = read_file(errPath);
    return result;
}

// One private installation root with the instance "default" of the shipped
// configuration below <root>/opt/kvweb.
class Instance {
public:
    Instance() {
        char pattern[] = "/tmp/daemon_test_XXXXXX";
        root_ = mkdtemp(pattern);
        chmod(root_.c_str(), 0755);  // a daemon running as another user reaches its tree
        home_ = root_ + "/opt/kvweb";
        for (const char* dir : {"/etc", "/docs", "/log", "/run", "/bin", "/jct", "/lib"}) {
            std::filesystem::create_directories(home_ + dir);
        }
        chmod((home_ + "/run").c_str(), 0777);
        port_ = free_port();
        write_file(home_ + "/docs/index.html", "<html>hello</html>\n");
        // The shipped page trees (error pages, management pages).
        const std::string pages = env("KV_TEST_SOURCE_DIR") + "/proxy-server/templates/pages";
        std::error_code copyError;
        std::filesystem::copy(pages + "/errors", home_ + "/errors", std::filesystem::copy_options::recursive,
                              copyError);
        std::filesystem::copy(pages + "/html", home_ + "/lib/html", std::filesystem::copy_options::recursive,
                              copyError);
        // The administration-service trampoline, where the installation keeps it.
        std::filesystem::create_symlink(env("KV_TEST_BINARY_DIR") + "/lib/libkxadmin.so", home_ + "/lib/libkxadmin.so",
                                        copyError);
        // Every message at warning and above on standard error (the server
        // log in the background, the test's capture in the foreground).
        write_file(home_ + "/etc/routing", "FATAL:STDERR:\nERROR:STDERR:\nWARNING:STDERR:\nNOTICE:STDERR:\n");
        set("server", "server-root", home_);
        set("server", "unix-pid-file", pidFile());
        set("server", "http-port", std::to_string(port_));
        // HTTPS needs a key database; the tests that serve it make one.
        set("server", "https", "no");
        set("server", "network-interface", "127.0.0.1");
        set("server", "worker-threads", "4");
        // With so small a pool the shipped share of one junction would turn
        // a few parallel requests into "503": one junction may use it all.
        set("junction", "worker-thread-hard-limit", "100");
        set("junction", "worker-thread-soft-limit", "100");
        set("server", "unix-user", "root");
        set("server", "unix-group", "root");
        set("logging", "server-log", home_ + "/log/msg__vortaned.log");
        set("aznapi-configuration", "db-file", home_ + "/etc/policy");
    }

    ~Instance() {
        for (pid_t pid : started_) {
            if (alive(pid)) kill(pid, SIGKILL);
        }
        std::error_code ignored;
        // KV_TEST_KEEP leaves the instance (logs, core files) for a look.
        if (!std::getenv("KV_TEST_KEEP")) std::filesystem::remove_all(root_, ignored);
    }

    Instance(const Instance&) = delete;
    Instance& operator=(const Instance&) = delete;

    // Value of one entry in the written configuration.
    void set(const std::string& stanza, const std::string& key, const std::string& value) {
        overrides_[stanza + "\n" + key] = value;
    }
    // Replaces a whole stanza's entries (in order).
    void setStanza(const std::string& stanza, const std::vector<std::string>& lines) {
        stanzas_[stanza] = lines;
    }

    const std::string& root() const { return root_; }
    const std::string& home() const { return home_; }
    int port() const { return port_; }
    std::string pidFile() const { return home_ + "/run/vortaned.pid"; }
    std::string configFile() const { return home_ + "/etc/vortaned-default.conf"; }
    std::string serverLog() const { return home_ + "/log/msg__vortaned.log"; }

    static std::string binary(const std::string& relative) {
        return env("KV_TEST_BINARY_DIR") + "/" + relative;
    }

    // Writes the configuration, the policy store and the secrets.
    void prepare() {
        // The shipped configuration as the build leaves it (MIME table seeded).
        std::ifstream in(env("KV_TEST_BINARY_DIR") + "/etc/vortaned-default.conf");
        std::ostringstream out;
        std::string line;
        std::string stanza;
        std::map<std::string, bool> written;
        // Stanzas the file has as headers (a commented example is none).
        std::set<std::string> present;
        auto flush_stanza = [&]() {
            // Entries asked for but absent from the shipped stanza.
            for (const auto& [id, value] : overrides_) {
                const size_t cut = id.find('\n');
                if (id.substr(0, cut) == stanza && !written[id]) {
                    out << id.substr(cut + 1) << " = " << value << "\n";
                    written[id] = true;
                }
            }
        };
        while (std::getline(in, line)) {
            if (!line.empty() && line[0] == '[') {
                flush_stanza();
                stanza = line.substr(1, line.find(']') - 1);
                present.insert(stanza);
                out << line << "\n";
                if (stanzas_.count(stanza) != 0) {
                    for (const std::string& entry : stanzas_[stanza]) out << entry << "\n";
                }
                continue;
            }
            if (stanzas_.count(stanza) != 0) continue;
            const size_t equals = line.find('=');
            if (equals != std::string::npos && line[0] != '#') {
                std::string key = line.substr(0, equals);
                while (!key.empty() && key.back() == ' ') key.pop_back();
                const std::string id = stanza + "\n" + key;
                auto found = overrides_.find(id);
                if (found != overrides_.end()) {
                    if (!written[id]) out << key << " = " << found->second << "\n";
                    written[id] = true;
                    continue;
                }
            }
            out << line << "\n";
        }
        flush_stanza();
        for (const auto& [name, lines] : stanzas_) {
            if (present.count(name) != 0) continue;
            out << "\n[" << name << "]\n";
            for (const std::string& entry : lines) out << entry << "\n";
        }
        write_file(configFile(), out.str());
        // The start-up snapshot of the configuration compares with the template.
        write_file(home_ + "/etc/vortaned.conf.template",
                   read_file(env("KV_TEST_SOURCE_DIR") + "/etc/vortaned.conf.template"));

        const std::string pw = home_ + "/etc/admin.pw";
        write_file(pw, "Adm1n-" + std::to_string(getpid()) + "-" + std::to_string(port_) + "\n");
        chmod(pw.c_str(), 0600);
        RunResult made = policy({"create", "--admin", "yt_admin", "--password-file", pw});
        if (made.status != 0) std::fprintf(stderr, "policyctl: %s\n", made.err.c_str());
        for (const auto& entry : {std::pair<std::string, std::string>{"junction", "basicauth-dummy-passwd"},
                                  {"aznapi-configuration", "kv-user-pwd"}}) {
            const std::string valueFile = home_ + "/etc/secret.in";
            write_file(valueFile, "s3cret-" + entry.second + "\n");
            const pid_t pid = fork();
            if (pid == 0) {
                const int fd = open(valueFile.c_str(), O_RDONLY);
                dup2(fd, 0);
                const std::string tool = binary("proxy-server/vortaned-secret");
                execl(tool.c_str(), tool.c_str(), configFile().c_str(), entry.first.c_str(),
                      entry.second.c_str(), static_cast<char*>(nullptr));
                _exit(126);
            }
            int status = 0;
            waitpid(pid, &status, 0);
            unlink(valueFile.c_str());
        }
    }

    std::map<std::string, std::string> environment() const {
        const std::string nls = env("KV_TEST_NLS_DIR");
        return {{"KV_INSTALL_ROOT", root_}, {"NLSPATH", nls + "/%L/%N:" + nls + "/C/%N"}};
    }

    // Runs vortaned to its end (the launcher, for a background start).
    RunResult run(const std::vector<std::string>& args,
                  std::map<std::string, std::string> extraEnv = {}) {
        std::vector<std::string> argv{binary("proxy-server/vortaned")};
        argv.insert(argv.end(), args.begin(), args.end());
        auto all = environment();
        for (const auto& [k, v] : extraEnv) all[k] = v;
        return run_program(argv, all, home_);
    }

    // Starts "vortaned -foreground" as a child; output goes to files.
    pid_t startForeground(std::map<std::string, std::string> extraEnv = {},
                          std::vector<std::string> extraArgs = {}) {
        auto all = environment();
        for (const auto& [k, v] : extraEnv) all[k] = v;
        const std::string outPath = home_ + "/fg.out";
        const std::string errPath = home_ + "/fg.err";
        const pid_t pid = fork();
        if (pid == 0) {
            forget_test_process_exports();
            for (const auto& [name, value] : all) setenv(name.c_str(), value.c_str(), 1);
            // Start without cores, so that a raised limit is the daemon's doing.
            rlimit core{};
            getrlimit(RLIMIT_CORE, &core);
            core.rlim_cur = 0;
            setrlimit(RLIMIT_CORE, &core);
            const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(out, 1);
            dup2(err, 2);
            const std::string program = binary("proxy-server/vortaned");
            std::vector<char*> argv{const_cast<char*>(program.c_str()), const_cast<char*>("-foreground")};
            for (std::string& a : extraArgs) argv.push_back(a.data());
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            _exit(126);
        }
        started_.push_back(pid);
        return pid;
    }
    std::string foregroundErr() const { return read_file(home_ + "/fg.err"); }

    // Exit status of a foreground child (128 + signal when killed).
    static int wait_child(pid_t pid) {
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

    // The daemon's pid from its PID file (0 when none).
    pid_t pidFromFile() const {
        return static_cast<pid_t>(std::strtol(read_file(pidFile()).c_str(), nullptr, 10));
    }

    // The daemon is ready when its PID file names it and the port answers.
    // A daemon that has already exited never will: stop waiting at once.
    bool waitReady(pid_t pid) const {
        bool exited = false;
        const bool ready = eventually([&] {
            if (!alive(pid)) return exited = true;
            return pidFromFile() == pid && accepts();
        });
        return ready && !exited;
    }

    // Whether the HTTP port takes connections, on the IPv6 loopback address
    // when the server listens there and on 127.0.0.1 otherwise.
    bool accepts() const {
        const auto configured = overrides_.find("server\nnetwork-interface");
        const bool six = configured != overrides_.end() && configured->second == "::1";
        const int fd = socket(six ? AF_INET6 : AF_INET, SOCK_STREAM, 0);
        sockaddr_storage address{};
        socklen_t length = 0;
        if (six) {
            auto& a = reinterpret_cast<sockaddr_in6&>(address);
            a.sin6_family = AF_INET6;
            a.sin6_port = htons(static_cast<uint16_t>(port_));
            a.sin6_addr = in6addr_loopback;
            length = sizeof a;
        } else {
            auto& a = reinterpret_cast<sockaddr_in&>(address);
            a.sin_family = AF_INET;
            a.sin_port = htons(static_cast<uint16_t>(port_));
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            length = sizeof a;
        }
        const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&address), length) == 0;
        close(fd);
        return ok;
    }

    void track(pid_t pid) { started_.push_back(pid); }

    // policyctl <args...> on this instance's policy store.
    RunResult policy(const std::vector<std::string>& args) const {
        std::vector<std::string> argv{binary("platform/azn/policyctl/policyctl"), "--store",
                                      home_ + "/etc/policy"};
        argv.insert(argv.end(), args.begin(), args.end());
        return run_program(argv, {}, home_);
    }

private:
    std::string root_;
    std::string home_;
    int port_ = 0;
    std::map<std::string, std::string> overrides_;
    std::map<std::string, std::vector<std::string>> stanzas_;
    std::vector<pid_t> started_;
};

// The status line and headers curl reports for one GET.
inline RunResult curl_get(const Instance& instance, const std::string& path) {
    return run_program({"/usr/bin/curl", "-s", "-S", "-i", "--max-time", "30",
                        "http://127.0.0.1:" + std::to_string(instance.port()) + path},
                       {}, instance.home());
}

}  // namespace daemon_test

#endif
