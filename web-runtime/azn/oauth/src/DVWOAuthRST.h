// The validation request of one OAuth request: seven text fragments sent
// as the content of a WS-Trust RequestSecurityToken, the sixth holding the
// request's attributes.
#ifndef OAUTH_DVWOAUTHRST_H
#define OAUTH_DVWOAUTHRST_H

#include <string>

#include "bexsec_axiscpp/AxisTypes.h"

class DVWOAuthData;

class DVWOAuthRST {
public:
    static constexpr int kFragments = 7;

    // 0, or 0x1005B38A for a mode that is neither OAuth 1.0 nor bearer.
    unsigned long formatRequest(const DVWOAuthData& data);
    const bexsec_axiscpp::AnyType* request();
    std::string text() const;

    // The attribute text; with `masked` the signature and the access token
    // are covered (for traces).
    static std::string createAttributes(const DVWOAuthData& data, bool masked);

private:
    std::string fragments_[kFragments];
    char* view_[kFragments] = {};
    bexsec_axiscpp::AnyType any_;
};

#endif
