// The reader of a token service's issue answer: a scan of the answer's
// text, fragment by fragment, for each "wst:RequestSecurityTokenResponse"
// with its "wst:RequestedSecurityToken" and "wsu:Expires". Element names
// are matched with these prefixes as text; no XML parser runs.
#ifndef RVOX_DVWRVOXTOKENRSP_H
#define RVOX_DVWRVOXTOKENRSP_H

#include <cstddef>
#include <cstdint>

#include "bexsec_axiscpp/AxisTypes.h"

class DVWRVOXTokenRsp {
public:
    // The answer stays the caller's and must outlive the reader.
    DVWRVOXTokenRsp(bool preserveXmlToken, const bexsec_axiscpp::AnyType* answer);
    DVWRVOXTokenRsp(const DVWRVOXTokenRsp&) = delete;
    DVWRVOXTokenRsp& operator=(const DVWRVOXTokenRsp&) = delete;
    ~DVWRVOXTokenRsp();

    // Reads the next token and its expiry; false (with a message) when
    // there is none or it cannot be read.
    bool parseNext();
    // The token read (malloc'ed; the caller frees it); the reader forgets it.
    char* takeToken();
    // The expiry of the token read, 0 when the answer gave none.
    int64_t expiry() const { return expiry_; }

    // An element's content within text[0, length): its start and length and
    // how much of the text the element takes. limit < 0: no limit. False
    // when the element is not there (or not within the limit).
    static bool locateXMLElement(const char* text, size_t length, long limit, const char* name,
                                 size_t* contentStart, size_t* contentLength, size_t* consumed);

private:
    unsigned long processSecurityToken(const char* content, size_t length);
    unsigned long processExpiry(const char* content, size_t length);
    void freeToken();

    bool preserve_;
    const bexsec_axiscpp::AnyType* answer_;
    int fragment_ = 0;
    size_t offset_ = 0;
    char* token_ = nullptr;
    int64_t expiry_ = 0;
};

#endif
