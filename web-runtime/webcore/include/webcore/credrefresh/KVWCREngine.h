// Rebuilds a user's credential while keeping chosen attributes: a refresh
// makes a fresh credential from the old one's identity and carries over the
// attributes the rules preserve; a failover login starts from the
// credential the authentication service made and carries over the failover
// cookie's preserved attributes. Read-only after initFromConfig, so any
// number of threads may refresh at once.
#ifndef WEBCORE_CREDREFRESH_KVWCRENGINE_H
#define WEBCORE_CREDREFRESH_KVWCRENGINE_H

#include "azn.h"
#include "plox/ploxutils.h"
#include "webcore/credrefresh/KVWCRConfig.h"

class KVWCREngine {
public:
    void initFromConfig(const KVWCRConfig& rules) {
        rules_ = rules;
        initialised_ = true;
    }
    bool initialised() const { return initialised_; }
    const KVWCRConfig& rules() const { return rules_; }

    // *newCreds must be empty (0) on entry; it is filled only on success.
    void refreshCredential(azn_creds_h_t oldCreds, azn_creds_h_t* newCreds, unsigned long* status) const;
    void refreshFailoverCredential(azn_creds_h_t authenticated, const cdsso_attrlist* cookieAttributes,
                                   azn_creds_h_t* newCreds, unsigned long* status) const;

private:
    KVWCRConfig rules_;
    bool initialised_ = false;
};

#endif
