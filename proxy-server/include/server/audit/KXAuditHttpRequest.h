// The audit event of one HTTP request (event 109), with its outcome derived
// from the request's failure records and, when a legacy audit pool is
// observed, the legacy request fields.
#ifndef KX_SERVER_AUDIT_KXAUDITHTTPREQUEST_H
#define KX_SERVER_AUDIT_KXAUDITHTTPREQUEST_H

#include "server/audit/KXAudit.h"

class HTTPRequest;
class HTTPResponse;

class KXAuditHttpRequest : public KXAudit {
public:
    // status: the request's status code (0 when it succeeded).
    KXAuditHttpRequest(unsigned long status, HTTPResponse* response, h_s_t* h);
    ~KXAuditHttpRequest() override;

    void setMoreAttributes(h_s_t* h, HTTPRequest* request, HTTPResponse* response, const char* url);
    void setLegacyAuditing(const char* clientAddress, const char* decodedUrl, const char* requestText,
                           const char* referer, const char* agent, uint64_t bytes);

    // A newly allocated (std::free) copy of text safe inside XML: with
    // [logging] correct-xml-quoting the five markup characters become
    // character references, else the text is enclosed in CDATA sections.
    // Null for a null or empty text.
    static void wrapXMLMessage(const char* text, char** out);

    const char* reasonText() const { return reason_; }

private:
    const char* reason_ = nullptr;
    kv_audit_common_t common_{};
    char* requestText_ = nullptr;
    char* agent_ = nullptr;
    char* referer_ = nullptr;
    char* wrappedUrl_ = nullptr;
};

#endif
