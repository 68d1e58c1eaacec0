// The issue request of one client: a WS-Trust 1.3 RequestSecurityToken
// document built once with the DOM and serialised, then split at the
// placeholder of its token count, so that each token request only puts the
// count between the two halves.
#ifndef RVOX_DVWRVOXTOKENREQ_H
#define RVOX_DVWRVOXTOKENREQ_H

#include <string>

#include "DVWXMLString.h"
#include "bexsec_axiscpp/AxisTypes.h"

class DVWRVOXTokenReq {
public:
    // The content of one request: prefix, count, suffix.
    class Request {
    public:
        Request() = default;
        Request(const Request&) = delete;
        Request& operator=(const Request&) = delete;
        const bexsec_axiscpp::AnyType* any() const { return &any_; }

    private:
        friend class DVWRVOXTokenReq;
        char count_[256] = {};
        char* pieces_[3] = {nullptr, nullptr, nullptr};
        bexsec_axiscpp::AnyType any_;
    };

    DVWRVOXTokenReq() = default;
    DVWRVOXTokenReq(const DVWRVOXTokenReq&) = delete;
    DVWRVOXTokenReq& operator=(const DVWRVOXTokenReq&) = delete;

    // Builds the template; 0, 0x38CFC19F (the DOM could not be made) or
    // 0x38CFC1A0 (no placeholder in the serialised text).
    unsigned long initialize(const char* appliesTo, const char* serviceName, const char* issuer,
                             const char* tokenType);
    unsigned long formatRequest(int count, Request* request) const;

    // The two halves (tests).
    const std::string& prefix() const { return prefix_; }
    const std::string& suffix() const { return suffix_; }

private:
    unsigned long createReq();

    DVWXMLString appliesTo_, serviceName_, issuer_, tokenType_;
    std::string prefix_, suffix_;
};

#endif
