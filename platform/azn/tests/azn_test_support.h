// Helpers of the authorization runtime's tests: temporary stores, running
// policyctl as a child process, and starting the runtime over a store.
#ifndef KV_AZN_TEST_SUPPORT_H
#define KV_AZN_TEST_SUPPORT_H

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "azn.h"

namespace azntest {

class TempDir {
public:
    TempDir() {
        char pattern[] = "/tmp/kvazn-test-XXXXXX";
        const char* made = ::mkdtemp(pattern);
        path_ = made != nullptr ? made : "";
    }
    ~TempDir() {
        if (!path_.empty()) std::system(("rm -rf '" + path_ + "'").c_str());
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }
    void write(const std::string& name, const std::string& text) const { std::ofstream(file(name)) << text; }

private:
    std::string path_;
};

inline std::string readFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

struct CtlRun {
    int exitCode = -1;
    std::string out;
    std::string err;
};

inline std::string policyctlPath() {
    const char* path = std::getenv("KV_TEST_POLICYCTL");
    return path != nullptr ? path : KV_AZN_TEST_POLICYCTL;
}

// Runs policyctl with the arguments (no shell) in the scratch directory
// (relative paths are relative to it), capturing both outputs.
inline CtlRun policyctl(const std::vector<std::string>& args, const std::string& scratch) {
    CtlRun run;
    const std::string outFile = scratch + "/.out", errFile = scratch + "/.err";
    pid_t pid = ::fork();
    if (pid == 0) {
        std::freopen(outFile.c_str(), "w", stdout);
        std::freopen(errFile.c_str(), "w", stderr);
        if (::chdir(scratch.c_str()) != 0) ::_exit(126);
        std::vector<char*> argv;
        std::string program = policyctlPath();
        argv.push_back(program.data());
        std::vector<std::string> copy = args;
        for (auto& a : copy) argv.push_back(a.data());
        argv.push_back(nullptr);
        ::execv(program.c_str(), argv.data());
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.out = readFile(outFile);
    run.err = readFile(errFile);
    return run;
}

inline std::string pluginDir() {
    const char* dir = std::getenv("KV_TEST_AZN_PLUGIN_DIR");
    return dir != nullptr ? dir : KV_AZN_TEST_PLUGIN_DIR;
}

// Starts the runtime with a configuration file; the result list's error
// text (when any) goes to *detail.
inline azn_status_t startRuntime(const std::string& configFile, const std::vector<std::string>& perminfo,
                                 std::string* detail = nullptr,
                                 const std::vector<std::string>& adminServices = {}) {
    azn_attrlist_h_t init = 0, info = 0;
    azn_attrlist_create(&init);
    azn_attrlist_add_entry(init, azn_init_cfg_file, configFile.c_str());
    for (const auto& name : perminfo) azn_attrlist_add_entry(init, azn_init_set_perminfo_attrs, name.c_str());
    for (const auto& svc : adminServices) azn_attrlist_add_entry(init, azn_init_admin_svc, svc.c_str());
    azn_status_t st = azn_initialize(init, &info);
    if (detail != nullptr) {
        azn_string_t text = nullptr;
        detail->clear();
        if (azn_attrlist_get_entry_string_value(info, "azn_init_error", 0, &text) == 0) {
            *detail = text;
            azn_release_string(&text);
        }
    }
    azn_attrlist_delete(&init);
    if (info != 0) azn_attrlist_delete(&info);
    return st;
}

// A "tod" window of one hour that the current time is certainly outside.
inline std::string windowExcludingNow() {
    std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    const int start = (utc.tm_hour + 6) % 24, end = start + 1;
    char text[40];
    std::snprintf(text, sizeof text, "any:%02d00-%02d00:utc", start, end);
    return text;
}

// A credential for a registry user, or the unauthenticated one.
inline azn_creds_h_t credentialFor(const std::string& user) {
    azn_creds_h_t creds = 0;
    azn_creds_create(&creds);
    azn_authdefault2_t record{};
    std::string name = user;
    record.user = name.data();
    azn_buffer_desc identity{sizeof record, &record};
    if (azn_id_get_creds2(nullptr, user == "unauthenticated" ? YT_UNAUTH : nullptr, &identity, creds) != 0)
        azn_creds_delete(&creds);
    return creds;
}

inline std::vector<std::string> stringValues(azn_attrlist_h_t list, const char* name) {
    std::vector<std::string> out;
    for (unsigned i = 0;; ++i) {
        azn_string_t text = nullptr;
        if (azn_attrlist_get_entry_string_value(list, name, i, &text) != 0) break;
        out.push_back(text);
        azn_release_string(&text);
    }
    return out;
}

// Edits of policyctl that write a text given on the command line into the
// store, each with `value` where the text goes, on a store that holds the
// user "alice": what a value holding a control character is tried with.
inline std::vector<std::vector<std::string>> editsWritingAText(const std::string& value) {
    return {
        {"account", "alice", "--attribute", "note=" + value},
        {"account", "alice", "--cert-subject", "CN=" + value},
        {"user", "add", "carol", "--description", value},
        {"user", "add", "carol", "--dn", "cn=" + value},
        {"user", "policy", "alice", "max", "--", value},
        {"group", "add", "auditors", "--description", value},
        {"acl", "create", "other", "--description", value},
        {"pop", "create", "p", "--description", value},
        {"pop", "create", "p", "--attribute", "n=" + value},
        {"pop", "create", "p", "--authzn-service", value},
        {"rule", "create", "r", "--reason", value},
        {"rule", "create", "r", "--require", value},
        {"rule", "create", "r", "--match", "n=" + value},
        {"object", "create", "/Vortane/o", "10", value},
    };
}

}  // namespace azntest

#endif
