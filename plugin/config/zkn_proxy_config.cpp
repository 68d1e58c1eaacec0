// The proxy configurator: its options, dialogs and the order of its steps.
#include "zkn_proxy_config.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include "ytadmin_policy.h"
#include "zfc/ZLCString.h"
#include "ytadmin_resolve.h"
#include "zkn/zkn_cmd_line.h"
#include "zkn/zkn_registry.h"
#include "zkn_config_io.h"
#include "zkn_config_options.h"
#include "zkn_web_config.h"

namespace {

// Gathers what the proxy's configuration needs, from options first and dialogs second, then runs
// the steps that configure or unconfigure it. parseCmdLine fills the members, needsInteraction
// supplies defaults and sets the m_need flags, and requestInfo turns those flags into a chain of
// dialogs the user can walk back through. configure and unconfigure then work from the same
// members, so the calls belong in that order. Configuring stops at its first failed step, while
// unconfiguring carries on and reports failure at the end.
int leadingInt(const std::string& text) { return static_cast<int>(strtol(text.c_str(), nullptr, 10)); }

// The first line of a password file, when the value names a readable
// regular file; readable by others than its owner is refused.
enum class PasswordFile { kNone, kRead, kRefused };
PasswordFile readPasswordFile(const std::string& path, std::string& password) {
    // O_NONBLOCK keeps a FIFO from blocking the open. The checks below use the descriptor, not the
    // path, so the file that is checked is the file that is read.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return PasswordFile::kNone;
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return PasswordFile::kNone;
    }
    // No group or other permission bit may be set: 0600 passes, while 0640 leaves 040 and is
    // refused.
    if ((st.st_mode & 077) != 0) {
        close(fd);
        return PasswordFile::kRefused;
    }
    // From here the stream owns the descriptor and fclose closes both; only when fdopen fails does
    // it have to be closed by hand.
    FILE* in = fdopen(fd, "r");
    if (in == nullptr) {
        close(fd);
        return PasswordFile::kNone;
    }
    // Room for 198 characters and the terminator, line end included; a longer first line is cut
    // there.
    char line[199];
    // An empty file leaves the password as it was but still counts as read. parseCmdLine then
    // takes over an empty password, which needsInteraction treats as not given.
    if (fgets(line, sizeof line, in) != nullptr) {
        std::string text = line;
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
        password = text;
        std::fill(std::begin(line), std::end(line), '\0');
    }
    fclose(in);
    return PasswordFile::kRead;
}

}  // namespace

ZKNProxyConfig::ZKNProxyConfig() {
    if (geteuid() != 0) {
        const passwd* pw = getpwuid(geteuid());
        const group* gr = getgrgid(getegid());
        // Both names are needed: with only one found, the default account stays and nothing is
        // marked for recording.
        if (pw != nullptr && gr != nullptr) {
            m_systemUser = zkncfg_to_utf8(pw->pw_name);
            m_systemGroup = zkncfg_to_utf8(gr->gr_name);
            m_recordSystemUser = true;
        }
    }
    // The built-in defaults go through the same conversion as names given later, so both are in
    // the registry's form when the steps use them.
    normalizeUserName(m_adminName);
    for (std::string* group : {&m_serversGroup, &m_securityGroup, &m_proxyAgentGroup, &m_vortaneServersGroup,
                               &m_vortaneProxyAgentGroup, &m_adminGroup})
        normalizeGroupName(*group);
}

ZKNProxyConfig::~ZKNProxyConfig() {
    // The web configurator is borrowed, so it is dropped here and not deleted.
    m_webConfig = nullptr;
    if (m_adminContext != nullptr) {
        ytadmin_response* response = nullptr;
        // Two separate steps: the context is ended first, with its own response to free, and then
        // its memory is released.
        ytadmin_context_delete(m_adminContext, &response);
        ytadmin_free(response);
        ytadmin_free(m_adminContext);
    }
    std::fill(m_adminPwd.begin(), m_adminPwd.end(), '\0');
    std::fill(m_keyFilePwd.begin(), m_keyFilePwd.end(), '\0');
}

unsigned long ZKNProxyConfig::initialize(ZKNWebConfig* webConfig) {
    // The pointer is a precondition, not an option: a null one ends the program.
    if (webConfig == nullptr) abort();
    m_webConfig = webConfig;
    return 0;
}

void ZKNProxyConfig::normalizeUserName(std::string& name) {
    // The registry's form goes through the foundation string the routine takes.
    ZLCString_7_0_0 text;
    text.append(name.c_str());
    const std::string resolved = util_resolve_systemid(text.getChars());
    // An empty answer means the name was not resolved; it is then kept as typed.
    if (!resolved.empty()) name = resolved;
}

unsigned long ZKNProxyConfig::parseCmdLine(bool, bool, ZKNCmdLine& cmd) {
    // m_adminID holds the identity as entered and m_adminName its normalized form, so an option
    // sets both but only the second is converted.
    m_adminID = m_adminName;
    std::string value;
    if (zkncfg_option(cmd, zknAdminIDOpt, &value)) {
        zkncfg_validated(cmd, zknAdminIDOpt);
        m_adminID = value;
        m_adminName = value;
        normalizeUserName(m_adminName);
    }
    bool pwdOnCommandLine = false;
    if (zkncfg_option(cmd, zknAdminPwdOpt, &value)) {
        zkncfg_validated(cmd, zknAdminPwdOpt);
        m_adminPwd = value;
        ZKNStringRef source;
        // An option with an empty source counts as typed on the command line, which decides
        // whether the warning below is shown.
        pwdOnCommandLine = cmd.findOptionSource(ZKNString(zknAdminPwdOpt, -1), source) == 0 && source.getLen() == 0;
    }
    if (!m_adminPwd.empty()) {
        std::string fromFile;
        // The value is tried as a file name first. If no regular file can be opened under it, it
        // stays as the password itself; a refused file ends the parse, so its path is never used
        // as a password.
        switch (readPasswordFile(zkncfg_to_lcp(m_adminPwd), fromFile)) {
            case PasswordFile::kRead: m_adminPwd = fromFile; break;
            case PasswordFile::kRefused:
                m_io->display(zkncfg_secret_file_readable, m_adminPwd.c_str());
                return zkncfg_secret_file_readable;
            case PasswordFile::kNone:
                if (pwdOnCommandLine) m_io->display(zkncfg_password_on_command_line, zknAdminPwdOpt);
                break;
        }
    }
    if (zkncfg_option(cmd, zknHostNameOpt, &value)) {
        zkncfg_validated(cmd, zknHostNameOpt);
        m_hostName = value;
    }
    if (zkncfg_option(cmd, zknAuthPortOpt, &value)) {
        zkncfg_validated(cmd, zknAuthPortOpt);
        // Only leading digits count: "7237x" gives 7237, and text without any gives 0, which
        // needsInteraction treats as no port on a first configuration.
        m_aznPort = leadingInt(value);
    }
    if (zkncfg_option(cmd, zknSSLEnableOpt, &value)) {
        zkncfg_validated(cmd, zknSSLEnableOpt);
        m_sslEnable = zkncfg_iequals(value, "yes");
        m_sslEnableSet = true;
        m_sslEnableGiven = true;
    }
    if (zkncfg_option(cmd, zknKeyfileOpt, &value)) {
        zkncfg_validated(cmd, zknKeyfileOpt);
        m_keyFile = value;
    }
    if (zkncfg_option(cmd, zknKeyPwdOpt, &value)) {
        zkncfg_validated(cmd, zknKeyPwdOpt);
        m_keyFilePwd = value;
        ZKNStringRef source;
        if (cmd.findOptionSource(ZKNString(zknKeyPwdOpt, -1), source) == 0 && source.getLen() == 0)
            m_io->display(zkncfg_password_on_command_line, zknKeyPwdOpt);
    }
    if (zkncfg_option(cmd, zknKeyLabelOpt, &value)) {
        zkncfg_validated(cmd, zknKeyLabelOpt);
        m_keyLabel = value;
    }
    if (zkncfg_option(cmd, zknSSLPortOpt, &value)) {
        zkncfg_validated(cmd, zknSSLPortOpt);
        m_sslPort = leadingInt(value);
    }
    m_removeObjSpace = false;
    m_removeACLs = false;
    if (zkncfg_option(cmd, zknRemoveOpt, &value)) {
        zkncfg_validated(cmd, zknRemoveOpt);
        if (zkncfg_iequals(value, "acls")) {
            m_removeACLs = true;
        } else if (zkncfg_iequals(value, "objspace")) {
            m_removeObjSpace = true;
        } else if (zkncfg_iequals(value, "all")) {
            m_removeACLs = m_removeObjSpace = true;
        } else if (!zkncfg_iequals(value, "none")) {
            m_io->display(DVZCO0426E, value.c_str());
            return DVZCO0427E;
        }
        // "none" gets here too, with both flags false: the choice is then settled and
        // needsInteraction does not ask about removal again.
        m_removeSet = true;
    }
    return 0;
}

unsigned long ZKNProxyConfig::registryType() const { return static_cast<unsigned long>(zkn_determine_registry_type()); }

bool ZKNProxyConfig::needsInteraction(bool configureAction, bool firstTime) {
    // This query also acts: it fills in defaults and may open the administration context. A
    // m_needAdmin already set is kept, so the context is not tried again here.
    if (!m_needAdmin) {
        if (!m_interactive && m_adminID.empty()) m_adminID = m_adminName;
        if (!m_adminID.empty()) {
            if (m_adminPwd.empty()) {
                if (!m_noPolicyServer) m_needAdmin = true;
            } else if (createAdminContext(configureAction) != 0) {
                m_needAdmin = true;
            }
        } else {
            m_adminID = m_adminName;
            m_needAdmin = true;
        }
    }
    if (configureAction && firstTime) {
        if (m_hostName.empty()) {
            // The looked-up name becomes the suggested answer in an interactive run. Otherwise it
            // is used without a question.
            m_needHostName = m_interactive;
            getAznHostName(m_hostName);
        }
        if (m_aznPort == 0) {
            m_needAznPort = true;
            // Preset before the dialog: an interactive run offers 7237, and aznPortDialog returns
            // at once in any other run, so 7237 stands.
            m_aznPort = 7237;
        }
        if (registryType() == 0 && !m_sslEnableSet) {
            m_needLDAPSSL = true;
            // The preset answer is yes when a user can be asked and no when nobody can.
            m_sslEnable = m_interactive;
        } else if (m_sslEnable) {
            // SSL asked for by option: the key file, its password and the
            // port go through the dialog's checks all the same, or the
            // configuration would name any file as the key file.
            m_needLDAPSSL = true;
        }
    }
    if (!configureAction && !m_removeSet) m_needCleanObjSpace = true;
    return m_needAdmin || m_needHostName || m_needAznPort || m_needLDAPSSL || m_needCleanObjSpace;
}

unsigned long ZKNProxyConfig::requestInfo(bool configureAction, bool firstTime) {
    m_io->log("\n");
    if (registryType() == 0) {
        m_io->logMessage(DVZCO0001I);
    } else {
        char* domain = nullptr;
        if (zkn_bexa_check_multidomain(&domain) != 0)
            m_io->logMessage(DVZCO0003I, domain != nullptr ? domain : "");
        else
            m_io->logMessage(DVZCO0002I);
        // The name is released only after the message has used it; free accepts the null left when
        // no domain was returned.
        free(domain);
    }
    m_io->log("\n\n");
    using Dialog = unsigned long (ZKNProxyConfig::*)(bool, bool, bool);
    // The order of the pushes is the order of the questions, and going back follows it too.
    std::vector<Dialog> chain;
    if (m_needHostName) chain.push_back(&ZKNProxyConfig::hostNameDialog);
    if (m_needAdmin) chain.push_back(&ZKNProxyConfig::adminDialog);
    if (m_needAznPort) chain.push_back(&ZKNProxyConfig::aznPortDialog);
    if (m_needLDAPSSL) chain.push_back(&ZKNProxyConfig::ldapSSLDialog);
    if (m_needCleanObjSpace) chain.push_back(&ZKNProxyConfig::cleanObjSpaceDialog);
    size_t i = 0;
    while (i < chain.size()) {
        // Going back is offered from the second dialog on, and from the first only if the caller
        // allows it. With three dialogs, back in the second shows the first again, while back in
        // the first returns ZKNCFG_BACK to the caller.
        const unsigned long st = (this->*chain[i])(configureAction, firstTime, m_backAllowed || i > 0);
        if (st == 0) {
            ++i;
        } else if (st == ZKNCFG_BACK) {
            if (i == 0) return st;
            --i;
        } else {
            return st;
        }
    }
    return 0;
}

unsigned long ZKNProxyConfig::hostNameDialog(bool, bool, bool) {
    if (!m_interactive) return 0;
    return m_io->retrieve(zkncfg_host_name_prompt, &m_hostName, false);
}

unsigned long ZKNProxyConfig::aznPortDialog(bool, bool, bool) {
    if (!m_interactive) return 0;
    return m_io->retrieve(zkncfg_auth_port_prompt, &m_aznPort);
}

unsigned long ZKNProxyConfig::cleanObjSpaceDialog(bool, bool, bool) {
    bool remove = false;
    if (m_interactive) {
        if (unsigned long st = m_io->retrieve(zkncfg_remove_prompt, &remove)) return st;
    }
    // Marks the question as answered, also in a run without a user, where remove stays false and
    // the object space is kept.
    m_removeSet = true;
    m_removeObjSpace = remove;
    return 0;
}

unsigned long ZKNProxyConfig::adminDialog(bool configureAction, bool, bool) {
    if (!m_interactive) {
        // Without a policy server there is nobody to sign on to, so missing credentials are no
        // error.
        if (m_noPolicyServer) return 0;
        if (m_adminPwd.empty()) {
            m_io->display(DVZCO0424E, zknAdminPwdOpt);
            return DVZCO0425E;
        }
        if (m_adminID.empty()) {
            m_io->display(DVZCO0424E, zknAdminIDOpt);
            return DVZCO0425E;
        }
        return createAdminContext(configureAction);
    }
    // Asks until a context can be created. The other way out is a status from retrieve, which is
    // passed on unchanged.
    for (;;) {
        if (unsigned long st = m_io->retrieve(zkncfg_admin_id_prompt, &m_adminID, false)) return st;
        if (unsigned long st = m_io->retrieve(zkncfg_admin_pwd_prompt, &m_adminPwd, true)) return st;
        if (m_adminID.empty() || m_adminPwd.empty()) continue;
        m_adminName = m_adminID;
        normalizeUserName(m_adminName);
        if (createAdminContext(configureAction) == 0) return 0;
        // A rejected password is wiped and cleared, so the next round does not start from it.
        std::fill(m_adminPwd.begin(), m_adminPwd.end(), '\0');
        m_adminPwd.clear();
    }
}

unsigned long ZKNProxyConfig::configure(bool firstTime) {
    struct Step {
        bool firstOnly;
        std::function<unsigned long()> run;
        unsigned long shown;  // 0: the step shows its own
    };
    // Run in table order, with no undoing of earlier steps after a failure. Steps with firstOnly
    // set are skipped on later runs: with firstTime false only the admin service, virtual host and
    // group steps remain.
    const Step steps[] = {
        {true, [this] { return configureAZNAPIClient(); }, DVZCO0246E},
        {true, [this] { return configureLDAPSSL(); }, 0},
        {true, [this] { return configureACLs(); }, DVZCO0249E},
        {true, [this] { return configureProxyIF(); }, DVZCO0198E},
        {true, [this] { return configureAutoStart(); }, DVZCO0211E},
        {true, [this] { return storeSystemUser(); }, 0},
        {false, [this] { return configureAdminService(); }, DVZCO0247E},
        {false, [this] { return configureVirtualHosts(); }, DVZCO0205E},
        {false, [this] { return addWebServerUsersToSarnikGroup(); }, 0},
    };
    for (const Step& step : steps) {
        if (step.firstOnly && !firstTime) continue;
        if (step.run() != 0) {
            // A step with a zero code has displayed its own message, so nothing is added; the
            // caller gets DVZCO0243E either way.
            if (step.shown != 0) m_io->display(step.shown);
            return DVZCO0243E;
        }
    }
    return 0;
}

unsigned long ZKNProxyConfig::unconfigure(bool allVHosts) {
    bool failed = false;
    // Needed for unregistering the server, which is identified by its host name as well as its own
    // name.
    if (m_hostName.empty()) getAznHostName(m_hostName);
    // The status is dropped on purpose of going on: the local parts, such as the start-up line,
    // can be removed without a context.
    createAdminContext(false);
    if (m_removeObjSpace && unconfigureAdminService() != 0) {
        m_io->display(DVZCO0248W);
        failed = true;
    }
    if (unconfigureVirtualHosts() != 0) {
        m_io->display(DVZCO0205E);
        failed = true;
    }
    // These parts are shared by all virtual hosts, so they stay while one remains configured. A
    // request to remove the ACLs therefore has no effect in a partial unconfiguration.
    if (allVHosts) {
        if (unconfigureAutoStart() != 0) {
            m_io->display(DVZCO0214W);
            failed = true;
        }
        if (m_removeACLs && unconfigureACLs() != 0) {
            m_io->display(DVZCO0250W);
            failed = true;
        }
        if (unconfigureProxyIF() != 0) {
            m_io->display(DVZCO0201W);
            failed = true;
        }
        // Comes last because it withdraws the server's registration and deletes its key files.
        if (unconfigureAZNAPIClient() != 0) {
            m_io->display(DVZCO0238W);
            return DVZCO0245E;
        }
    }
    return failed ? DVZCO0245E : 0;
}
