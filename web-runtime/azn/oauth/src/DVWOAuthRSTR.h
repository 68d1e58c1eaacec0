// The token service's answer to a validation: whether the service
// processed it, whether the request is authorized, the attributes that
// become request headers and the answer's lifetime. Shared read-only by the
// deciding threads and the response cache once read.
#ifndef OAUTH_DVWOAUTHRSTR_H
#define OAUTH_DVWOAUTHRSTR_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "DVWOAuthAttrList.h"
#include "DVWRefPtr.h"
#include "bexsec_axiscpp/AxisTypes.h"

class DVWOAuthRSTR : public DVWRefCount {
public:
    explicit DVWOAuthRSTR(bool lwsEncode) : lwsEncode_(lwsEncode) {}

    // 0, or 0x1005B606 for an attribute that cannot be read.
    unsigned long parse(const bexsec_axiscpp::AnyType* answer);
    unsigned long parseText(const std::string& text);

    bool failed() const { return failed_; }
    bool authorized() const { return authorized_; }
    int64_t expiry() const { return expiry_; }
    const DVWOAuthAttrList& attributes() const { return attributes_; }
    // Every attribute value as a request header ("name: value"), made once
    // when the answer is read, since a cached answer serves many requests.
    const std::vector<std::string>& requestHeaders() const { return headers_; }

    // Offset past the attribute's end tag, or 0 when it has none; the name
    // and type stay empty when one is missing.
    size_t parseAttribute(const std::string& text, size_t at, std::string* name, std::string* type,
                          std::string* value);
    std::string encodeHeader(const std::string& value) const;
    unsigned long processExpiry(const std::string& text);

private:
    bool failed_ = true;
    bool authorized_ = false;
    bool lwsEncode_;
    int64_t expiry_ = 0;
    DVWOAuthAttrList attributes_;
    std::vector<std::string> headers_;
};

#endif
