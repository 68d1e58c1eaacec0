// The credential refresh of one virtual host: per-host rules ("preserve" or
// "refresh" per attribute-name pattern, first match in file order, refresh
// when none matches) and the engine that builds a user's credential anew
// and carries over the preserved attributes of the old one.
#ifndef ZKN_CRED_REFRESH_H
#define ZKN_CRED_REFRESH_H

#include <stdint.h>

#include <string>

#include "webcore/kvwcr.h"

class ZKNConfigMgr;
class ZKNSession;

class ZKNCredRefresh {
public:
    ZKNCredRefresh() = default;
    ZKNCredRefresh(const ZKNCredRefresh&) = delete;
    ZKNCredRefresh& operator=(const ZKNCredRefresh&) = delete;
    ~ZKNCredRefresh();

    /* Reads the rules of the stanza (qualified by the host, the plain one as
     * fall-back). 0; 0x35f02002 without either stanza; 0x35f020dc after one
     * DVZIC0222E per entry that is neither "preserve" nor "refresh". */
    uint32_t initialize(ZKNConfigMgr* mgr, const std::string& stanza, const std::string& vhostName, int vhostIndex);
    /* Gives the session (its lock held) a refreshed credential. 0;
     * 0x35f02010 when not initialized; 0x35f02035 for a session of another
     * host, an unauthenticated one or a refresh that fails. */
    uint32_t refreshCredential(ZKNSession* session);

    bool initialized() const { return m_initialized; }
    int vhostIndex() const { return m_vhostIndex; }

private:
    bool m_initialized = false;
    std::string m_vhostName;
    int m_vhostIndex = -1;
    std::string m_configFile;
    KVWCRConfig* m_rules = nullptr;
    KVWCREngine* m_engine = nullptr;
};

#endif
