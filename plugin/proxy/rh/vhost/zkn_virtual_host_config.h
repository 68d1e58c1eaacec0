/* The settings of one virtual host, read once from its stanza in
 * "kvsarnik.conf" with the process-wide [kvweb-plugins] fall-backs and the
 * per-host forms of the shared [sessions], [acctmgmt] and [performance]
 * stanzas. Read-only once initialised; modules get a const pointer. */
#ifndef ZKN_VIRTUAL_HOST_CONFIG_H
#define ZKN_VIRTUAL_HOST_CONFIG_H

#include <stdint.h>

#include <string>
#include <vector>

#include "zkn/zkn_strings.h"

class ZKNConfigMgr;

class ZKNVirtualHostConfig {
public:
    ZKNVirtualHostConfig();
    virtual ~ZKNVirtualHostConfig();
    ZKNVirtualHostConfig(const ZKNVirtualHostConfig&) = delete;
    ZKNVirtualHostConfig& operator=(const ZKNVirtualHostConfig&) = delete;

    /* 0, 0x35f020dc for a value its type refuses (logged, nothing applied),
     * 0x35f0200c, or the configuration reader's status. */
    uint32_t initialize(const ZKNStringRef& name, bool unprotected, ZKNConfigMgr* configMgr, int index);

    const ZKNLCPString& name() const { return m_name; }
    const ZKNString& utf8Name() const { return m_utf8Name; }
    const ZKNString& branch() const { return m_branch; }
    const ZKNString& id() const { return m_id; }
    int32_t index() const { return m_index; }
    bool caseSensitive() const { return m_caseSensitive; }
    bool windowsFileSystem() const { return m_windowsFileSystem; }
    bool http() const { return m_http; }
    bool https() const { return m_https; }
    bool unprotected() const { return m_unprotected; }
    bool mpaEnabled() const { return m_mpaEnabled; }
    const ZKNString& mpaProtectedObject() const { return m_mpaProtectedObject; }
    const ZKNString& logoutURI() const { return m_logoutURI; }
    bool reauthLifetimeReset() const { return m_reauthLifetimeReset; }
    int32_t reauthGracePeriod() const { return m_reauthGracePeriod; }
    /* The P3P header value, empty when the host sends none. */
    const ZKNStringRef& p3pHeader() const { return m_p3pHeaderRef; }
    const ZKNString& tagValuePrefix() const { return m_tagValuePrefix; }
    bool enablePop() const { return m_enablePop; }
    bool addSessionIdToCred() const { return m_addSessionIdToCred; }
    const ZKNString& sessionIdCredAttribute() const { return m_sessionIdCredAttribute; }
    bool passThruAuthnError() const { return m_passThruAuthnError; }
    bool ipv6Support() const { return m_ipv6Support; }
    bool compatIPv4Support() const { return m_compatIPv4Support; }
    bool lateLockoutNotification() const { return m_lateLockoutNotification; }
    bool terminateOnReauthLockout() const { return m_terminateOnReauthLockout; }
    int32_t maxCachedHTTPBody() const { return m_maxCachedHTTPBody; }
    /* "allowed-login-hosts" of the host's stanza: wildcard patterns of the
     * hosts, besides this one, whose pages may post the host's login and
     * account forms; null-terminated, null when there are none. */
    const char* const* allowedLoginHosts() const {
        return m_allowedLoginHosts.empty() ? nullptr : m_allowedLoginHostList.data();
    }

private:
    ZKNLCPString m_name;
    ZKNString m_utf8Name;
    ZKNString m_branch;
    ZKNString m_id;
    int32_t m_index = 0;
    bool m_caseSensitive = false;
    bool m_windowsFileSystem = false;
    bool m_http = false;
    bool m_https = false;
    bool m_unprotected = false;
    bool m_mpaEnabled = false;
    ZKNString m_mpaProtectedObject;
    ZKNString m_logoutURI;
    bool m_reauthLifetimeReset = false;
    int32_t m_reauthGracePeriod = 0;
    ZKNString m_p3pHeader;
    ZKNStringRef m_p3pHeaderRef;
    ZKNString m_tagValuePrefix;
    bool m_enablePop = false;
    bool m_addSessionIdToCred = false;
    ZKNString m_sessionIdCredAttribute;
    bool m_passThruAuthnError = false;
    bool m_ipv6Support = false;
    bool m_compatIPv4Support = false;
    bool m_lateLockoutNotification = false;
    bool m_terminateOnReauthLockout = false;
    int32_t m_maxCachedHTTPBody = 0;
    std::vector<std::string> m_allowedLoginHosts;
    std::vector<const char*> m_allowedLoginHostList;
};

#endif
