// The authorization proxy's side of the configuration program: the policy
// administrator, the server's host and port, the LDAP SSL choices and what
// an unconfiguration removes, and the steps that complete the proxy's
// configuration, register it with the policy server, create its objects,
// ACLs and groups, its interface file and its automatic start.
#ifndef ZKN_PROXY_CONFIG_H
#define ZKN_PROXY_CONFIG_H

#include <set>
#include <string>
#include <vector>

#include "ytadmin.h"
#include "zkn_config.h"

class ZKNWebConfig;

class ZKNProxyConfig : public ZKNConfig {
public:
    ZKNProxyConfig();
    ~ZKNProxyConfig() override;

    unsigned long initialize(ZKNWebConfig* webConfig);

    unsigned long configure(bool firstTime) override;
    unsigned long parseCmdLine(bool configure, bool firstTime, ZKNCmdLine& cmd) override;
    unsigned long requestInfo(bool configure, bool firstTime) override;
    unsigned long unconfigure(bool allVHosts) override;
    bool needsInteraction(bool configure, bool firstTime) override;

    // Dialogs: 0, a failure, or the back status.
    unsigned long hostNameDialog(bool configure, bool firstTime, bool backAllowed);
    unsigned long adminDialog(bool configure, bool firstTime, bool backAllowed);
    unsigned long aznPortDialog(bool configure, bool firstTime, bool backAllowed);
    unsigned long cleanObjSpaceDialog(bool configure, bool firstTime, bool backAllowed);
    unsigned long ldapSSLDialog(bool configure, bool firstTime, bool backAllowed);

    // Authorization client and server registration.
    unsigned long configureAZNAPIClient();
    unsigned long unconfigureAZNAPIClient();
    // The directory of the daemon's audit file, made and given to its
    // account.
    void giveAuditDirectory(const std::string& auditLog);
    unsigned long getServerPrincipalName(const std::string& configFile, std::string& name);
    unsigned long getAZNServerName(const std::string& configFile, std::string& name);
    unsigned long getAznHostName(std::string& host);
    // The interface id file.
    unsigned long configureProxyIF();
    unsigned long unconfigureProxyIF();
    // The administration context and service.
    unsigned long examineAdminAPIRsp(ytadmin_response** response, const char* command, unsigned long accepted);
    unsigned long createAdminContext(bool configure);
    unsigned long configureAdminService();
    unsigned long unconfigureAdminService();
    // Groups, users and ACLs.
    void normalizeUserName(std::string& name);
    void normalizeGroupName(std::string& name) { normalizeUserName(name); }
    unsigned long createAdminGroup(const std::string& name, const std::string& description);
    unsigned long configureACLs();
    unsigned long unconfigureACLs();
    unsigned long addUsersToGroup(const std::string& group, const std::vector<std::string>& users);
    unsigned long addWebServerUsersToSarnikGroup();
    unsigned long storeSystemUser();
    // Virtual-host entries.
    unsigned long configureVirtualHosts();
    unsigned long unconfigureVirtualHosts();
    // LDAP SSL.
    bool checkKeyFileAccess(const std::string& keyFile, const std::string& user, const std::string& group);
    unsigned long configureLDAPSSL();
    // Start-up file.
    bool addLineToFile(const std::string& path, const std::string& line);
    bool removeLineFromFile(const std::string& path, const std::string& line);
    unsigned long configureAutoStart();
    unsigned long unconfigureAutoStart();

    // What the steps use, readable by the tests.
    ZKNWebConfig* m_webConfig = nullptr;
    int m_aznPort = 0;
    std::string m_adminPwd;
    std::string m_hostName;
    std::string m_adminID;
    std::string m_adminName = "sec_warden";
    ytadmin_context* m_adminContext = nullptr;
    bool m_sslEnableSet = false;
    bool m_sslEnable = false;
    // The choice came as an option: the dialog does not ask it again.
    bool m_sslEnableGiven = false;
    std::string m_keyFile;
    std::string m_keyFilePwd;
    std::string m_keyLabel;
    int m_sslPort = 0;
    bool m_removeSet = false;
    bool m_removeObjSpace = false;
    bool m_removeACLs = false;
    bool m_needAdmin = false;
    bool m_needHostName = false;
    bool m_needAznPort = false;
    bool m_needCleanObjSpace = false;
    bool m_needLDAPSSL = false;
    bool m_noPolicyServer = false;
    std::string m_serversGroup = "kvsarnik-servers";
    std::string m_securityGroup = "SecurityGroup";
    std::string m_actionGroup = "KVSarnik";
    std::string m_proxyAgentGroup = "kvsarnik-mpa-servers";
    std::string m_vortaneServersGroup = "vortane-servers";
    std::string m_vortaneProxyAgentGroup = "vortane-mpa-servers";
    std::string m_adminGroup = "yt-admin";
    std::string m_systemUser = "kvsarnik";
    std::string m_systemGroup = "kvsarnik";
    // A run without root rights below an installation root: the proxy runs
    // as the caller, whose names the configuration files then record.
    bool m_recordSystemUser = false;

private:
    // Whether a group exists in the store (its id when it does).
    bool groupExists(const std::string& name, std::string* id = nullptr);
    // The names of the plug-in's object spaces ("/KVSarnik" and below).
    int countPluginObjectSpaces();
    // The web configurator's user registry type (0 LDAP).
    unsigned long registryType() const;
};

#endif
