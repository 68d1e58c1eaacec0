// The plug-in's action group, default ACL and policy-server groups, and the
// web server's accounts in the proxy's operating-system group.
#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>

#include "kv/kv_svc.h"
#include "nqe/nqe.h"
#include "ytadmin_policy.h"
#include "zkn/zkn_code_pages.h"
#include "zkn/zkn_stanza_file.h"
#include "zkn_config_io.h"
#include "zkn_owner_changes.h"
#include "zkn_proxy_config.h"
#include "zkn_web_config.h"

namespace {

constexpr const char* kDefaultAcl = "default-kvsarnik";
constexpr unsigned long kNone = static_cast<unsigned long>(-1);

struct PluginAction {
    const char* letter;
    const char* type;
    unsigned long label;
};
const PluginAction zkn_action_group[] = {
    {"r", "HTTP", zkncfg_action_read},          {"m", "HTTP", zkncfg_action_modify},
    {"d", "HTTP", zkncfg_action_delete},        {"N", "WebDAV", zkncfg_action_create},
    {"R", "WebDAV", zkncfg_action_property_read}, {"M", "WebDAV", zkncfg_action_property_modify},
    {"p", "Proxy", zkncfg_action_proxy},
};

// gpasswd -a USER GROUP, run directly: it locks and updates /etc/group and
// /etc/gshadow together, so a concurrent account change is never lost.
int runGpasswd(const std::string& user, const std::string& group) {
    fflush(stdout);
    const pid_t pid = fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        const int quiet = open("/dev/null", O_WRONLY);
        if (quiet >= 0) dup2(quiet, 1);
        for (const char* program : {"/usr/bin/gpasswd", "/usr/sbin/gpasswd", "/bin/gpasswd"})
            execl(program, program, "-a", user.c_str(), group.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

bool ZKNProxyConfig::groupExists(const std::string& name, std::string* id) {
    ytadmin_group* group = nullptr;
    ytadmin_response* response = nullptr;
    const int ok = ytadmin_group_get(m_adminContext, name.c_str(), &group, &response);
    const bool exists = ok == 1 && ytadmin_response_getok(response) && group != nullptr;
    if (exists && id != nullptr) *id = ytadmin_group_getid(group);
    ytadmin_free(group);
    ytadmin_free(response);
    return exists;
}

unsigned long ZKNProxyConfig::createAdminGroup(const std::string& name, const std::string& description) {
    std::string normalised = name;
    normalizeGroupName(normalised);
    ytadmin_group* adminGroup = nullptr;
    ytadmin_response* response = nullptr;
    ytadmin_group_get(m_adminContext, m_adminGroup.c_str(), &adminGroup, &response);
    if (unsigned long st = examineAdminAPIRsp(&response, "ytadmin_group_get", kNone)) {
        ytadmin_free(adminGroup);
        return st;
    }
    const std::string dn = adminGroup != nullptr ? ytadmin_group_getdn(adminGroup) : "";
    ytadmin_free(adminGroup);
    const char* match = nqe_strstr(zknsvc_get_utf8_code_page(), dn.c_str(), "yt-admin");
    if (match == nullptr) {
        KV_SVC_MSG_UTF8(kv_zkn_config_svc_handle, 3, svc_c_sev_error, DVZCO0413E, dn.c_str());
        return DVZIC1035E;
    }
    const size_t at = static_cast<size_t>(match - dn.c_str());
    const std::string newDn = dn.substr(0, at) + name + dn.substr(at + 8);
    ytadmin_group_create2(m_adminContext, normalised.c_str(), newDn.c_str(), name.c_str(), nullptr, &response);
    if (response == nullptr) return 0;
    bool created = ytadmin_response_getok(response) != 0;
    if (ytadmin_response_getreason(response) == YTADMIN_REASON_EXISTS) {
        ytadmin_free(response);
        response = nullptr;
        ytadmin_group_import2(m_adminContext, normalised.c_str(), newDn.c_str(), nullptr, &response);
        if (response == nullptr) return 0;
        created = ytadmin_response_getok(response) != 0 || ytadmin_response_getreason(response) == YTADMIN_REASON_EXISTS;
        if (!created) return examineAdminAPIRsp(&response, "ytadmin_group_import2", kNone);
    } else if (!created) {
        return examineAdminAPIRsp(&response, "ytadmin_group_create2", kNone);
    }
    ytadmin_free(response);
    if (!description.empty()) {
        response = nullptr;
        ytadmin_group_setdescription(m_adminContext, normalised.c_str(), description.c_str(), &response);
        ytadmin_free(response);
    }
    return 0;
}

unsigned long ZKNProxyConfig::configureACLs() {
    unsigned long count = 0;
    char** names = nullptr;
    ytadmin_response* response = nullptr;
    ytadmin_action_list_in_group(m_adminContext, m_actionGroup.c_str(), &count, &names, &response);
    for (unsigned long i = 0; i < count; ++i) ytadmin_free(names[i]);
    ytadmin_free(names);
    ytadmin_free(response);
    // The action group of an earlier configuration stands for the whole step.
    if (count > 0) return 0;
    response = nullptr;
    ytadmin_action_group_create(m_adminContext, m_actionGroup.c_str(), &response);
    if (unsigned long st = examineAdminAPIRsp(&response, "ytadmin_action_group_create", kNone)) return st;
    for (const PluginAction& a : zkn_action_group) {
        const std::string label = zkncfg_message(a.label);
        if (label.empty()) return DVZIC0012E;
        response = nullptr;
        ytadmin_action_create_in_group(m_adminContext, a.letter, label.c_str(), a.type, m_actionGroup.c_str(), &response);
        examineAdminAPIRsp(&response, "ytadmin_action_create_in_group", kNone);
    }
    response = nullptr;
    ytadmin_acl_create(m_adminContext, kDefaultAcl, &response);
    if (unsigned long st = examineAdminAPIRsp(&response, "ytadmin_acl_create", kNone)) return st;
    const char* full = "BRTabcdmsv[KVSarnik]Rr";
    ytadmin_acl_setgroup(m_adminContext, kDefaultAcl, m_adminGroup.c_str(), full, &response);
    examineAdminAPIRsp(&response, "ytadmin_acl_setgroup", kNone);
    ytadmin_acl_setuser(m_adminContext, kDefaultAcl, m_adminName.c_str(), full, &response);
    examineAdminAPIRsp(&response, "ytadmin_acl_setuser", kNone);
    ytadmin_acl_setanyother(m_adminContext, kDefaultAcl, "T[KVSarnik]Rr", &response);
    examineAdminAPIRsp(&response, "ytadmin_acl_setanyother", kNone);
    ytadmin_acl_setunauth(m_adminContext, kDefaultAcl, "T", &response);
    examineAdminAPIRsp(&response, "ytadmin_acl_setunauth", kNone);
    if (unsigned long st = createAdminGroup("kvsarnik-mpa-servers", "Controls Multiplexing Proxy Agent servers"))
        return st;
    ytadmin_acl_setgroup(m_adminContext, kDefaultAcl, m_proxyAgentGroup.c_str(), "BRT[KVSarnik]p", &response);
    examineAdminAPIRsp(&response, "ytadmin_acl_setgroup(default-kvsarnik, kvsarnik-mpa-servers, BRT[KVSarnik]p)", kNone);
    for (const std::string* group : {&m_vortaneServersGroup, &m_vortaneProxyAgentGroup}) {
        std::string id;
        if (!groupExists(*group, &id)) continue;
        ytadmin_acl_setgroup(m_adminContext, kDefaultAcl, id.c_str(), "BRT[KVSarnik]p", &response);
        examineAdminAPIRsp(&response, "ytadmin_acl_setgroup", kNone);
    }
    std::string id;
    if (groupExists(m_serversGroup, &id)) {
        ytadmin_acl_setgroup(m_adminContext, "default-management", id.c_str(), "TW", &response);
        examineAdminAPIRsp(&response, "ytadmin_acl_setgroup", kNone);
    }
    return 0;
}

unsigned long ZKNProxyConfig::unconfigureACLs() {
    // The ACLs stay while any plug-in object space does.
    if (countPluginObjectSpaces() > 0) return 0;
    bool failed = false;
    ytadmin_response* response = nullptr;
    ytadmin_acl_delete(m_adminContext, kDefaultAcl, &response);
    failed |= examineAdminAPIRsp(&response, "ytadmin_acl_delete", YTADMIN_STATUS_NO_ACL) != 0;
    ytadmin_free(response);
    response = nullptr;
    ytadmin_action_group_delete(m_adminContext, m_actionGroup.c_str(), &response);
    failed |= examineAdminAPIRsp(&response, "ytadmin_action_group_delete", YTADMIN_STATUS_NO_ACTION_GROUP) != 0;
    ytadmin_free(response);
    for (const std::string* group : {&m_proxyAgentGroup, &m_serversGroup}) {
        if (!groupExists(*group)) continue;
        response = nullptr;
        ytadmin_group_delete2(m_adminContext, group->c_str(), 1, &response);
        failed |= examineAdminAPIRsp(&response, "ytadmin_group_delete2", kNone) != 0;
    }
    return failed ? DVZCO0245E : 0;
}

unsigned long ZKNProxyConfig::addUsersToGroup(const std::string& group, const std::vector<std::string>& users) {
    const std::string groupName = zkncfg_to_lcp(group);
    // A group the system does not have leaves everything as it is.
    const struct group* gr = getgrnam(groupName.c_str());
    if (gr == nullptr) return 0;
    std::vector<std::string> members;
    for (char** m = gr->gr_mem; m != nullptr && *m != nullptr; ++m) members.push_back(*m);
    for (const std::string& user : users) {
        const std::string name = zkncfg_to_lcp(user);
        if (std::find(members.begin(), members.end(), name) != members.end()) continue;
        if (!zkncfg_owner_changes_possible(*m_io)) continue;
        if (runGpasswd(name, groupName) != 0) return zkncfg_group_add_failed;
    }
    return 0;
}

unsigned long ZKNProxyConfig::addWebServerUsersToSarnikGroup() {
    std::string selected;
    if (unsigned long st = m_webConfig->getVirtualHosts(selected, nullptr)) return st;
    std::vector<std::string> users;
    for (const std::string& element : zkncfg_split_list(selected)) {
        std::string user;
        if (m_webConfig->getUserName(element, user) != 0 || user.empty()) {
            m_io->display(DVZCO0403E, element.c_str());
            return DVZCO0236E;
        }
        if (std::find(users.begin(), users.end(), user) == users.end()) users.push_back(user);
    }
    return addUsersToGroup(m_systemGroup, users);
}

// The account is recorded only when it is not the installation's own: for a
// run below an installation root without root rights, the caller's.
unsigned long ZKNProxyConfig::storeSystemUser() {
    if (!m_recordSystemUser) return 0;
    const std::pair<std::string, const char*> files[] = {{zkncfg_paths().configFile, "kvweb-plugins"},
                                                         {zkncfg_paths().mgrConfigFile, "kvsarnikmgr"}};
    for (const auto& [path, stanza] : files) {
        const std::string upath = zkncfg_to_utf8(path);
        uint32_t status = 0;
        zknStanzaFile* f = zknStzFileOpen(path.c_str(), ZKN_STZ_READ_WRITE, &status);
        if (f == nullptr) {
            m_io->display(DVZCO0233E, upath.c_str());
            return status != 0 ? status : DVZCO0233E;
        }
        if (zknStzAddStanza(f, stanza) != 1 || f->status != 0) {
            m_io->display(DVZCO0234E, stanza, upath.c_str());
            zknStzFileClose(f);
            return DVZCO0236E;
        }
        for (const auto& [key, value] : {std::pair<const char*, const std::string*>{"user", &m_systemUser},
                                         std::pair<const char*, const std::string*>{"group", &m_systemGroup}}) {
            if (zknStzAddEntry(f, key, zkncfg_to_lcp(*value).c_str()) != 1 || f->status != 0) {
                m_io->display(DVZCO0235E, key, stanza, upath.c_str());
                zknStzFileClose(f);
                return DVZCO0236E;
            }
        }
        zknStzFileClose(f);
    }
    return 0;
}
