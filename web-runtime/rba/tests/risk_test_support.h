// What the risk-based plug-in's tests share: a policy store made with
// policyctl, a configuration file for the plug-in and the authorization
// runtime, the decision-service test peer, credentials with chosen
// attributes, and reading attribute lists.
#ifndef RBA_TESTS_RISK_TEST_SUPPORT_H
#define RBA_TESTS_RISK_TEST_SUPPORT_H

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "azn.h"
#include "kvtest/msg_capture.h"
#include "kvtest/security_service_peer.h"

namespace risktest {

// The server name in the written configuration. RiskSetup spells the same name out in its object
// paths, so both have to change together.
inline constexpr const char* kServer = "risk-test";
inline constexpr const char* kMemberPath = "/nrox/authz/services/AuthzService";

// Returns an empty string for a file that cannot be opened, so callers can't tell a missing file
// from an empty one.
inline std::string readFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Runs a program and waits for it. The result is its exit status, 127 if it could not be started,
// or -1 if it did not exit normally, for example after a signal.
inline int run(const std::vector<std::string>& args, std::string* output = nullptr) {
    char out[] = "/tmp/kv_risk_run.XXXXXX";
    // A file takes the output because, unlike a pipe, it can't fill up and block the child while
    // the parent only waits.
    const int fd = mkstemp(out);
    const pid_t pid = fork();
    if (pid == 0) {
        // Both descriptors share one file offset, so normal and error output follow each other
        // without overwriting.
        dup2(fd, 1);
        dup2(fd, 2);
        std::vector<char*> argv;
        std::vector<std::string> copy = args;
        // execv wants pointers to writable characters and a null at the end. It does not search
        // PATH, so the first argument has to be a path to the program.
        for (std::string& a : copy) argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        // _exit skips the exit handlers and the stdio buffers copied from the parent, which would
        // otherwise run or be written twice.
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    close(fd);
    // Read only after waitpid, when the child's output is complete.
    if (output != nullptr) *output = readFile(out);
    unlink(out);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Collects the values of one name by counting the index up until the look-up fails. A null list or
// an unknown name gives an empty vector.
inline std::vector<std::string> stringValues(azn_attrlist_h_t list, const char* name) {
    std::vector<std::string> out;
    for (unsigned i = 0; list != 0; ++i) {
        azn_string_t text = nullptr;
        if (azn_attrlist_get_entry_string_value(list, name, i, &text) != 0) break;
        out.push_back(text != nullptr ? text : "");
        // The text was copied into the vector above, so the library's string can be released here.
        azn_release_string(&text);
    }
    return out;
}

// Returns the first value, or the largest unsigned long when there is none, which keeps a stored 0
// distinct from a missing entry.
inline unsigned long ulongValue(azn_attrlist_h_t list, const char* name) {
    unsigned long value = 0;
    if (list == 0 || azn_attrlist_get_entry_ulong_value(list, name, 0, &value) != 0) return ~0ul;
    return value;
}

// A credential with exactly these attributes.
inline azn_creds_h_t credential(const std::vector<std::pair<std::string, std::string>>& attributes) {
    // The attributes are put into a list, and azn_creds_modify makes a new credential from the
    // empty one and that list. Both helpers are deleted here; the returned handle belongs to the
    // caller. Pairs in a vector keep their order and allow a name to occur more than once.
    azn_creds_h_t creds = 0;
    azn_creds_create(&creds);
    azn_attrlist_h_t list = 0;
    azn_attrlist_create(&list);
    for (const auto& [name, value] : attributes) azn_attrlist_add_entry(list, name.c_str(), value.c_str());
    azn_creds_h_t made = 0;
    azn_creds_modify(creds, nullptr, list, &made);
    azn_attrlist_delete(&list);
    azn_creds_delete(&creds);
    return made;
}

// A store, its configuration and the decision-service peer, in one
// temporary directory.
class RiskSetup {
public:
    RiskSetup() {
        char dir[] = "/tmp/kv_risk_test.XXXXXX";
        dir_ = mkdtemp(dir) != nullptr ? dir : "/tmp";
        const std::string pw = dir_ + "/admin.pw";
        // The file must be written and closed before policyctl reads it in the next step.
        std::ofstream(pw) << "Adm1n-pw-" << getpid() << "\n";
        // Has to come first, as the later commands work on the store made here. In the same way
        // each list or policy is created before it is attached.
        policy({"create", "--admin", "sec_warden", "--password-file", pw});
        // Everyone may read and write below /Vortane unless a test closes
        // an object; the risk-based policy governs /Vortane/risk-test/app.
        policy({"acl", "create", "open"});
        policy({"acl", "set", "open", "any-other", "Trx"});
        policy({"acl", "set", "open", "unauthenticated", "Trx"});
        policy({"acl", "attach", "/Vortane", "open"});
        policy({"acl", "create", "closed"});
        policy({"acl", "set", "closed", "any-other", "T"});
        policy({"acl", "set", "closed", "unauthenticated", "T"});
        // Attached further down than the open list, so that this one object grants T where its
        // surroundings grant Trx.
        policy({"acl", "attach", "/Vortane/risk-test/app/closed", "closed"});
        // The service name risk must be the key that writeConfig puts into aznapi-authzn-services;
        // it is what connects the policy to the plug-in library.
        policy({"pop", "create", "risky", "--authzn-service", "risk"});
        policy({"pop", "attach", "/Vortane/risk-test/app", "risky"});
    }
    ~RiskSetup() { (void)std::system(("rm -rf '" + dir_ + "'").c_str()); }
    // A copy would remove the same directory a second time, while the other object still uses it.
    RiskSetup(const RiskSetup&) = delete;
    RiskSetup& operator=(const RiskSetup&) = delete;

    // Runs one policyctl command on this store. A failure is recorded with the command's first two
    // words and its output, and the set-up goes on. At least one argument is required, since
    // args[0] is read for the message.
    void policy(const std::vector<std::string>& args) {
        std::vector<std::string> all{KV_RISKSVC_POLICYCTL, "--store", store()};
        all.insert(all.end(), args.begin(), args.end());
        std::string out;
        EXPECT_EQ(run(all, &out), 0) << args[0] << " " << (args.size() > 1 ? args[1] : "") << ": " << out;
    }

    const std::string& dir() const { return dir_; }
    std::string store() const { return dir_ + "/policy"; }
    std::string configFile() const { return dir_ + "/risk.conf"; }

    // The configuration: the stanzas given replace the defaults of the same
    // name; a key with the value "-" is left out.
    void writeConfig(const std::string& memberUrl, std::map<std::string, std::map<std::string, std::string>> changes = {},
                     bool listPlugin = true) {
        // The changes are merged into these defaults key by key: giving only timeout for
        // nrox-cluster:nrox leaves its server and handle-pool-size as they are.
        std::map<std::string, std::map<std::string, std::string>> s = {
            {"aznapi-configuration", {{"db-file", store()}}},
            {"nrox-eas",
             {{"trace-component", "kvweb.nrox"},
              {"cluster-name", "nrox"},
              {"apply-zel-native-policy", "false"},
              {"audit-log-cfg", "file path=" + dir_ + "/nrox-audit.log,flush=1,rollover=0"}}},
            {"nrox-cluster:nrox",
             {{"server", "9," + memberUrl}, {"handle-pool-size", "2"}, {"timeout", "5"}, {"handle-idle-timeout", "300"}}},
            {"vortane-config", {{"version", "7.0.0"}}},
            {"server", {{"server-name", kServer}}},
            {"azn-decision-info",
             {{"HTTP_USER_AGENT", "header:User-Agent"}, {"HTTP_HOST", "header:Host"}, {"CLIENT_IP", "client_ip"}}},
            {"obligations-levels-mapping", {{"urn:mfa:level2", "2"}}},
            {"obligations-urls-mapping", {{"urn:mfa:redirect", "/mfa/start?a=1"}, {"urn:mfa:plain", "/mfa/start"}}},
        };
        // Added before the merge, so the changes can still alter or remove the entry.
        if (listPlugin) s["aznapi-authzn-services"] = {{"risk", std::string(KV_RISKSVC_LIBRARY)}};
        for (auto& [stanza, keys] : changes)
            for (auto& [k, v] : keys) s[stanza][k] = v;
        std::string text;
        for (const auto& [stanza, keys] : s) {
            // An entry with an empty key, passed in through the changes, marks its whole stanza as
            // absent.
            if (keys.count("") != 0) continue;  // a stanza left out
            text += "[" + stanza + "]\n";
            for (const auto& [k, v] : keys)
                if (v != "-") text += k + " = " + v + "\n";
            text += "\n";
        }
        // Replaces the file of an earlier call. It must be written before startRuntime, which
        // hands over only its path.
        std::ofstream(configFile()) << text;
    }

    // Starts the authorization runtime on the configuration; its status.
    azn_status_t startRuntime(std::string* detail = nullptr) {
        // A failing start is returned and not reported as a test failure, so that tests can
        // provoke one and look at its reason.
        azn_attrlist_h_t init = 0, info = 0;
        azn_attrlist_create(&init);
        azn_attrlist_add_entry(init, azn_init_cfg_file, configFile().c_str());
        const azn_status_t st = azn_initialize(init, &info);
        if (detail != nullptr) {
            // Only the first error text is passed on, and it is copied before the list is deleted
            // below.
            const std::vector<std::string> errors = stringValues(info, "azn_init_error");
            *detail = errors.empty() ? "" : errors[0];
        }
        azn_attrlist_delete(&init);
        // The handle is still 0 if the runtime produced no list.
        if (info != 0) azn_attrlist_delete(&info);
        return st;
    }

    // The path has to match audit-log-cfg in writeConfig. Before the log exists the result is
    // empty.
    std::string auditLog() const { return readFile(dir_ + "/nrox-audit.log"); }

private:
    std::string dir_;
};

}  // namespace risktest

#endif
