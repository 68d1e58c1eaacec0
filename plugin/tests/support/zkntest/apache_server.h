/* An Apache httpd 2.4 of a test's own: ServerRoot, configuration,
 * DocumentRoot, runtime directory, pid and log files in a private
 * directory, listening on loopback ports chosen at run time, modules from
 * Debian's module directory, and the glue module from the build tree. It
 * runs in the foreground as the test's child ("apache2 -d ROOT -f CONF
 * -DFOREGROUND") with the environment the test gives (the installation
 * root, so the plug-in finds its kvsarnik.conf). Run by root, its children
 * run as the unprivileged test account (test_account()).
 *
 * Build flags (from the target kvzkn_apache_test_support):
 *   ZKN_APACHE_BINARY, ZKN_APACHE_MODULES_DIR, ZKN_APACHE_GLUE_MODULE,
 *   ZKN_APACHE_VQN_MODULE. */
#ifndef ZKNTEST_APACHE_SERVER_H
#define ZKNTEST_APACHE_SERVER_H

#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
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
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "kvtest/free_port.h"
#include "kvtest/machine_changes.h"

namespace zkntest {

inline std::string read_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void write_text(const std::string& path, const std::string& text, mode_t mode = 0644) {
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << text;
    }
    chmod(path.c_str(), mode);
}

/* The account Apache's children (and a daemon under test) run as when the
 * tests run as root. Made once for the machine, under one lock, so that
 * parallel tests never run useradd side by side. */
struct TestAccount {
    bool root = false;  // false: everything runs as the current user
    std::string name;
    uid_t uid = 0;
    gid_t gid = 0;
    std::string error;
};

inline const TestAccount& test_account() {
    static const TestAccount account = [] {
        TestAccount a;
        a.uid = geteuid();
        a.gid = getegid();
        if (geteuid() != 0) return a;
        a.root = true;
        a.name = "kvsarniktest";
        const int lock = open("/tmp/kv-test-system-users.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (lock < 0 || flock(lock, LOCK_EX) != 0) {
            a.error = std::string("cannot lock the account creation: ") + std::strerror(errno);
            if (lock >= 0) close(lock);
            return a;
        }
        kvtest::holdMachineChanges();
        if (getpwnam(a.name.c_str()) == nullptr) {
            const std::string add = "useradd --system --user-group --no-create-home --shell /usr/sbin/nologin " + a.name;
            if (std::system((add + " >/dev/null 2>&1").c_str()) != 0) a.error = "'" + add + "' failed";
            else kvtest::recordMachineChange("user " + a.name);
        }
        const passwd* pw = getpwnam(a.name.c_str());
        const group* gr = getgrnam(a.name.c_str());
        if (pw != nullptr && gr != nullptr) {
            a.uid = pw->pw_uid;
            a.gid = gr->gr_gid;
        } else if (a.error.empty()) {
            a.error = "the account " + a.name + " is missing";
        }
        flock(lock, LOCK_UN);
        close(lock);
        return a;
    }();
    return account;
}

/* A private directory every test process (and the test account) can
 * enter; removed with the object unless KV_TEST_KEEP is set. */
class ScratchDir {
public:
    explicit ScratchDir(const char* prefix = "zknapache") {
        std::string pattern = std::string("/tmp/") + prefix + "XXXXXX";
        std::vector<char> buffer(pattern.begin(), pattern.end());
        buffer.push_back(0);
        path_ = mkdtemp(buffer.data()) != nullptr ? buffer.data() : "";
        chmod(path_.c_str(), 0755);
    }
    ~ScratchDir() {
        std::error_code ignored;
        if (!path_.empty() && std::getenv("KV_TEST_KEEP") == nullptr) std::filesystem::remove_all(path_, ignored);
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

/* Waits (bounded, generously: a loaded machine is slow, never wrong) until
 * the condition holds. */
inline bool eventually(const std::function<bool()>& condition, int seconds = 60) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    do {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } while (std::chrono::steady_clock::now() < end);
    return condition();
}

/* Waits (bounded) until the file holds the text, as a log written after
 * the response does. */
inline bool eventually_contains(const std::string& path, const std::string& text, int seconds = 60) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    do {
        if (read_text(path).find(text) != std::string::npos) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } while (std::chrono::steady_clock::now() < end);
    return false;
}

/* address: an IPv4 address, or an IPv6 one as a Listen line gives it
 * ("[::1]"). */
inline bool port_accepts(int port, const std::string& address = "127.0.0.1") {
    if (address.size() > 2 && address.front() == '[' && address.back() == ']') {
        const int fd = socket(AF_INET6, SOCK_STREAM, 0);
        sockaddr_in6 a{};
        a.sin6_family = AF_INET6;
        a.sin6_port = htons(static_cast<uint16_t>(port));
        inet_pton(AF_INET6, address.substr(1, address.size() - 2).c_str(), &a.sin6_addr);
        const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        close(fd);
        return ok;
    }
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, address.c_str(), &a.sin_addr);
    const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    close(fd);
    return ok;
}

class ApacheServer {
public:
    /* root: an existing directory of the test; the server's tree goes
     * below root/apache. */
    explicit ApacheServer(const std::string& root) : root_(root + "/apache") {
        for (const char* dir : {"", "/conf", "/htdocs", "/logs", "/run", "/cgi-bin"})
            std::filesystem::create_directories(root_ + dir);
        for (const char* dir : {"", "/conf", "/htdocs", "/cgi-bin", "/run"}) chmod((root_ + dir).c_str(), 0755);
        // The children write their logs through the parent's descriptors;
        // the runtime directory holds the CGI daemon's socket and mutexes.
        chmod((root_ + "/run").c_str(), 0777);
        modules_ = {"mpm_event", "authz_core", "mime", "dir", "alias", "cgid", "setenvif", "env", "headers"};
    }
    ~ApacheServer() { stop(); }
    ApacheServer(const ApacheServer&) = delete;
    ApacheServer& operator=(const ApacheServer&) = delete;

    const std::string& root() const { return root_; }
    std::string docRoot() const { return root_ + "/htdocs"; }
    std::string cgiDir() const { return root_ + "/cgi-bin"; }
    std::string errorLog() const { return root_ + "/logs/error.log"; }
    std::string accessLog() const { return root_ + "/logs/access.log"; }
    std::string pidFile() const { return root_ + "/run/httpd.pid"; }
    std::string confFile() const { return root_ + "/conf/httpd.conf"; }

    /* A loopback port of its own for a Listen line (plain or "https"). */
    int addListen(bool https = false) {
        const int port = kvtest::free_port();
        listens_.push_back({"127.0.0.1", port, https});
        return port;
    }
    /* A fixed address and port (a default port on a loopback address of
     * the test's own, say). */
    void addListenOn(const std::string& address, int port, bool https = false) {
        listens_.push_back({address, port, https});
    }
    void addModule(const std::string& name) { modules_.push_back(name); }
    /* Apache's own default (TRACE answered) instead of "TraceEnable off",
     * for a test of a configuration that must refuse it by itself. */
    void keepApacheTraceDefault() { traceEnabled_ = true; }
    /* Which glue module to load (the mod_ssl build by default); empty:
     * none. */
    void setGlueModule(const std::string& path) { glue_ = path; }
    /* Directives after the standard ones, before the virtual hosts. */
    void addDirectives(const std::string& text) { directives_ += text + "\n"; }
    void addVirtualHost(const std::string& text) { vhosts_ += text + "\n"; }
    void setEnvironment(const std::map<std::string, std::string>& env) { env_ = env; }
    void addDocument(const std::string& relative, const std::string& text) {
        const std::string path = docRoot() + "/" + relative;
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        write_text(path, text);
    }
    void addCGI(const std::string& name, const std::string& script) { write_text(cgiDir() + "/" + name, script, 0755); }

    std::string config() const {
        const std::string mods = ZKN_APACHE_MODULES_DIR;
        std::ostringstream c;
        c << "ServerRoot \"" << root_ << "\"\n"
          << "DefaultRuntimeDir \"" << root_ << "/run\"\n"
          << "PidFile \"" << pidFile() << "\"\n"
          << "ErrorLog \"" << errorLog() << "\"\n"
          << "LogLevel info\n"
          << "ServerName 127.0.0.1\n"
          << "ServerAdmin root@localhost\n";
        // As the shipped fragment has it: TRACE would be answered before
        // the module's access check, the request echoed back.
        if (!traceEnabled_) c << "TraceEnable off\n";
        for (const std::string& m : modules_) c << "LoadModule " << m << "_module \"" << mods << "/mod_" << m << ".so\"\n";
        if (!glue_.empty()) c << "LoadModule kvsarnik_module \"" << glue_ << "\"\n";
        const TestAccount& account = test_account();
        if (account.root && account.error.empty()) c << "User " << account.name << "\nGroup " << account.name << "\n";
        c << "ScriptSock \"" << root_ << "/run/cgid.sock\"\n"
          << "StartServers 1\nServerLimit 2\nThreadsPerChild 25\nMaxRequestWorkers 50\n"
          << "MinSpareThreads 5\nMaxSpareThreads 50\n"
          << "LogFormat \"%h %l %u %t \\\"%r\\\" %>s %b\" common\n"
          << "CustomLog \"" << accessLog() << "\" common\n"
          << "TypesConfig /etc/mime.types\n"
          << "DocumentRoot \"" << docRoot() << "\"\n"
          << "<Directory />\n  AllowOverride None\n  Require all denied\n</Directory>\n"
          << "<Directory \"" << docRoot() << "\">\n  Require all granted\n</Directory>\n"
          << "ScriptAlias /cgi-bin/ \"" << cgiDir() << "/\"\n"
          << "<Directory \"" << cgiDir() << "\">\n  Options +ExecCGI\n  Require all granted\n</Directory>\n"
          << "DirectoryIndex index.html\n";
        for (const auto& l : listens_) c << "Listen " << l.address << ":" << l.port << (l.https ? " https" : "") << "\n";
        c << directives_ << vhosts_;
        return c.str();
    }

    /* Writes the configuration, starts the server and waits until every
     * port answers; false with the error log's end when it does not. */
    bool start(std::string* why = nullptr) {
        write_text(confFile(), config());
        unlink(pidFile().c_str());
        const std::string out = root_ + "/logs/stderr.log";
        pid_ = fork();
        if (pid_ == 0) {
            for (const auto& [k, v] : env_) setenv(k.c_str(), v.c_str(), 1);
            const int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (fd >= 0) {
                dup2(fd, 1);
                dup2(fd, 2);
            }
            const std::string binary = ZKN_APACHE_BINARY;
            execl(binary.c_str(), binary.c_str(), "-d", root_.c_str(), "-f", confFile().c_str(), "-DFOREGROUND",
                  static_cast<char*>(nullptr));
            _exit(127);
        }
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < end) {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                if (why != nullptr) *why = "apache2 ended: " + read_text(out) + read_text(errorLog());
                return false;
            }
            bool all = !listens_.empty();
            for (const auto& l : listens_) all = all && port_accepts(l.port, l.address);
            if (all && access(pidFile().c_str(), F_OK) == 0) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        if (why != nullptr) *why = "apache2 did not answer: " + read_text(errorLog());
        stop();
        return false;
    }

    /* Runs the configuration test only ("-t"): its exit status and output. */
    int configTest(std::string* output) {
        write_text(confFile(), config());
        std::string cmd;
        for (const auto& [k, v] : env_) cmd += k + "='" + v + "' ";
        cmd += std::string(ZKN_APACHE_BINARY) + " -d '" + root_ + "' -f '" + confFile() + "' -t 2>&1";
        FILE* p = popen(cmd.c_str(), "r");
        std::string text;
        char buffer[512];
        while (p != nullptr && fgets(buffer, sizeof buffer, p) != nullptr) text += buffer;
        const int status = p != nullptr ? pclose(p) : -1;
        if (output != nullptr) *output = text;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    /* Graceful stop; killed when it does not end within a bound. */
    void stop() {
        if (pid_ <= 0) return;
        kill(pid_, SIGTERM);
        int status = 0;
        for (int i = 0; i < 1500; ++i) {
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        kill(pid_, SIGKILL);
        waitpid(pid_, &status, 0);
        pid_ = -1;
    }

    pid_t pid() const { return pid_; }

private:
    struct ListenPort {
        std::string address;
        int port;
        bool https;
    };
    std::string root_;
    std::vector<std::string> modules_;
    std::vector<ListenPort> listens_;
    std::string glue_ = ZKN_APACHE_GLUE_MODULE;
    bool traceEnabled_ = false;
    std::string directives_;
    std::string vhosts_;
    std::map<std::string, std::string> env_;
    pid_t pid_ = -1;
};

/* What curl got: the status, the headers (lower-case names) and the body. */
struct HttpResult {
    int status = 0;
    std::multimap<std::string, std::string> headers;
    std::string body;
    std::string error;
    std::string header(const std::string& name) const {
        auto it = headers.find(name);
        return it != headers.end() ? it->second : "";
    }
};

/* Runs curl with the arguments (a URL among them) and reads back what it
 * got; bounded in time. */
inline HttpResult curl(const std::vector<std::string>& args, const std::string& scratch) {
    static int counter = 0;
    const std::string base = scratch + "/curl." + std::to_string(getpid()) + "." + std::to_string(++counter);
    std::vector<std::string> argv = {"/usr/bin/curl", "-s", "-S", "--max-time", "60", "-o", base + ".body",
                                     "-D", base + ".head"};
    argv.insert(argv.end(), args.begin(), args.end());
    const pid_t pid = fork();
    if (pid == 0) {
        const int err = open((base + ".err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (err >= 0) dup2(err, 2);
        std::vector<char*> v;
        for (auto& a : argv) v.push_back(const_cast<char*>(a.c_str()));
        v.push_back(nullptr);
        execv(v[0], v.data());
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    HttpResult r;
    r.body = read_text(base + ".body");
    r.error = read_text(base + ".err");
    std::istringstream head(read_text(base + ".head"));
    std::string line;
    while (std::getline(head, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.rfind("HTTP/", 0) == 0) {
            r.headers.clear();
            const size_t space = line.find(' ');
            r.status = space != std::string::npos ? std::atoi(line.c_str() + space + 1) : 0;
            continue;
        }
        const size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        std::string name = line.substr(0, colon);
        for (char& ch : name) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        size_t start = colon + 1;
        while (start < line.size() && line[start] == ' ') ++start;
        r.headers.emplace(name, line.substr(start));
    }
    for (const char* suffix : {".body", ".head", ".err"}) unlink((base + suffix).c_str());
    return r;
}

}  // namespace zkntest

#endif
