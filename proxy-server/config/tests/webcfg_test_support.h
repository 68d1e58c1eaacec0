// A private installation root for the configuration program: the
// installation's templates, the daemon, the start script, a policy store
// with the administrator "sec_warden", and runs of dvwebcfg in it.
#ifndef WEBCFG_TEST_SUPPORT_H
#define WEBCFG_TEST_SUPPORT_H

#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "kvtest/files.h"
#include "kvtest/free_port.h"
#include "kvtest/program_run.h"
#include "kvtest/system_user.h"

namespace webcfg_test {

using kvtest::env;
using kvtest::exists;
using kvtest::readFile;
using kvtest::writeFile;

inline bool eventually(const std::function<bool()>& condition, int seconds = 120) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < end) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return condition();
}

// A port nobody listens on, for a program the test starts later. It is
// taken below the kernel's ephemeral range: a port the kernel handed out is
// free only until the next outgoing connection or listener on port 0 of a
// test running beside this one takes it, which happens between this choice
// and the program's own bind.
// A port no other test process holds (see kvtest/free_port.h): a pick
// that is only checked free can be taken by a test running beside this one
// before the daemon binds it.
inline int freePort() { return kvtest::free_port(); }

inline bool accepts(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a {};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    return ok;
}

using Result = kvtest::ProgramResult;

// Runs a program with the environment given on top of the test's, standard
// input from the text, in the directory, as the account (0: the test's);
// waits for it (and for nothing it left behind).
inline Result run(const std::vector<std::string>& args, const std::map<std::string, std::string>& extra,
                  const std::string& input = "", const std::string& dir = "/tmp", uid_t asUser = 0) {
    return kvtest::runProgram(args, {extra, {}, input, dir, asUser});
}

class Root {
public:
    explicit Root(bool withStore = true) {
        char pattern[] = "/tmp/webcfg_root_XXXXXX";
        root_ = ::mkdtemp(pattern);
        ::chmod(root_.c_str(), 0755);
        web_ = root_ + "/opt/kvweb";
        const std::string image = env("KV_TEST_BINARY_DIR") + "/share/kvweb-image/opt/kvweb";
        std::filesystem::create_directories(web_);
        std::filesystem::copy(image, web_, std::filesystem::copy_options::recursive);
        for (const char* d : {"/var/kvweb/log", "/var/kvweb/db", "/opt/Quellmark/etc"})
            std::filesystem::create_directories(root_ + d);
        ::chmod((web_ + "/bin/kvweb_start").c_str(), 0755);
        std::error_code ignored;
        std::filesystem::create_symlink(binary("proxy-server/vortaned"), web_ + "/bin/vortaned", ignored);
        std::filesystem::create_symlink(binary("lib/libkxadmin.so"), web_ + "/lib/libkxadmin.so", ignored);
        // Below an installation root of its own a user's daemon stays that
        // user (the policy store the test makes is the user's). As root the
        // daemon becomes the product's account, as installed: dvwebcfg gives
        // it the instance's directories and the store, where root follows no
        // link of the configuration's (the database file's among them).
        if (::geteuid() != 0) {
            const passwd* me = ::getpwuid(::geteuid());
            std::string text = readFile(templateFile());
            replaceLine(text, "unix-user = ytmgr", std::string("unix-user = ") + me->pw_name);
            replaceLine(text, "unix-group = ytmgr", std::string("unix-group = ") + me->pw_name);
            writeFile(templateFile(), text);
        }
        // As root the instance's files go to the product's account, as the
        // set-up makes it; the daemon's upgrade gives its backup to it too.
        if (::geteuid() == 0) {
            uid_t uid = 0;
            gid_t gid = 0;
            std::string why;
            kvtest::ensure_system_user("ytmgr", uid, gid, why);
        }
        password_ = "Adm1n-" + std::to_string(::getpid()) + "-" + std::to_string(freePort());
        if (withStore) makeStore();
    }
    ~Root() {
        // Instances still running are stopped by their start script.
        for (const std::string& name : started_) {
            if (exists(confFile(name)))
                run({web_ + "/bin/kvweb_start", "stop", name}, environment());
        }
        // A daemon that a failed test left (one started through the menu, or
        // before its test could note it) runs a program below the root: it
        // must not outlive the test.
        stopProgramsBelowRoot();
        std::error_code ignored;
        if (env("KV_TEST_KEEP").empty()) std::filesystem::remove_all(root_, ignored);
    }
    Root(const Root&) = delete;
    Root& operator=(const Root&) = delete;

    void stopProgramsBelowRoot() const { kvtest::stopProgramsBelow(root_, SIGTERM); }

    static std::string binary(const std::string& relative) { return env("KV_TEST_BINARY_DIR") + "/" + relative; }

    void makeStore() {
        const std::string pw = root_ + "/admin.pw";
        writeFile(pw, password_ + "\n", 0600);
        policy({"create", "--admin", "sec_warden", "--password-file", pw});
    }

    std::map<std::string, std::string> environment() const {
        const std::string nls = env("KV_TEST_NLS_DIR");
        std::map<std::string, std::string> all{{"KV_INSTALL_ROOT", root_}, {"NLSPATH", nls + "/%L/%N:" + nls + "/C/%N"}};
        for (const auto& [k, v] : extra_) all[k] = v;
        return all;
    }
    // Every trace component at its highest level into <root>/trace.log, and
    // every debug sub-component of the reverse proxy's routing to standard
    // error (the daemon's server log).
    void traceEverything() {
        extra_["KV_TRACE_LEVELS"] = "*=9";
        extra_["KV_TRACE_FILE"] = root_ + "/trace.log";
        // As root the daemon writes it as the product's account.
        if (const passwd* account = ::geteuid() == 0 ? ::getpwnam("ytmgr") : nullptr) {
            writeFile(root_ + "/trace.log", "", 0600);
            (void)!::chown((root_ + "/trace.log").c_str(), account->pw_uid, account->pw_gid);
        }
        std::string routing = "FATAL:STDERR:\nERROR:STDERR:\nWARNING:STDERR:\nNOTICE:STDERR:\n";
        for (const char* component : {"wyt", "wwa", "wwm", "wca", "wds", "wns", "wad", "wcf", "rba", "ias"})
            routing += std::string("debug ") + component + ":*.9:STDERR:\n";
        writeFile(web_ + "/etc/routing", routing, 0640);
    }

    Result dvwebcfg(const std::vector<std::string>& args, const std::string& input = "", uid_t asUser = 0) {
        std::vector<std::string> argv{binary("proxy-server/config/dvwebcfg")};
        argv.insert(argv.end(), args.begin(), args.end());
        for (size_t i = 0; i + 1 < args.size(); ++i)
            if (args[i] == "-inst_name") started_.push_back(args[i + 1]);
        return run(argv, environment(), input, root_, asUser);
    }

    Result policy(const std::vector<std::string>& args) const {
        std::vector<std::string> argv{binary("platform/azn/policyctl/policyctl"), "--store", store()};
        argv.insert(argv.end(), args.begin(), args.end());
        return run(argv, {});
    }

    const std::string& root() const { return root_; }
    const std::string& web() const { return web_; }
    std::string var() const { return root_ + "/var/kvweb"; }
    std::string store() const { return web_ + "/etc/policy"; }
    std::string templateFile() const { return web_ + "/etc/vortaned.conf.template"; }
    std::string confFile(const std::string& name) const { return web_ + "/etc/vortaned-" + name + ".conf"; }
    std::string programLog() const { return var() + "/log/msg__dvweb_config.log"; }
    const std::string& password() const { return password_; }

    static void replaceLine(std::string& text, const std::string& from, const std::string& to) {
        const size_t at = text.find(from);
        if (at != std::string::npos) text.replace(at, from.size(), to);
    }

private:
    std::string root_;
    std::string web_;
    std::string password_;
    std::vector<std::string> started_;
    std::map<std::string, std::string> extra_;
};

// The value of stanza/key in a stanza file ("" when absent).
inline std::string stanzaValue(const std::string& file, const std::string& stanza, const std::string& key) {
    std::istringstream in(readFile(file));
    std::string line, current;
    while (std::getline(in, line)) {
        if (!line.empty() && line[0] == '[') {
            current = line.substr(1, line.find(']') - 1);
            continue;
        }
        if (current != stanza || line.empty() || line[0] == '#') continue;
        const size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        std::string k = line.substr(0, eq);
        while (!k.empty() && k.back() == ' ') k.pop_back();
        if (k != key) continue;
        std::string v = line.substr(eq + 1);
        while (!v.empty() && v.front() == ' ') v.erase(0, 1);
        return v;
    }
    return "";
}

}  // namespace webcfg_test

#endif
