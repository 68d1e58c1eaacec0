// The portal map: junction URLs mapped to a protected object and actions.
// For a request to a mapped URL the back end is told, in the header
// "KV_PORTAL", which objects below that object the user may use with those
// actions. Loaded once at start from stanza [portal-map]; read-only, and so
// read without a lock, afterwards.
#ifndef USERINFO_PORTAL_SVC_H
#define USERINFO_PORTAL_SVC_H

#include <cstddef>
#include <string>
#include <unordered_set>
#include <vector>

#include "azn.h"
#include "userinfo/PortalHashEntry.h"

class HTTPHeaderSet;
class Junction;

class PortalSvc {
public:
    PortalSvc();

    // Adds the entries of [portal-map] in order; the first failure ends the
    // load and keeps the entries added before it.
    unsigned long loadPortalObjs(const char* configFile);
    // The first entry of a key wins; later ones are accepted and ignored.
    unsigned long addPortalPage(const char* url, const char* protectedObject, const char* actions);
    // Appends to *list the objects the credential may use for the request
    // path on the junction; nothing when the path is not mapped.
    unsigned long getPortalObjs(Junction* junction, azn_creds_h_t credential, const char* path,
                                std::vector<std::string>* list) const;

    size_t count() const { return count_; }
    const PortalHashEntry* find(const PortalHashEntry& key) const;

private:
    struct KeyHash {
        size_t operator()(const PortalHashEntry& e) const { return e.hash(); }
    };
    struct KeyEqual {
        bool operator()(const PortalHashEntry& a, const PortalHashEntry& b) const {
            return a.compare(b) == 0;
        }
    };
    std::unordered_set<PortalHashEntry, KeyHash, KeyEqual> map_;
    size_t count_ = 0;
};

// Makes the process-wide portal service and loads it from the configuration
// file; the service exists afterwards whatever the status. A failure other
// than a missing stanza is logged. Called once at start, before requests.
unsigned long portalSvc_init(const char* configFile);
// The process-wide service, or null before portalSvc_init.
const PortalSvc* portalSvc_get();
// Appends the user's portal objects for the path to "KV_PORTAL"; always 0.
unsigned long portalSvc_addHeaders(Junction* junction, azn_creds_h_t credential, const char* path,
                                   HTTPHeaderSet* headers);

#endif
