// The authorization client's entries of kvsarnik.conf, the server's
// registration with the policy server and its key files.
#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "kv/kv_svc.h"
#include "ytadmin_policy.h"
#include "zkn/zkn_file.h"
#include "zkn/zkn_path.h"
#include "zkn/zkn_process_identity.h"
#include "zkn/zkn_registry.h"
#include "zkn/zkn_stanza_file.h"
#include "zkn/zkn_sys_error.h"
#include "zkn_config_io.h"
#include "zkn_owner_changes.h"
#include "zkn_proxy_config.h"
#include "kv/kv_safe_path.h"

namespace {

// Writes the server's entries into the configuration file, registers the server with the policy
// server, and hands its key files and audit directory to the daemon's account; a matching step
// withdraws the registration and deletes the files. Configuration runs in a fixed order: the
// stanza file is completed and closed, the server is registered from that file, the key files are
// restricted, and the audit directory follows. The administration calls share m_adminContext,
// which has to be in place before they run. Small readers fetch single entries, such as the host
// name, back out of a configuration file.
constexpr const char* kServerName = "KVSarnik";
constexpr const char* kAznStanza = "aznapi-configuration";
constexpr const char* kAuthnStanza = "authentication-mechanisms";

// Reads [aznapi-configuration] key of a configuration file.
unsigned long readAznEntry(const std::string& file, const char* key, std::string& value) {
    uint32_t status = 0;
    zknStanzaFile* f = zknStzFileOpen(file.c_str(), ZKN_STZ_READ_ONLY, &status);
    if (f == nullptr) return DVZIC0002E;
    // The result for a missing stanza, a missing key or a key without a value. In each of these
    // cases the caller's string keeps its old content, because it is assigned only on success.
    unsigned long result = DVZIC0002E;
    if (zknStzMoveStanza(f, kAznStanza) == 1) {
        if (status != 0) {
            result = status;
        } else if (zknStzMoveEntryInStanza(f, key) == 1 && f->key != nullptr && f->value != nullptr) {
            // Converted into the caller's own string while the file is still open, since f->value
            // is reached through the handle closed below.
            value = zkncfg_to_utf8(f->value);
            result = 0;
        }
    }
    zknStzFileClose(f);
    return result;
}

// The directory a path names, made (0750) when it is missing; reached, as
// the parent it is made in, without following a link the proxy's account
// could have planted: 0, or the error number.
int openOrMakeDirectory(const std::string& path, KvSafeFd* directory) {
    int error = kv_safe_open_directory(path, directory);
    // Only a missing directory is worth creating; success and every other error go straight back
    // to the caller.
    if (error != ENOENT) return error;
    const size_t slash = path.rfind('/');
    // There must be a parent and a last name to create: "audit", "/audit" and "/srv/audit/" all
    // fail this test and return the ENOENT from above.
    if (slash == std::string::npos || slash == 0 || slash + 1 == path.size()) return error;
    KvSafeFd parent;
    if ((error = kv_safe_open_directory(path.substr(0, slash), &parent)) != 0) return error;
    const std::string name = path.substr(slash + 1);
    // Made relative to the held parent, so renaming or replacing the path meanwhile cannot
    // redirect it. EEXIST is accepted because another process may have made the name since the
    // first open; the open that follows still insists on a real directory.
    if (mkdirat(parent.get(), name.c_str(), 0750) != 0 && errno != EEXIST) return errno;
    *directory = KvSafeFd(openat(parent.get(), name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    return *directory ? 0 : errno;
}

}  // namespace

unsigned long ZKNProxyConfig::getServerPrincipalName(const std::string& configFile, std::string& name) {
    return readAznEntry(configFile, "kv-user-name", name);
}

unsigned long ZKNProxyConfig::getAZNServerName(const std::string& configFile, std::string& name) {
    return readAznEntry(configFile, "azn-server-name", name);
}

unsigned long ZKNProxyConfig::getAznHostName(std::string& host) {
    const std::string& config = zkncfg_paths().configFile;
    // An azn-app-host entry already in the file wins over the machine's name, so later runs use
    // the host name the file records.
    if (zkn_file_exists(config.c_str()) && readAznEntry(config, "azn-app-host", host) == 0) return 0;
    char name[256] = "";
    if (gethostname(name, sizeof name) != 0) {
        const int error = errno;
        m_io->display(DVZCO0220E, zkn_sys_error_utf8_string(error), error);
        return DVZCO0220E;
    }
    // gethostname may leave a truncated name without a terminator, and getaddrinfo below needs
    // one.
    name[sizeof name - 1] = '\0';
    addrinfo hints {};
    // Asks the resolver for the canonical name, so a short host name can become its full form;
    // AF_UNSPEC accepts either address family.
    hints.ai_flags = AI_CANONNAME;
    hints.ai_family = AF_UNSPEC;
    addrinfo* found = nullptr;
    const int rc = getaddrinfo(name, nullptr, &hints, &found);
    if (rc == 0 && found != nullptr && found->ai_canonname != nullptr) {
        host = zkncfg_to_utf8(found->ai_canonname);
        freeaddrinfo(found);
        return 0;
    }
    KV_SVC_MSG_UTF8(kv_zkn_svc_handle, 0, svc_c_sev_error, DVZIC1068E, name, gai_strerror(rc));
    if (found != nullptr) freeaddrinfo(found);
    return DVZIC1067E;
}

unsigned long ZKNProxyConfig::configureAZNAPIClient() {
    const std::string& path = zkncfg_paths().configFile;
    const char* upath = zkncfg_paths().uConfigFile.c_str();
    uint32_t status = 0;
    zknStanzaFile* f = zknStzFileOpen(path.c_str(), ZKN_STZ_READ_WRITE, &status);
    if (f == nullptr) {
        m_io->display(DVZCO0233E, upath);
        // The open call's own status is more precise and is preferred; the general code covers the
        // case where it gave none.
        return status != 0 ? status : DVZCO0233E;
    }
    const std::string auditLog = zkncfg_dir(ZKN_LOG_DIR) + "audit.log";
    const std::string libs = zkncfg_dir(ZKN_WEBRTE_LIB_DIR);
    auto stanza = [&](const char* name) {
        if (zknStzAddStanza(f, name) == 1 && f->status == 0) return true;
        m_io->display(DVZCO0234E, name, upath);
        return false;
    };
    // stanzaName serves only the message. The adding call is given no stanza, so stanza() has to
    // come before the entries meant for it.
    auto entry = [&](const char* stanzaName, const char* key, const std::string& value) {
        if (zknStzAddEntry(f, key, value.c_str()) == 1 && f->status == 0) return true;
        m_io->display(DVZCO0235E, key, stanzaName, upath);
        return false;
    };
    bool ok = stanza(kAznStanza);
    if (ok) {
        // The entry depends on whether the stanza already has a "logaudit" key. If it does, the
        // plain path is written as auditlog; if not, a logcfg value is built. With the log
        // directory "/x/log/" that value starts "audit:file path=/x/log/audit.log,log_id=audit".
        const bool hasLogAudit = zknStzMoveEntryInStanza(f, "logaudit") == 1 && f->key != nullptr;
        // entry() also tests f->status, so a status left behind by the lookup above would make a
        // good addition count as a failure.
        f->status = 0;
        ok = hasLogAudit ? entry(kAznStanza, "auditlog", auditLog)
                         : entry(kAznStanza, "logcfg",
                                 "audit:file path=" + auditLog +
                                     ",log_id=audit,flush=20,rollover=0,buffer_size=8192,queue_size=48");
    }
    // Each step runs only while ok holds, so the first failure skips the rest, yet control still
    // reaches the close below.
    ok = ok && entry(kAznStanza, "db-file", zkncfg_dir(ZKN_DB_DIR) + "kvsarnik.db");
    ok = ok && stanza(kAuthnStanza);
    ok = ok && entry(kAuthnStanza, "http-request", libs + "libreqauthn.so");
    ok = ok && entry(kAuthnStanza, "cert-ssl", libs + "libtlsauthn.so");
    ok = ok && entry(kAuthnStanza, "sso-create", libs + "libtokenmint.so");
    ok = ok && entry(kAuthnStanza, "sso-consume", libs + "libtokenredeem.so");
    zknStzFileClose(f);
    if (!ok) return DVZCO0236E;

    if (unsigned long st = createAdminGroup("kvsarnik-servers", "Container group for all Sarnik servers.")) return st;
    std::string keyDir = zkncfg_dir(ZKN_KEYTAB_DIR);
    // The directory comes with a trailing slash, as the plain concatenations elsewhere rely on. It
    // is dropped here because the file names below are joined with their own "/".
    if (!keyDir.empty()) keyDir.pop_back();
    std::string description = zkncfg_message(zkncfg_server_description);
    if (description.empty()) description = "Davrel Plug-In Authorization Server";
    const std::string uconfig = zkncfg_to_utf8(path);
    const std::string ukeyDir = zkncfg_to_utf8(keyDir);
    const char* groups[] = {m_securityGroup.c_str(), m_serversGroup.c_str(), nullptr};
    // The key files' directory is the proxy account's: it is opened without
    // a link the account could have planted on the way, and the key files
    // are written, and then given to the account, in that directory itself
    // (named through the descriptor), never in one a link leads to.
    KvSafeFd keys;
    if (const int error = kv_safe_open_directory(keyDir, &keys)) {
        m_io->display(DVZIC1015E, ukeyDir.c_str(), zkn_sys_error_utf8_string(error), error);
        return zkn_sys_status(error);
    }
    // With descriptor 7 this is "/proc/self/fd/7". The name means that directory only while keys
    // is open in this process, so keys has to outlive the registration call.
    const std::string held = "/proc/self/fd/" + std::to_string(keys.get());
    ytadmin_response* response = nullptr;
    ytadmin_cfg_configureserver3(m_adminContext, uconfig.c_str(), held.c_str(), kServerName, m_hostName.c_str(), 1, 0,
                                 1, m_aznPort, 1, 0, 0, 0, 2, groups, description.c_str(), &response);
    if (unsigned long st = examineAdminAPIRsp(&response, "ytadmin_cfg_configureserver3", static_cast<unsigned long>(-1)))
        return st;

    // KVSarnik.kdb and KVSarnik.sth; unconfigureAZNAPIClient builds the same two names, so a
    // change here needs one there.
    const std::string names[] = {std::string(kServerName) + ".kdb", std::string(kServerName) + ".sth"};
    auto openKeyFile = [&](const std::string& name, int* error) {
        // O_NOFOLLOW makes a link under this name fail, and O_NONBLOCK keeps a FIFO from hanging
        // the open. Read access is enough, as mode and owner are changed through the descriptor.
        KvSafeFd fd(openat(keys.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
        *error = fd ? 0 : errno;
        return fd;
    };
    if (zkncfg_owner_changes_possible(*m_io)) {
        int uid = 0;
        int gid = 0;
        const std::string user = zkncfg_to_lcp(m_systemUser), group = zkncfg_to_lcp(m_systemGroup);
        // Both ids are looked up before the loop, so an unknown user or group ends the step with
        // neither key file touched.
        if (unsigned long st = zkn_user_name_to_id(user.c_str(), &uid)) return st;
        if (unsigned long st = zkn_group_name_to_id(group.c_str(), &gid)) return st;
        for (const std::string& name : names) {
            const std::string file = keyDir + "/" + name;
            int error = 0;
            const KvSafeFd fd = openKeyFile(name, &error);
            if (error == 0 && fchmod(fd.get(), 0600) != 0) error = errno;
            if (error != 0)
                KV_SVC_MSG_UTF8(kv_zkn_svc_handle, 0, svc_c_sev_error, DVZIC0960E, zkncfg_to_utf8(file).c_str(), 0600u,
                                zkn_sys_error_utf8_string(error), error);
            // A file that could not be opened is logged and passed over, and the other one still
            // gets its turn. When only the mode change failed, the owner is changed all the same.
            if (!fd) continue;
            if (fchown(fd.get(), static_cast<uid_t>(uid), static_cast<gid_t>(gid)) != 0) {
                error = errno;
                KV_SVC_MSG_UTF8(kv_zkn_svc_handle, 0, svc_c_sev_error, DVZIC0961E, zkncfg_to_utf8(file).c_str(),
                                m_systemUser.c_str(), m_systemGroup.c_str(), zkn_sys_error_utf8_string(error), error);
            }
        }
    } else {
        for (const std::string& name : names) {
            int error = 0;
            const KvSafeFd fd = openKeyFile(name, &error);
            // Without the right to change owners the files stay with the caller, and only the mode
            // is narrowed; a failure here is not reported.
            if (error == 0) (void)fchmod(fd.get(), 0600);
        }
    }
    // Takes the very path written to the entry above, so the prepared directory is the one the
    // daemon is told to use.
    giveAuditDirectory(auditLog);
    if (unsigned long st = createAdminGroup("su-admins",
                                            "USE WITH CAUTION - Members of this group can impersonate other users via "
                                            "the Switch User operation."))
        return st;
    return createAdminGroup("su-excluded", "Members of this group cannot be impersonated using the Switch User operation.");
}

void ZKNProxyConfig::giveAuditDirectory(const std::string& auditLog) {
    // The daemon appends its audit records to that file as its account, so
    // the account needs the directory; as root the directory is given to it
    // on its descriptor. A failure is logged and the configuration goes on:
    // the daemon then names the file it cannot open.
    const size_t slash = auditLog.rfind('/');
    // A bare file name, or a file directly under the root, has no directory that may be made or
    // given away.
    if (slash == std::string::npos || slash == 0) return;
    const std::string dir = auditLog.substr(0, slash);
    KvSafeFd directory;
    if (const int error = openOrMakeDirectory(dir, &directory)) {
        KV_SVC_MSG_UTF8(kv_zkn_svc_handle, 0, svc_c_sev_error, DVZIC0966E, zkncfg_to_utf8(dir).c_str(),
                        zkn_sys_error_utf8_string(error), error);
        return;
    }
    // The directory has been made by now even if its owner has to stay the caller.
    if (!zkncfg_owner_changes_possible(*m_io)) return;
    int uid = 0;
    int gid = 0;
    if (zkn_user_name_to_id(zkncfg_to_lcp(m_systemUser).c_str(), &uid) != 0 ||
        zkn_group_name_to_id(zkncfg_to_lcp(m_systemGroup).c_str(), &gid) != 0)
        return;
    // The empty path with AT_EMPTY_PATH acts on the descriptor itself. Plain fchown will not do:
    // openOrMakeDirectory can return an O_PATH descriptor, which fchown rejects with EBADF.
    if (fchownat(directory.get(), "", static_cast<uid_t>(uid), static_cast<gid_t>(gid), AT_EMPTY_PATH) != 0) {
        const int error = errno;
        KV_SVC_MSG_UTF8(kv_zkn_svc_handle, 0, svc_c_sev_error, DVZIC0961E, zkncfg_to_utf8(dir).c_str(),
                        m_systemUser.c_str(), m_systemGroup.c_str(), zkn_sys_error_utf8_string(error), error);
    }
}

unsigned long ZKNProxyConfig::unconfigureAZNAPIClient() {
    const std::string& path = zkncfg_paths().configFile;
    std::string principal;
    // The principal is read while the server is still registered. Taking it out of the security
    // group is a best effort: the response is freed without being examined, and a file without the
    // entry just skips this part.
    if (getServerPrincipalName(path, principal) == 0) {
        const char* members[] = {principal.c_str()};
        ytadmin_response* response = nullptr;
        ytadmin_group_removemembers(m_adminContext, m_securityGroup.c_str(), 1, members, &response);
        ytadmin_free(response);
    }
    const std::string uconfig = zkncfg_to_utf8(path);
    ytadmin_response* response = nullptr;
    ytadmin_cfg_unconfigureserver(m_adminContext, uconfig.c_str(), kServerName, m_hostName.c_str(), &response);
    // Kept until the end, so the database link and key files are removed even when the policy
    // server refuses or cannot be reached.
    const unsigned long result =
        examineAdminAPIRsp(&response, "ytadmin_cfg_unconfigureserver", static_cast<unsigned long>(-1));
    // The policy database is a link to the store: the link goes, never the store.
    const std::string keyBase = zkncfg_dir(ZKN_KEYTAB_DIR) + kServerName;
    // Removed in their own directories, never through a link planted on the
    // way; a directory of that name stays.
    for (const std::string& file : {zkncfg_dir(ZKN_DB_DIR) + "kvsarnik.db", keyBase + ".kdb", keyBase + ".sth"})
        (void)kv_safe_remove_file(file);
    // Speaks for the unregistration alone; a file that could not be removed does not change it.
    return result;
}
