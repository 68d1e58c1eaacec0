// Credentials behind the azn_creds_ handles. The attributes are immutable and
// shared between copies; a change makes a private copy first, so copying a
// credential is cheap and two threads never write the same attribute list.
#ifndef KV_AZN_CREDENTIAL_H
#define KV_AZN_CREDENTIAL_H

#include <memory>

#include "attr_list.h"

namespace kvazn {

// Attribute names of the credential that the runtime itself reads.
inline constexpr const char* kAuthenticationLevel = "AUTHENTICATION_LEVEL";
inline constexpr const char* kAuthenticationTime = "AUTHENTICATION_TIME";

struct CredsObject {
    uint64_t tag = kCredsTag;
    std::shared_ptr<const AttrList> attrs;
};

CredsObject* credsFromHandle(azn_creds_h_t handle);
azn_creds_h_t newCredsHandle(std::shared_ptr<const AttrList> attrs);

// Whether the credential is the unauthenticated one (or empty).
bool isUnauthenticated(const AttrList& attrs);

}  // namespace kvazn

#endif
