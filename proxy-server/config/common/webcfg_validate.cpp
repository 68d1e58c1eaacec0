/*
 * Checks ports, addresses, key files, instance names and logins for a Vortane server, and holds
 * helpers that run programs, open admin contexts and place logs in the common directory. The
 * validate functions returning int give 0 for good and 1 for bad, while openAdminContext follows
 * ytadmin with 1 for success. The port and address checks rest on a trial bind in
 * validatePortInUse, and validateSSLInfo turns the codes of runLdapSslSearch into messages. A
 * context from openAdminContext has to go back through closeAdminContext.
 */
#include "webcfg/webcfg_validate.h"

#include <fcntl.h>
#include <ldap.h>
#include <netdb.h>
#include <openssl/pem.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "dvweb/KVWFile.h"
#include "kv/kv_base.h"
#include "tlk/tlk.h"
#include "tlk/tlk_keydb_file.h"
#include "webcfg/webcfg_common.h"
#include "webcfg/webcfg_log.h"
#include "wwm_msgs.h"
#include "ytadmin.h"
#include "ytadmin_policy.h"

namespace webcfg {

namespace {

constexpr const char* kConfigStanza = "vortane-config";

// The pointers lead into the strings of command, which must outlive the result and stay unchanged.
// execv needs the closing null.
std::vector<char*> argvOf(const std::vector<std::string>& command) {
    std::vector<char*> argv;
    for (const std::string& word : command) argv.push_back(const_cast<char*>(word.c_str()));
    argv.push_back(nullptr);
    return argv;
}

int waitFor(pid_t pid) {
    int status = 0;
    // A signal that interrupts the wait is no result, so the wait is repeated. Any other error
    // gives -1, which cannot be mistaken for an exit code.
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 0;
}

std::string storeDirectory() {
    const char* store = std::getenv("YTADMIN_POLICY_STORE");
    return store != nullptr && *store != '\0' ? std::string(store) : installed("/opt/kvweb/etc/policy");
}

bool exists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

}  // namespace

// Runs a program with its output hidden. The result tells whether it ran, exitCode how it ended: a
// program that exits with 3 gives true and 3, one that cannot be executed false and 127, a failed
// fork false and 0. The first word must be a path, since execv does not search PATH.
bool run_cmd_and_wait(int& exitCode, const std::vector<std::string>& command) {
    exitCode = 0;
    if (command.empty() || command[0].empty()) return false;
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0) return false;
    if (pid == 0) {
        const int null = ::open("/dev/null", O_RDWR);
        if (null >= 0) {
            ::dup2(null, 1);
            ::dup2(null, 2);
        }
        auto argv = argvOf(command);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    const int code = waitFor(pid);
    if (code < 0) return false;
    exitCode = code;
    return code != 127;
}

// Returns the program's exit code, 127 if it could not be executed, and -1 if it was not started
// or could not be waited for.
int runVisible(const std::vector<std::string>& command) {
    if (command.empty()) return -1;
    // What the caller has printed must reach the terminal before the program's own output.
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        // The daemon the script starts must not hold the caller's terminal input.
        const int null = ::open("/dev/null", O_RDONLY);
        if (null >= 0) ::dup2(null, 0);
        auto argv = argvOf(command);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    return waitFor(pid);
}

// Returns 0 when the directory server was reached over TLS, 1 for a wrong key database password,
// 116 for another failure to read the database and 81 when no connection came about.
// validateSSLInfo depends on these numbers.
int runLdapSslSearch(const std::string& host, const std::string& port, const std::string& keyFile,
                     const std::string& password) {
    // The key database's signers are the trust anchors of the connection;
    // its password opens it here, in this process, and goes nowhere else.
    std::vector<tlk_keydb::Entry> entries;
    const int read = tlk_keydb::read(keyFile, password, &entries);
    if (read == TLK_ERR_KEYRING_PASSWORD) return 1;
    if (read != TLK_OK) {
        tlk_keydb::release(&entries);
        return 116;
    }
    // The CA option below takes a file name, so the certificates go through a temporary file.
    // mkstemp puts a unique name in place of the X's and opens the file for its owner alone.
    char caFile[] = "/tmp/dvwebcfg-ca-XXXXXX";
    const int fd = ::mkstemp(caFile);
    bool wrote = false;
    if (fd >= 0) {
        std::FILE* out = ::fdopen(fd, "w");
        if (out != nullptr) {
            // One certificate written is enough to set wrote. The write stands left of the ||, so
            // it runs for the later entries too.
            for (const auto& e : entries)
                if (e.cert != nullptr) wrote = PEM_write_X509(out, e.cert) == 1 || wrote;
            std::fclose(out);
        } else {
            ::close(fd);
        }
    }
    tlk_keydb::release(&entries);
    int result = 0;
    LDAP* ld = nullptr;
    const std::string uri = "ldaps://" + host + ":" + port;
    if (ldap_initialize(&ld, uri.c_str()) != LDAP_SUCCESS || ld == nullptr) {
        result = 81;
    } else {
        const int version = LDAP_VERSION3;
        ldap_set_option(ld, LDAP_OPT_PROTOCOL_VERSION, &version);
        timeval timeout {30, 0};
        ldap_set_option(ld, LDAP_OPT_NETWORK_TIMEOUT, &timeout);
        const int demand = LDAP_OPT_X_TLS_DEMAND;
        ldap_set_option(ld, LDAP_OPT_X_TLS_REQUIRE_CERT, &demand);
        if (wrote) ldap_set_option(ld, LDAP_OPT_X_TLS_CACERTFILE, caFile);
        // The new TLS context is built from the options as they stand, so this has to follow the
        // certificate options above.
        const int newContext = 0;
        ldap_set_option(ld, LDAP_OPT_X_TLS_NEWCTX, &newContext);
        // 1.1 asks for no attributes: what the entry holds does not matter, only that the server
        // answers.
        char* attrs[] = {const_cast<char*>("1.1"), nullptr};
        LDAPMessage* answer = nullptr;
        const int rc = ldap_search_ext_s(ld, "", LDAP_SCOPE_BASE, "(objectclass=*)", attrs, 0, nullptr, nullptr,
                                         &timeout, 1, &answer);
        if (answer != nullptr) ldap_msgfree(answer);
        // Only a failed connection counts. A server that answers with another error, such as
        // refused access, has been reached, and the result stays 0.
        if (rc == LDAP_SERVER_DOWN || rc == LDAP_CONNECT_ERROR || rc == LDAP_TIMEOUT) result = 81;
        ldap_unbind_ext_s(ld, nullptr, nullptr);
    }
    if (fd >= 0) ::unlink(caFile);
    return result;
}

// Judges by users.conf in the policy store alone; no server is contacted. 0 means the file is
// there.
int checkMgrRunning() {
    return exists(storeDirectory() + "/users.conf") ? 0 : 1;
}

// Binds to the address and closes again: 0 if that worked, 1 if it did not or the host does not
// resolve. A null or empty host stands for the wildcard addresses. Nothing stays reserved after
// the return.
int validatePortInUse(const std::string& port, const char* host) {
    char* end = nullptr;
    const unsigned long number = std::strtoul(port.c_str(), &end, 10);
    // Above the port range only the address is in question.
    const bool above = end != nullptr && *end == '\0' && number > 65535;
    // Port 0 lets the system pick a free port, so 66536 becomes 0 and the bind tests the address
    // alone.
    const char* service = above ? "0" : port.c_str();
    addrinfo hints {};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host != nullptr && *host != '\0' ? host : nullptr, service, &hints, &found) != 0)
        return 1;
    int bound = 0, failed = 0;
    for (addrinfo* a = found; a != nullptr; a = a->ai_next) {
        if (a->ai_family != AF_INET && a->ai_family != AF_INET6) continue;
        const int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0) {
            ++failed;
            continue;
        }
        if (a->ai_family == AF_INET6) {
            // Keeps the IPv6 test apart from IPv4; a wildcard IPv6 socket could otherwise claim
            // the IPv4 port as well.
            const int only = 1;
            ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &only, sizeof only);
        }
        // On IPv6, EADDRNOTAVAIL says that this host lacks the address, not that the port is
        // taken, so it counts neither way.
        if (::bind(fd, a->ai_addr, a->ai_addrlen) == 0) {
            ++bound;
        } else if (!(a->ai_family == AF_INET6 && errno == EADDRNOTAVAIL)) {
            ++failed;
        }
        ::close(fd);
    }
    ::freeaddrinfo(found);
    // One failure outweighs the successes: with IPv4 bound and the IPv6 port taken, both counts
    // are 1 and the answer is 1.
    return bound > 0 && failed == 0 ? 0 : 1;
}

// Returns the given port if it can be bound, else the next one up that can: with 443 and 444
// taken, 443 gives 445.
unsigned validateAvailPort(unsigned port, const char* host) {
    while (port < 66537 && validatePortInUse(std::to_string(port), host) != 0) ++port;
    return port;
}

int validateIPAddress(const std::string& address) {
    if (validatePortInUse("66536", address.c_str()) != 0) {
        logError(QNFCF0460E, address.c_str());
        return 1;
    }
    return 0;
}

int validateKeyFile(const std::string& path) {
    if (path.empty()) return 1;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) {
        logError(QNFCF0461E, path.c_str());
        return 1;
    }
    return 0;
}

// The label must belong to an entry with a private key; a signer's certificate of the same label
// does not count.
int validateKeyFileDN(const std::string& keyFile, const std::string& password, const std::string& label) {
    std::vector<tlk_keydb::Entry> entries;
    if (tlk_keydb::read(keyFile, password, &entries) != TLK_OK) {
        tlk_keydb::release(&entries);
        std::puts("TLKKM_OpenKeyDb()");
        return 1;
    }
    bool found = false;
    for (const auto& e : entries) found = found || (e.key != nullptr && e.label == label);
    tlk_keydb::release(&entries);
    if (!found) {
        logError(QNFCF0479E, label.c_str());
        return 1;
    }
    return 0;
}

int validateSSLInfo(const std::string& keyFile, const std::string& password, const std::string& port) {
    const auto host = getConfigValue(installed("/opt/Quellmark/etc/ldap.conf"), "ldap", "host", false);
    switch (runLdapSslSearch(host ? *host : "", port, keyFile, password)) {
        case 1: logError(QNFCF0462E); return 1;
        case 81: logError(QNFCF0463E, std::atoi(port.c_str())); return 1;
        case 116: logError(QNFCF0464E); return 1;
        default: return 0;
    }
}

// web-1.a passes, .web and a/b do not. A well-formed name is also refused while its configuration
// has the status config or partial; with the status unconfig, or none, it can be taken again.
int validateConfigInstName(const std::string& name) {
    bool good = !name.empty() && name[0] != '.';
    for (const char c : name)
        good = good && (std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '.');
    if (!good) {
        logError(QNFCF0459E, name.c_str());
        return 1;
    }
    std::string file;
    findConfFileName(name, file);
    if (!file.empty()) {
        const auto status = getConfigValue(file, kConfigStanza, "status", true);
        if (status && (*status == "config" || *status == "partial")) {
            logError(QNFCF0457E, name.c_str());
            return 1;
        }
    }
    return 0;
}

// Looser than the check for a new name: an empty name, a leading dot and a slash are refused,
// other characters pass. The status must be present and differ from unconfig, so a partial
// configuration can be removed too.
int validateUnconfigInstName(const std::string& name) {
    bool good = !name.empty() && name[0] != '.' && name.find('/') == std::string::npos;
    const std::string file = good ? constructConfFileName(name) : std::string();
    if (good && exists(file)) {
        const auto status = getConfigValue(file, kConfigStanza, "status", true);
        if (status && *status != "unconfig") return 0;
    }
    logError(QNFCF0481E, name.c_str());
    return 1;
}

// On success the caller owns the context. On failure the context is null and the response, which
// may be null, can hold the reason. Either way the caller frees the response.
int openAdminContext(const std::string& user, const std::string& password, const std::string& domain,
                     ytadmin_context** context, ytadmin_response** response) {
    *context = nullptr;
    *response = nullptr;
    ytadmin_context* made = nullptr;
    if (ytadmin_context_createdefault2(user.c_str(), password.c_str(), domain.empty() ? nullptr : domain.c_str(),
                                       &made, response) != 1)
        return 0;
    if (ytadmin_context_login(made, response) != 1) {
        closeAdminContext(made);
        return 0;
    }
    *context = made;
    return 1;
}

// Accepts null. The answer to the delete is dropped, and the context is freed after it as a
// separate step.
void closeAdminContext(ytadmin_context* context) {
    if (context == nullptr) return;
    ytadmin_response* ignored = nullptr;
    ytadmin_context_delete(context, &ignored);
    ytadmin_free(ignored);
    ytadmin_free(context);
}

int validateAdminInfo(const std::string& domain, const std::string& user, const std::string& password) {
    ytadmin_context* context = nullptr;
    ytadmin_response* response = nullptr;
    if (openAdminContext(user, password, domain, &context, &response) != 1) {
        if (response != nullptr && ytadmin_response_getcount(response) > 0) {
            std::printf("%s\n", ytadmin_response_getmessage(response, 0));
        }
        ytadmin_free(response);
        return 1;
    }
    ytadmin_free(response);
    response = nullptr;
    // Starts as denied, so that a call that does not set it cannot read as permission.
    int result = 1;
    const int ok = ytadmin_protobj_access(context, "/Management/Config", "m", &result, &response);
    ytadmin_free(response);
    closeAdminContext(context);
    if (ok != 1 || result == 1) {
        logError(QNFCF0496E, user.c_str());
        return 1;
    }
    return 0;
}

// Makes the log directories below the common directory and points the log entries there. For
// /var/common and instance web1, server-log becomes /var/common/QNF/logs/msg__vortaned-web1.log.
// instance-name must already be in the file.
int lcreateWebQCDLog(const std::string& commonDir, const std::string& configFile) {
    const std::string t = backslashesToSlashes(commonDir);
    const std::string l = t + "/QNF/logs";
    if (checkDir(t + "/QNF") != 0 || checkDir(l) != 0) return 1;
    const auto name = getConfigValue(configFile, kConfigStanza, "instance-name", false);
    if (!name) return 1;
    const std::string www = l + "/www-" + *name;
    if (checkDir(www) != 0 || checkDir(www + "/log") != 0) return 1;
    const std::pair<const char*, std::string> rows[] = {
        {"server-log", l + "/msg__vortaned-" + *name + ".log"},
        {"config-data-log", l + "/config_data.log"},
        {"agents-file", www + "/log/agent.log"},
        {"referers-file", www + "/log/referer.log"},
        {"requests-file", www + "/log/request.log"}};
    for (const auto& [key, value] : rows)
        if (setConfigValue(configFile, "logging", key, value, false) != 0) return 1;
    // Recorded last, once the log entries are in place, and without converting slashes, because
    // bexolinCommonDir compares it with the unconverted value.
    return setConfigValue(configFile, kConfigStanza, "bexolin_common_dir", commonDir, false);
}

// Brings the log entries in line with the common directory: nothing to do without one or when the
// recorded directory is the current one, a first set-up when none is recorded, otherwise a move of
// the logs.
int bexolinCommonDir(const std::string& configFile) {
    if (!runtimeCommonDir()) return 0;
    const char* properties = kv_get_path(KV_PATH_KEY_QCD_CFG_FILE);
    if (properties == nullptr) return 1;
    const auto q = getQCDValue(properties);
    if (!q) return 1;
    const auto recorded = getConfigValue(configFile, kConfigStanza, "bexolin_common_dir", true);
    if (!recorded || recorded->empty()) {
        if (lcreateWebQCDLog(*q, configFile) != 0) {
            logError(QNFCF0518E);
            return 1;
        }
        return 0;
    }
    if (*recorded == *q) return 0;
    const std::string p = backslashesToSlashes(*recorded), n = backslashesToSlashes(*q);
    const auto name = getConfigValue(configFile, kConfigStanza, "instance-name", false);
    bool ok = name && lcreateWebQCDLog(*q, configFile) == 0;
    if (ok) {
        const std::string from = p + "/QNF/logs", to = n + "/QNF/logs";
        const std::string msg = "/msg__vortaned-" + *name + ".log";
        ok = copyFile(from + msg, to + msg, true) == 0;
        for (const char* log : {"agent.log", "referer.log", "request.log"}) {
            const std::string rel = "/www-" + *name + "/log/" + log;
            // The copy stands left of the &&, so the remaining logs are still copied after one has
            // failed.
            ok = copyFile(from + rel, to + rel, true) == 0 && ok;
        }
        // The old directory goes only when all the copies succeeded, so a failed move does not
        // cost the logs.
        if (ok && isDir(from + "/www-" + *name) == 0) {
            KVWFile old((from + "/www-" + *name).c_str());
            old.removeDirectory();
        }
    }
    if (!ok) {
        logError(QNFCF0519E);
        return 1;
    }
    return 0;
}

}  // namespace webcfg
