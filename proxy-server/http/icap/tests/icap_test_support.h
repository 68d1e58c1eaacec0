// ICAP servers for the tests, as processes of their own on loopback ports:
// a real c-icap (its echo service and the tests' service "kvtest", built
// from cicap/srv_kvtest.c) and the python3 peer icap_peer.py for the replies
// c-icap never sends. Both are started by the object and stopped by their
// process id.
#ifndef KX_HTTP_ICAP_TESTS_ICAP_TEST_SUPPORT_H
#define KX_HTTP_ICAP_TESTS_ICAP_TEST_SUPPORT_H

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "http/icap/ICAPServerTable.h"
#include "kvtest/free_port.h"

namespace icap_test {

// Runs ICAP servers as child processes and builds the tables that point at them. The two server
// classes work alike: each makes a subdirectory of the test's directory, starts its program
// through a Child, polls until it can be used or has exited, and then offers URLs and the log
// files it writes. A test must check ready() first, since a constructor that fails only leaves it
// false. Resources become configuration text and then a loaded table, which can be put in place as
// the process's table for a scope. Destroying a server object stops its process.
inline std::string env(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

// A file that is not there gives an empty string, so logs can be read before the server has
// written them.
inline std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// A newline at the end adds no empty entry: "a\nb\n" gives two lines, and so does "a\nb".
inline std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) out.push_back(line);
    return out;
}

// Asks every 20 ms and stops at the first true, so a condition with a side effect, such as reaping
// a child, is not run again once it has succeeded.
template <typename Condition>
bool eventually(Condition condition, int seconds = 30) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < end) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // One last look after the deadline, for a condition that came true during the final sleep.
    return condition();
}

// Makes a real connection and closes it without sending a byte. A socket that could not be created
// makes connect fail too, so the result is then false.
inline bool accepts(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    close(fd);
    return ok;
}

inline std::string python3() {
    for (const char* path : {"/usr/bin/python3", "/usr/local/bin/python3"}) {
        if (access(path, X_OK) == 0) return path;
    }
    return "";
}

inline std::string cicapBinary() {
    for (const char* path : {"/usr/bin/c-icap", "/usr/sbin/c-icap"}) {
        if (access(path, X_OK) == 0) return path;
    }
    return "";
}

// A fixed directory of the x86-64 multiarch layout; where the modules lie elsewhere,
// CIcap::missing() reports srv_echo.so as missing.
inline std::string cicapModulesDir() { return "/usr/lib/x86_64-linux-gnu/c_icap"; }

// The path comes from the build. Without the definition it is empty, and CIcap::missing() then
// says that the service is not built.
inline std::string kvtestService() {
#ifdef KV_TEST_CICAP_SERVICE
    return KV_TEST_CICAP_SERVICE;
#else
    return "";
#endif
}

// A child process whose output goes to files; killed and reaped by pid.
class Child {
public:
    Child() = default;
    ~Child() { stop(); }
    // Two copies would hold the same pid, and both would signal and reap it.
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    // True means only that the fork worked. A program that cannot be executed shows up later, as a
    // child that has exited with 126. The pid is overwritten, so a child still running must be
    // stopped before the next start.
    bool start(const std::vector<std::string>& args, const std::string& out, const std::string& err) {
        pid_ = fork();
        if (pid_ == 0) {
            // Opened for appending, so the output of repeated starts collects in the same files.
            const int o = open(out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
            const int e = open(err.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
            dup2(o, 1);
            dup2(e, 2);
            std::vector<char*> argv;
            for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            // Ends the forked copy without running the test process's exit handlers or flushing
            // its buffered output a second time.
            _exit(126);
        }
        return pid_ > 0;
    }
    // Reaps the child when it has ended and forgets the pid, so that a later stop() cannot signal
    // an unrelated process that was given the same number. A child never started counts as exited.
    bool exited() {
        if (pid_ <= 0) return true;
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = 0;
            return true;
        }
        return false;
    }
    // Asks with SIGTERM, waits up to 5 seconds, and only then uses SIGKILL, so destroying a server
    // object can take that long.
    void stop() {
        if (pid_ <= 0) return;
        kill(pid_, SIGTERM);
        // c-icap stops its own children; a peer that lingers is killed.
        const bool gone = eventually(
            [&] {
                int status = 0;
                return waitpid(pid_, &status, WNOHANG) == pid_;
            },
            5);
        if (!gone) {
            kill(pid_, SIGKILL);
            int status = 0;
            // This wait blocks, as SIGKILL cannot be ignored; it is repeated only when a signal
            // interrupts it.
            while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
            }
        }
        pid_ = 0;
    }
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = 0;
};

// The python3 ICAP peer; services are named by the URL's first path
// segment (see icap_peer.py).
class IcapPeer {
public:
    explicit IcapPeer(const std::string& directory) : dir_(directory + "/icap-peer") {
        std::filesystem::create_directories(dir_);
        const std::string script = env("KV_TEST_SOURCE_DIR") + "/proxy-server/http/icap/tests/icap_peer.py";
        const std::string portFile = dir_ + "/port";
        // Leaves ready_ false and the child unstarted, so that tests can skip on a machine without
        // python3.
        if (python3().empty() || access(script.c_str(), R_OK) != 0) return;
        child_.start({python3(), script, "--port-file", portFile, "--record-dir", dir_}, dir_ + "/out",
                     dir_ + "/err");
        // The peer chooses its own port and makes it known through this file. The check for an
        // exit ends the wait early when the script fails, instead of after the full 30 seconds.
        ready_ = eventually([&] { return child_.exited() || access(portFile.c_str(), F_OK) == 0; });
        if (ready_ && !child_.exited()) port_ = std::atoi(readFile(portFile).c_str());
        // The port has the last word: it stays 0 if the peer exited, no file came in time, or the
        // file holds no number.
        ready_ = port_ > 0;
    }
    bool ready() const { return ready_; }
    int port() const { return port_; }
    std::string url(const std::string& service) const {
        return "icap://127.0.0.1:" + std::to_string(port_) + "/" + service;
    }
    // "<n> <service>" per connection whose request was read, in order.
    std::vector<std::string> connections() const { return lines(readFile(dir_ + "/connections.log")); }
    // The bytes connection n received.
    std::string received(int n) const { return readFile(dir_ + "/conn-" + std::to_string(n) + ".bin"); }
    std::string errors() const { return readFile(dir_ + "/err"); }

private:
    std::string dir_;
    Child child_;
    bool ready_ = false;
    int port_ = 0;
};

// A c-icap server with the echo service "echo" and the tests' "kvtest".
class CIcap {
public:
    // Empty when c-icap and its services are there.
    static std::string missing() {
        if (cicapBinary().empty()) return "c-icap is not installed";
        if (access((cicapModulesDir() + "/srv_echo.so").c_str(), R_OK) != 0) return "srv_echo.so is missing";
        if (kvtestService().empty() || access(kvtestService().c_str(), R_OK) != 0) return "srv_kvtest.so is not built";
        return "";
    }

    explicit CIcap(const std::string& directory, int servers = 1) : dir_(directory + "/c-icap") {
        std::filesystem::create_directories(dir_);
        if (!missing().empty()) return;
        // The free port is only picked here and bound later by c-icap, so another process may take
        // it in between; each of up to five attempts picks a new one.
        for (int attempt = 0; attempt < 5 && !ready_; ++attempt) {
            port_ = kvtest::free_port();
            std::ofstream conf(dir_ + "/c-icap.conf", std::ios::trunc);
            // StartServers and MaxServers get the same number, which keeps the count of server
            // processes fixed at what the test asked for.
            conf << "PidFile " << dir_ << "/c-icap.pid\n"
                 << "CommandsSocket " << dir_ << "/c-icap.ctl\n"
                 << "Timeout 30\nStartServers " << servers << "\nMaxServers " << servers
                 << "\nMinSpareThreads 4\nMaxSpareThreads 32\nThreadsPerChild 32\nMaxRequestsPerChild 0\n"
                 << "Port 127.0.0.1:" << port_ << "\n"
                 << "TmpDir " << dir_ << "\nMaxMemObject 1048576\nDebugLevel 1\n"
                 << "ModulesDir " << cicapModulesDir() << "\nServicesDir " << cicapModulesDir() << "\n"
                 << "TemplateDir /usr/share/c_icap/templates/\n"
                 << "ServerLog " << dir_ << "/server.log\nAccessLog " << dir_ << "/access.log\n"
                 << "Service echo srv_echo.so\nService kvtest " << kvtestService() << "\n";
            // Written out before the child starts, as c-icap reads the file at once.
            conf.close();
            // -N keeps c-icap in the foreground; as a daemon it would leave the started process,
            // and stop() would have the wrong pid.
            child_.start({cicapBinary(), "-N", "-f", dir_ + "/c-icap.conf"}, dir_ + "/out", dir_ + "/err");
            // The second look at the child matters because accepts() would also succeed against
            // another process holding the port after c-icap gave up.
            ready_ = eventually([&] { return child_.exited() || accepts(port_); }) && !child_.exited();
            if (!ready_) child_.stop();
        }
    }
    bool ready() const { return ready_; }
    int port() const { return port_; }
    std::string url(const std::string& service) const {
        return "icap://127.0.0.1:" + std::to_string(port_) + "/" + service;
    }
    // One line per exchange ("... REQMOD kvtest 200").
    std::vector<std::string> accessLog() const { return lines(readFile(dir_ + "/access.log")); }
    std::string serverLog() const { return readFile(dir_ + "/server.log") + readFile(dir_ + "/err"); }

private:
    std::string dir_;
    Child child_;
    bool ready_ = false;
    int port_ = 0;
};

// One "[ICAP:<name>]" stanza.
struct Resource {
    std::string name;
    std::string url;
    std::string transaction;  // "req" or "rsp"
    // Comes last so that {name, url, transaction} is enough to make a resource with a timeout of
    // 30 seconds.
    std::string timeout = "30";
};

inline std::string stanzas(const std::vector<Resource>& resources) {
    std::string text;
    for (const Resource& r : resources) {
        text += "[ICAP:" + r.name + "]\nURL = " + r.url + "\ntransaction = " + r.transaction +
                "\ntimeout = " + r.timeout + "\n";
    }
    return text;
}

// A configuration file of the resources, read into the table.
inline unsigned long load(ICAPServerTable& table, const std::string& directory,
                          const std::vector<Resource>& resources) {
    // The same file is used for each load in a directory, and truncated, so earlier resources do
    // not stay in it.
    const std::string path = directory + "/icap.conf";
    std::ofstream(path, std::ios::trunc) << "[server]\nserver-name = test\n" << stanzas(resources);
    return table.readConfiguration(path.c_str());
}

// Makes the table the process's for the life of the object.
class TableInUse {
public:
    // Only the pointer is exchanged, so the table must outlive this object. Nested uses have to
    // end in reverse order, since each puts back the table it found.
    explicit TableInUse(ICAPServerTable* table) : saved_(ICAPServerTable::theTable_) {
        ICAPServerTable::theTable_ = table;
    }
    ~TableInUse() { ICAPServerTable::theTable_ = saved_; }
    TableInUse(const TableInUse&) = delete;
    TableInUse& operator=(const TableInUse&) = delete;

private:
    ICAPServerTable* saved_;
};

}  // namespace icap_test

#endif
