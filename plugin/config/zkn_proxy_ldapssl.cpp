// SSL between the proxy and the LDAP server: the dialog, the key file the
// proxy's account must read and write, and the [ldap] entries (the key
// file's password kept protected, never in clear in kvsarnik.conf).
#include <errno.h>
#include <fcntl.h>
#include <openssl/pkcs12.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <vector>

#include "tlk/tlk.h"
#include "tlk/tlk_keydb_file.h"
#include "zfc/ZException.h"
#include "zfc/ZProperties.h"
#include "zfc/ZStanzaFileProperties.h"
#include "zkn/zkn_file.h"
#include "zkn/zkn_process_identity.h"
#include "zkn/zkn_sys_error.h"
#include "zkn_config_io.h"
#include "zkn_proxy_config.h"
#include "kv/kv_safe_path.h"

namespace {

// A file that is taken over must be a key database of its own: a regular
// file with no other name whose content is a key database's structure.
bool isKeyDatabase(int fd, const struct stat& st) {
    if (!S_ISREG(st.st_mode) || st.st_nlink != 1 || st.st_size <= 0 || st.st_size > 16 * 1024 * 1024) return false;
    std::vector<unsigned char> bytes(static_cast<size_t>(st.st_size));
    size_t got = 0;
    while (got < bytes.size()) {
        const ssize_t n = pread(fd, bytes.data() + got, bytes.size() - got, static_cast<off_t>(got));
        if (n <= 0) return false;
        got += static_cast<size_t>(n);
    }
    const unsigned char* cursor = bytes.data();
    PKCS12* p12 = d2i_PKCS12(nullptr, &cursor, static_cast<long>(bytes.size()));
    const bool parsed = p12 != nullptr;
    PKCS12_free(p12);
    return parsed;
}

bool keyDatabaseOpens(const std::string& file, const std::string& password) {
    std::vector<tlk_keydb::Entry> entries;
    const bool ok = tlk_keydb::read(file, password, &entries) == TLK_OK;
    tlk_keydb::release(&entries);
    return ok;
}

}  // namespace

unsigned long ZKNProxyConfig::ldapSSLDialog(bool, bool, bool) {
    if (m_interactive && !m_sslEnableGiven) {
        std::string answer = "y";
        for (;;) {
            if (unsigned long st = m_io->retrieve(zkncfg_ldap_ssl_prompt, &answer, false)) return st;
            if (zkncfg_iequals(answer, "y")) {
                m_sslEnable = true;
                break;
            }
            if (zkncfg_iequals(answer, "n")) {
                m_sslEnable = false;
                break;
            }
            m_io->display(ZKNCFG_INVALID_RESPONSE);
        }
        m_sslEnableSet = true;
    }
    if (!m_sslEnable) return 0;
    m_io->displayBlankLine();
    for (;;) {
        if (m_keyFile.empty()) {
            if (!m_interactive) {
                m_io->display(DVZCO0424E, "keyfile");
                return DVZCO0425E;
            }
            if (unsigned long st = m_io->retrieve(zkncfg_keyfile_prompt, &m_keyFile, false)) return st;
            if (m_keyFile.empty()) {
                m_io->display(ZKNCFG_INVALID_RESPONSE);
                continue;
            }
        }
        // Reached as it will be changed: without a link someone else could
        // have planted on the way.
        KvSafeFd in;
        if (const int error = kv_safe_open_file(zkncfg_to_lcp(m_keyFile), O_RDONLY | O_NONBLOCK | O_NOCTTY, 0, &in)) {
            m_io->display(DVZCO0160E, m_keyFile.c_str(), zkn_sys_error_utf8_string(error), error);
            m_io->displayBlankLine();
            m_keyFile.clear();
            if (!m_interactive) return DVZCO0166E;
            continue;
        }
        if (checkKeyFileAccess(m_keyFile, m_systemUser, m_systemGroup)) break;
        m_keyFile.clear();
        if (!m_interactive) return DVZCO0416E;
    }
    if (m_keyLabel.empty() && m_interactive) {
        if (unsigned long st = m_io->retrieve(zkncfg_key_label_prompt, &m_keyLabel, false)) return st;
    }
    if (m_keyFilePwd.empty()) {
        if (!m_interactive) {
            m_io->display(DVZCO0424E, "key_pwd");
            return DVZCO0425E;
        }
        for (;;) {
            if (unsigned long st = m_io->retrieve(zkncfg_key_password_prompt, &m_keyFilePwd, true)) return st;
            if (m_keyFilePwd.empty()) {
                m_io->display(ZKNCFG_INVALID_RESPONSE);
                continue;
            }
            if (keyDatabaseOpens(zkncfg_to_lcp(m_keyFile), m_keyFilePwd)) break;
            std::fill(m_keyFilePwd.begin(), m_keyFilePwd.end(), '\0');
            m_keyFilePwd.clear();
            m_io->display(zkncfg_keydb_password_refused);
            m_io->displayBlankLine();
        }
    }
    if (m_sslPort != 0) return 0;
    m_sslPort = 636;
    if (!m_interactive) return 0;
    return m_io->retrieve(zkncfg_ldap_ssl_port_prompt, &m_sslPort);
}

bool ZKNProxyConfig::checkKeyFileAccess(const std::string& keyFile, const std::string& user, const std::string& group) {
    // Every look and every change goes through one descriptor of the file,
    // opened without following a link (on the way or at its end): what was
    // checked is what is changed.
    KvSafeFd fd;
    if (kv_safe_open_file(zkncfg_to_lcp(keyFile), O_RDONLY | O_NONBLOCK | O_NOCTTY, 0, &fd) != 0) return false;
    struct stat st {};
    if (fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    int ytmgrUid = -1, ytmgrGid = -1;
    const bool haveYtmgrUser = zkn_user_name_to_id("ytmgr", &ytmgrUid) == 0;
    const bool haveYtmgrGroup = zkn_group_name_to_id("ytmgr", &ytmgrGid) == 0;
    int uid = -1, gid = -1;
    if (zkn_user_name_to_id(zkncfg_to_lcp(user).c_str(), &uid) != 0) return false;
    if (zkn_group_name_to_id(zkncfg_to_lcp(group).c_str(), &gid) != 0) return false;
    auto addBits = [&](mode_t bits) {
        if ((st.st_mode & bits) == bits) return true;
        const mode_t mode = (st.st_mode & 07777) | bits;
        if (fchmod(fd.get(), mode) == 0) return true;
        const int error = errno;
        m_io->display(DVZCO0417E, keyFile.c_str(), static_cast<unsigned>(mode), zkn_sys_error_utf8_string(error), error);
        return false;
    };
    auto join = [&](const std::string& groupName) {
        const unsigned long status = addUsersToGroup(groupName, {user});
        if (status == 0) return true;
        m_io->display(DVZCO0418E, user.c_str(), groupName.c_str(), zkncfg_status_text(status).c_str(), status);
        return false;
    };
    if (st.st_uid == static_cast<uid_t>(uid)) return addBits(0600);
    if (st.st_gid == static_cast<gid_t>(gid)) return addBits(060);
    if (haveYtmgrGroup && st.st_gid == static_cast<gid_t>(ytmgrGid)) return addBits(060) && join("ytmgr");
    if (haveYtmgrUser && st.st_uid == static_cast<uid_t>(ytmgrUid)) {
        if ((st.st_mode & 060) != 060) {
            m_io->display(DVZCO0415E, keyFile.c_str(), user.c_str(), group.c_str());
            return false;
        }
        char* name = nullptr;
        if (zkn_group_id_to_name(st.st_gid, &name) != 0) return false;
        const std::string groupName = name;
        free(name);
        return join(groupName);
    }
    // Only a key database of its own is handed to the proxy's account, never
    // any other file a mistyped name reaches.
    if (!isKeyDatabase(fd.get(), st)) {
        m_io->display(DVZCO0415E, keyFile.c_str(), user.c_str(), group.c_str());
        return false;
    }
    if (fchown(fd.get(), static_cast<uid_t>(uid), static_cast<gid_t>(gid)) != 0 || fchmod(fd.get(), 0660) != 0) {
        const int error = errno;
        m_io->display(DVZCO0419E, keyFile.c_str(), user.c_str(), group.c_str(), 0660u, zkn_sys_error_utf8_string(error),
                      error);
        return false;
    }
    return true;
}

unsigned long ZKNProxyConfig::configureLDAPSSL() {
    if (!m_sslEnable) return 0;
    const std::string& path = zkncfg_paths().configFile;
    const char* entry = nullptr;
    try {
        std::unique_ptr<ZProperties_7_0_0> properties =
            ZProperties_7_0_0::getPropertiesFor(path, ZStanzaFileProperties_7_0_0::getFactory(), 0);
        entry = "ssl-keyfile";
        properties->setString("ldap", entry, zkncfg_to_lcp(m_keyFile), 0);
        entry = "ssl-keyfile-dn";
        properties->setString("ldap", entry, zkncfg_to_lcp(m_keyLabel), 0);
        entry = "ssl-port";
        properties->setInt("ldap", entry, m_sslPort);
        entry = "ssl-enabled";
        properties->setString("ldap", entry, "yes", 0);
        entry = "ssl-keyfile-pwd";
        properties->setString("ldap", entry, zkncfg_to_lcp(m_keyFilePwd), 1);
        entry = nullptr;
        properties->store(path);
    } catch (const ZException_7_0_0& e) {
        ZMessageService_7_0_0::messageService().report(e);
        if (entry != nullptr)
            m_io->display(DVZCO0235E, entry, "ldap", zkncfg_paths().uConfigFile.c_str());
        else
            m_io->display(DVZCO0233E, zkncfg_paths().uConfigFile.c_str());
        return DVZCO0236E;
    }
    return 0;
}
