// An installation of the plug-in below a private root for kvzkncfg: the
// build's installation image copied there (or "cmake --install --strip" of
// the build, whose programs, catalogs and policyctl are then used alone), a
// policy store made with policyctl (administrator "sec_warden" with a
// password in a 0600 file), and runs of kvzkncfg as a process with its
// standard input from a text.
#ifndef ZKNCFG_TEST_SUPPORT_H
#define ZKNCFG_TEST_SUPPORT_H

#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "kvtest/files.h"
#include "kvtest/policyctl.h"
#include "kvtest/program_run.h"

namespace zkncfg_test {

using kvtest::env;
using kvtest::exists;
using kvtest::readFile;
using kvtest::writeFile;

inline mode_t modeOf(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

using Result = kvtest::ProgramResult;

// Runs a program with the environment given on top of the test's (less the
// names in unset), standard input from the text, in /tmp. With asUser, the
// child gives up root first.
inline Result run(const std::vector<std::string>& args, const std::map<std::string, std::string>& extra,
                  const std::string& input = "", uid_t asUser = 0, const std::vector<std::string>& unset = {}) {
    return kvtest::runProgram(args, {extra, unset, input, "/tmp", asUser});
}

class Installation {
public:
    enum class Laid { fromImage, byCmakeInstall };
    explicit Installation(Laid laid = Laid::fromImage) : laid_(laid) {
        char pattern[] = "/tmp/zkncfg_root_XXXXXX";
        root_ = ::mkdtemp(pattern);
        // Apache's children and the daemon's account read below it.
        ::chmod(root_.c_str(), 0755);
        if (laid_ == Laid::byCmakeInstall) {
            const Result installed = run({env("KV_TEST_CMAKE"), "--install", env("KV_TEST_BINARY_DIR"), "--prefix",
                                          root_, "--strip"},
                                         {});
            if (installed.status != 0) {
                why_ = "cmake --install failed: " + installed.out + installed.err;
                return;
            }
        } else {
            const std::string image = env("KV_TEST_BINARY_DIR") + "/share/kvsarnik-image";
            std::filesystem::copy(image, root_, std::filesystem::copy_options::recursive);
            std::filesystem::remove(root_ + "/.stamp");
        }
        store_ = root_ + "/policy";
        password_ = "Adm1n-" + std::to_string(::getpid()) + "-pw";
        writeFile(adminPasswordFile(), password_ + "\n", 0600);
        created_ = policyctl({"create", "--admin", "sec_warden", "--password-file", adminPasswordFile()}) == 0;
        if (!created_) why_ = "policyctl create failed";
    }
    ~Installation() {
        // A proxy a failed test left running is stopped through its script.
        if (exists(etc() + "kvsarnik.conf")) run({root_ + "/opt/kvsarnik/sbin/kvsarnik_start", "stop"}, environment());
        stopProgramsBelowRoot();
        std::error_code ignored;
        if (env("KV_TEST_KEEP").empty()) std::filesystem::remove_all(root_, ignored);
    }
    Installation(const Installation&) = delete;
    Installation& operator=(const Installation&) = delete;

    bool created() const { return created_; }
    const std::string& whyNot() const { return why_; }
    const std::string& root() const { return root_; }
    const std::string& store() const { return store_; }
    const std::string& password() const { return password_; }
    std::string adminPasswordFile() const { return root_ + "/admin.pw"; }
    std::string etc() const { return root_ + "/opt/kvsarnik/etc/"; }
    std::string logDir() const { return root_ + "/var/kvsarnik/log/"; }
    std::string startupFile() const { return root_ + "/opt/Quellmark/etc/startup"; }
    std::string program() const { return root_ + "/opt/kvsarnik/bin/kvzkncfg"; }

    std::map<std::string, std::string> environment() const {
        // The installed catalogs, or the build's; never the build's
        // libraries through the loader's path.
        const std::string nls =
            laid_ == Laid::byCmakeInstall ? root_ + "/opt/kvsarnik/nls/msg" : env("KV_TEST_NLS_DIR");
        std::map<std::string, std::string> e{{"KV_INSTALL_ROOT", root_},
                                             {"YTADMIN_POLICY_STORE", store_},
                                             {"NLSPATH", nls + "/%L/%N:" + nls + "/C/%N"},
                                             {"LANG", "C"},
                                             {"LC_ALL", "C"}};
        if (laid_ == Laid::byCmakeInstall) e["LD_LIBRARY_PATH"] = "";
        return e;
    }
    // kvzkncfg with the arguments (after the program's path).
    Result kvzkncfg(const std::vector<std::string>& args, const std::string& input = "", uid_t asUser = 0,
                    const std::vector<std::string>& unset = {}) const {
        std::vector<std::string> argv{program()};
        argv.insert(argv.end(), args.begin(), args.end());
        return run(argv, environment(), input, asUser, unset);
    }
    int policyctl(const std::vector<std::string>& args) const {
        if (laid_ == Laid::fromImage) return kvtest::policyctl(store_, args);
        std::vector<std::string> argv{root_ + "/opt/kvweb/bin/policyctl", "--store", store_};
        argv.insert(argv.end(), args.begin(), args.end());
        return run(argv, environment()).status;
    }
    // Gives the administrators' group another registry name (DN) in the
    // stanza store; false when the store lacks the one it was made with.
    bool renameAdministratorsDn(const std::string& dn) const {
        const std::string groups = store_ + "/groups.conf";
        std::string text = readFile(groups);
        const std::string made = "cn=yt-admin,cn=SecurityGroups";
        const size_t at = text.find(made);
        if (at == std::string::npos) return false;
        text.replace(at, made.size(), dn);
        writeFile(groups, text, modeOf(groups));
        return true;
    }
    // Another store for kvzkncfg and policyctl (a configuration file that
    // selects a directory store).
    void useStore(const std::string& location) { store_ = location; }
    // A response file of the stanza [kvzkncfg], 0600.
    std::string responseFile(const std::string& entries, mode_t mode = 0600) const {
        const std::string path = root_ + "/answers.rsp";
        writeFile(path, "[kvzkncfg]\n" + entries, mode);
        return path;
    }

    void stopProgramsBelowRoot() const { kvtest::stopProgramsBelow(root_, SIGINT); }

private:
    Laid laid_;
    std::string root_;
    std::string store_;
    std::string password_;
    std::string why_;
    bool created_ = false;
};

}  // namespace zkncfg_test

#endif
