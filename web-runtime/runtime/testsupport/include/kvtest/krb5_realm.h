// A real MIT Kerberos realm for one test: krb5kdc on 127.0.0.1 with its
// own krb5.conf, kdc.conf, database and stash in a private directory, on a
// port chosen at run time. Principals are made with kadmin.local and get
// keytabs in the same directory; kinit fills the realm's own credential
// cache. Nothing outside the directory is read or written (replay caches
// are off), and the KDC is stopped by its process id when the object goes
// (it also dies with the test process). KVTEST_KEEP_KRB5=1 keeps the
// directory (configuration, logs, KRB5_TRACE output) for a look afterwards.
//
//   kvtest::Krb5Realm realm;
//   if (realm.toolsMissing()) GTEST_SKIP() << realm.error();
//   ASSERT_TRUE(realm.ok()) << realm.error();
//   realm.addPrincipal("HTTP/localhost", realm.dir() + "/http.keytab");
//   realm.addPrincipal("alice", realm.dir() + "/alice.keytab");
//   realm.kinit("alice", realm.dir() + "/alice.keytab");
//   realm.exportEnv();   // this process now uses the realm
#ifndef KVTEST_KRB5_REALM_H
#define KVTEST_KRB5_REALM_H

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "kvtest/free_port.h"

namespace kvtest {

class Krb5Realm {
public:
    static constexpr const char* kRealm = "KVTEST.LOCAL";

    Krb5Realm() {
        for (const char* tool : {"krb5kdc", "kdb5_util", "kadmin.local", "kinit"}) {
            if (tool_path(tool).empty()) {
                error_ = std::string("MIT Kerberos tool ") + tool + " is not installed";
                toolsMissing_ = true;
                return;
            }
        }
        char templ[] = "/tmp/kvkrb5.XXXXXX";
        if (mkdtemp(templ) == nullptr) {
            error_ = "cannot make a directory";
            return;
        }
        dir_ = templ;
        // A port taken between the check and the KDC's bind: try another.
        for (int attempt = 0; attempt < 5 && !ok_; ++attempt) {
            port_ = free_port();
            writeConfig();
            if (attempt == 0 && !createDatabase()) return;
            ok_ = startKdc();
        }
    }

    ~Krb5Realm() {
        stopKdc();
        if (!dir_.empty()) {
            std::error_code ec;
            if (!std::getenv("KVTEST_KEEP_KRB5")) std::filesystem::remove_all(dir_, ec);
        }
    }

    Krb5Realm(const Krb5Realm&) = delete;
    Krb5Realm& operator=(const Krb5Realm&) = delete;

    bool ok() const { return ok_; }
    // The MIT tools are not installed (the realm cannot exist here at all).
    bool toolsMissing() const { return toolsMissing_; }
    const std::string& error() const { return error_; }
    const std::string& dir() const { return dir_; }
    int port() const { return port_; }
    std::string krb5Conf() const { return dir_ + "/krb5.conf"; }
    std::string ccache() const { return "FILE:" + dir_ + "/ccache"; }
    std::string principal(const std::string& name) const { return name + "@" + kRealm; }

    // Variables for programs that use the realm.
    std::vector<std::string> env() const {
        return {"KRB5_CONFIG=" + krb5Conf(), "KRB5_KDC_PROFILE=" + dir_ + "/kdc.conf", "KRB5CCNAME=" + ccache(),
                "KRB5RCACHETYPE=none", "KRB5_TRACE=" + dir_ + "/trace.log"};
    }
    // The same for this process (the GSS-API library reads them on use).
    void exportEnv() const {
        for (const std::string& e : env()) {
            const size_t eq = e.find('=');
            setenv(e.substr(0, eq).c_str(), e.substr(eq + 1).c_str(), 1);
        }
    }

    // A principal with a random key, written to a keytab.
    bool addPrincipal(const std::string& name, const std::string& keytab) {
        return run({tool_path("kadmin.local"), "-r", kRealm, "-q", "addprinc -randkey " + name}) &&
               run({tool_path("kadmin.local"), "-r", kRealm, "-q", "ktadd -k " + keytab + " " + name});
    }

    // Credentials for the principal from its keytab, in ccache().
    bool kinit(const std::string& name, const std::string& keytab) {
        return run({tool_path("kinit"), "-k", "-t", keytab, principal(name)});
    }

    // Runs a program with the realm's environment; its output goes to
    // output (when given) and to the realm's log. True on exit status 0.
    bool run(const std::vector<std::string>& argv, std::string* output = nullptr,
             const std::vector<std::string>& extraEnv = {}) {
        const std::string out = dir_ + "/run.out";
        std::vector<std::string> childEnv = env();
        childEnv.insert(childEnv.end(), extraEnv.begin(), extraEnv.end());
        const pid_t pid = fork();
        if (pid < 0) return false;
        if (pid == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            for (const std::string& e : childEnv) putenv(strdup(e.c_str()));
            const int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (fd >= 0) {
                dup2(fd, 1);
                dup2(fd, 2);
                close(fd);
            }
            std::vector<char*> args;
            for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
            args.push_back(nullptr);
            execv(args[0], args.data());
            _exit(127);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        const std::string text = slurp(out);
        if (output != nullptr) *output = text;
        log_ += "$ " + join(argv) + "\n" + text;
        const bool success = WIFEXITED(status) && WEXITSTATUS(status) == 0;
        if (!success) error_ = "failed: " + join(argv) + "\n" + text;
        return success;
    }

    // What was run so far, with output, and the KDC's log: for failure messages.
    std::string log() const { return log_ + "--- kdc.log\n" + slurp(dir_ + "/kdc.log"); }

    static std::string tool_path(const char* tool) {
        for (const char* dir : {"/usr/sbin/", "/usr/bin/", "/sbin/", "/bin/"}) {
            const std::string path = std::string(dir) + tool;
            if (access(path.c_str(), X_OK) == 0) return path;
        }
        return "";
    }

private:
    static std::string slurp(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    static std::string join(const std::vector<std::string>& argv) {
        std::string out;
        for (const std::string& a : argv) out += (out.empty() ? "" : " ") + a;
        return out;
    }

    void writeConfig() {
        const std::string p = std::to_string(port_);
        std::ofstream(dir_ + "/krb5.conf", std::ios::trunc)
            << "[libdefaults]\n"
            << "    default_realm = " << kRealm << "\n"
            << "    dns_lookup_realm = false\n"
            << "    dns_lookup_kdc = false\n"
            << "    rdns = false\n"
            << "    dns_canonicalize_hostname = false\n"
            << "    udp_preference_limit = 1\n"
            << "    default_ccache_name = " << ccache() << "\n"
            << "[realms]\n"
            << "    " << kRealm << " = {\n"
            << "        kdc = 127.0.0.1:" << p << "\n"
            << "    }\n"
            << "[domain_realm]\n"
            << "    localhost = " << kRealm << "\n";
        std::ofstream(dir_ + "/kdc.conf", std::ios::trunc)
            << "[kdcdefaults]\n"
            << "    kdc_listen = 127.0.0.1:" << p << "\n"
            << "    kdc_tcp_listen = 127.0.0.1:" << p << "\n"
            << "[realms]\n"
            << "    " << kRealm << " = {\n"
            << "        database_name = " << dir_ << "/principal\n"
            << "        key_stash_file = " << dir_ << "/stash\n"
            << "        acl_file = " << dir_ << "/kadm5.acl\n"
            << "        kdc_listen = 127.0.0.1:" << p << "\n"
            << "        kdc_tcp_listen = 127.0.0.1:" << p << "\n"
            << "        max_life = 1h\n"
            << "    }\n"
            << "[logging]\n"
            << "    kdc = FILE:" << dir_ << "/kdc.log\n"
            << "    default = FILE:" << dir_ << "/kdc.log\n";
        std::ofstream(dir_ + "/kadm5.acl", std::ios::trunc) << "";
    }

    bool createDatabase() {
        std::mt19937_64 rng(std::random_device{}());
        const std::string master = "m" + std::to_string(rng());
        return run({tool_path("kdb5_util"), "-r", kRealm, "create", "-s", "-P", master});
    }

    bool listening() const {
        const int fd = socket(AF_INET, SOCK_STREAM, 0);
        if (fd < 0) return false;
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(static_cast<uint16_t>(port_));
        const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        close(fd);
        return ok;
    }

    bool startKdc() {
        const std::string kdc = tool_path("krb5kdc");
        const std::vector<std::string> e = env();
        kdcPid_ = fork();
        if (kdcPid_ < 0) return false;
        if (kdcPid_ == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            for (const std::string& v : e) putenv(strdup(v.c_str()));
            const std::string out = dir_ + "/kdc.out";
            const int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
            if (fd >= 0) {
                dup2(fd, 1);
                dup2(fd, 2);
                close(fd);
            }
            execl(kdc.c_str(), kdc.c_str(), "-n", "-r", kRealm, static_cast<char*>(nullptr));
            _exit(127);
        }
        // Generous: the machine may be busy with other tests.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < end) {
            if (listening()) return true;
            int status = 0;
            if (waitpid(kdcPid_, &status, WNOHANG) == kdcPid_) {
                kdcPid_ = -1;
                error_ = "krb5kdc exited:\n" + slurp(dir_ + "/kdc.out") + slurp(dir_ + "/kdc.log");
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        error_ = "krb5kdc did not listen on port " + std::to_string(port_);
        stopKdc();
        return false;
    }

    void stopKdc() {
        if (kdcPid_ <= 0) return;
        kill(kdcPid_, SIGTERM);
        for (int i = 0; i < 250; ++i) {
            if (waitpid(kdcPid_, nullptr, WNOHANG) == kdcPid_) {
                kdcPid_ = -1;
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        kill(kdcPid_, SIGKILL);
        waitpid(kdcPid_, nullptr, 0);
        kdcPid_ = -1;
    }

    std::string dir_;
    std::string error_;
    std::string log_;
    int port_ = 0;
    pid_t kdcPid_ = -1;
    bool ok_ = false;
    bool toolsMissing_ = false;
};

}  // namespace kvtest

#endif
