// The failover handle: one configuration of failover cookies. It cuts a
// cookie for a user's credential, re-issues it with a fresh activity stamp
// while the session is used, and cracks a cookie presented without a
// session into a new credential: the cookie is decoded and checked, its
// user is authenticated again through the authentication framework with a
// "failover-..." mechanism, and the cookie's attributes the restore rules
// preserve are carried into the credential. The cookie's format lives in
// FailoverToken.h.
//
// After construction the handle is only read: cut, crack and re-issue may
// run on any number of threads at once.
#ifndef WEBCORE_FAILOVER_DVWFAILOVERCOOKIECUTTER_H
#define WEBCORE_FAILOVER_DVWFAILOVERCOOKIECUTTER_H

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "azn.h"
#include "webcore/credrefresh/KVWCRConfig.h"
#include "webcore/credrefresh/KVWCREngine.h"
#include "webcore/kvw_config.h"

class DVWFailoverCookieCutter {
public:
    // Address flags: which parts of the client's address the failover
    // login hands to the authentication framework.
    static constexpr int kAddressIPv4 = 1;
    static constexpr int kAddressAny = 2;

    // NULL-terminated attribute-name lists every add stanza copies.
    static const char* const m_requiredAttributes[];
    static const char* const m_defaultAttributes[];

    // *status is 0 when the handle is usable, else the construction status
    // (reported).
    DVWFailoverCookieCutter(const char* path, const kvw_config_interface_s* cfg, const char* stanza,
                            const char* qualifier, int addressFlags, const char* cookieName, unsigned long* status);
    virtual ~DVWFailoverCookieCutter() = default;
    DVWFailoverCookieCutter(const DVWFailoverCookieCutter&) = delete;
    DVWFailoverCookieCutter& operator=(const DVWFailoverCookieCutter&) = delete;

    bool isDomainCookie() const { return domainCookie_; }
    bool isActivityChecking() const { return updateInterval_ >= 0; }
    std::int64_t lifetime() const { return lifetime_; }
    std::int32_t updateInterval() const { return updateInterval_; }
    const std::vector<std::string>& attributePatterns() const { return patterns_; }

    // A new cookie value (malloc'd, the caller frees it) for the credential.
    // A creation time of 0 is not written. *nextUpdate (when given) gets
    // the earliest time of a re-issue.
    unsigned long cut(azn_creds_h_t creds, std::time_t created, std::time_t lifetimeExpiry,
                      std::time_t activityExpiry, char** value, std::size_t* length, std::time_t* nextUpdate) const;

    // What the failover login needs to know of the client.
    struct Client {
        const char* localDomain = nullptr;
        int family = 0;  // AF_INET, AF_INET6 or 0
        const char* address = nullptr;
        const char* userAgent = nullptr;
        const char* qop = nullptr;
    };
    // The credential of the user the cookie names. *mechanism (when given)
    // gets a malloc'd copy of the mechanism used; *created and
    // *lifetimeExpiry the cookie's "dvwfo3" and "dvwfo2" when present.
    unsigned long crack(const char* value, std::size_t length, const Client& client, char** mechanism,
                        azn_creds_h_t* creds, std::time_t* created, std::time_t* lifetimeExpiry) const;

    // A re-issued cookie with "dvwfo0" = now and "dvwfo1" = the new activity
    // expiry, or no value (status 0) when nothing is due.
    unsigned long freshenActivityTime(const char* value, std::size_t length, std::time_t activityExpiry,
                                      char** out, std::size_t* outLength, std::time_t* nextUpdate) const;

    // The status of a token coder result (only internal errors are reported).
    unsigned long mapCdssoStatus(int code) const;

private:
    unsigned long loadSettings(const char* path, const kvw_config_interface_s* cfg, const char* stanza,
                               const char* qualifier);
    unsigned long readAddStanza(const char* path, const kvw_config_interface_s* cfg, const std::string& stanza,
                                const char* qualifier);
    unsigned long readRestoreStanza(const char* path, const kvw_config_interface_s* cfg,
                                    const std::string& stanza, const char* qualifier);
    void addPattern(const std::string& pattern);

    KVWCREngine engine_;
    KVWCRConfig restoreRules_;
    std::int64_t lifetime_ = 3600;
    bool domainCookie_ = false;
    bool requireLifetime_ = false;
    bool requireActivity_ = false;
    std::int32_t updateInterval_ = 0;
    std::vector<std::string> patterns_;
    bool lifetimeStamp_ = false;
    bool activityStamp_ = false;
    int addressFlags_ = kAddressIPv4;
    int localCodePage_ = 0;
    std::string cookieName_;
    std::string switchUserMarker_;
};

#endif
