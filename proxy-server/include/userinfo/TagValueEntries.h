// The "HTTP-Tag-Value" attributes of a protected object's policy, as the
// authorization runtime's extended-attribute service answers for the
// object. The answer depends on the object's name and the policy alone (the
// service never reads the credential), so each thread keeps it per object
// name under the policy generation it was asked in: a request of a junction
// asks the runtime once per thread and policy, and a replaced policy is
// asked again by the next request. No lock: every thread reads its own.
#ifndef USERINFO_TAGVALUEENTRIES_H
#define USERINFO_TAGVALUEENTRIES_H

#include <string>
#include <vector>

#include "azn.h"

class TagValueEntries {
  public:
    // The entries ("attribute=header", in the policy's order) of the object
    // whose name as built is `objectText` (normalised only when the runtime
    // is asked: a name an earlier request built costs one look-up), valid
    // until the thread's next call. Null with *status and *failed (the call
    // that failed) set when the runtime refuses the query; such an answer is
    // not kept. `creds` only reaches the authorization trace.
    static const std::vector<std::string>* of(const std::string& objectText, azn_creds_h_t creds,
                                              azn_status_t* status, const char** failed);
};

#endif
