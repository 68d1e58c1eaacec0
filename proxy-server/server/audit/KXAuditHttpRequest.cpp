// The HTTP request audit event: see KXAuditHttpRequest.h.
#include "server/audit/KXAuditHttpRequest.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "http/http_request.h"
#include "http/http_response.h"
#include "http/server/KxConnector.h"
#include "http/server/h_s_t.h"
#include "server/audit/KXAuditAuthn.h"
#include "server/audit/KXAuditHttpReqData.h"
#include "server/config/kx_config.h"
#include "server/logging/log_escape.h"
#include "server/logging/request_audit_log.h"

namespace {

constexpr int32_t kHttpRequestEvent = 109;
const char kApplicationSpecific[] = "application specific";

// The copy comes from malloc because the destructor and the callers of wrapXMLMessage release it
// with free. It is null when the allocation fails.
char* copy(const std::string& text) {
    char* out = static_cast<char*>(std::malloc(text.size() + 1));
    if (out != nullptr) std::memcpy(out, text.c_str(), text.size() + 1);
    return out;
}

}  // namespace

KXAuditHttpRequest::KXAuditHttpRequest(unsigned long status, HTTPResponse* response, h_s_t* h) : KXAudit(status) {
    unsigned long code = status;
    const char* reason = kApplicationSpecific;
    // With the setting off the given status stands and the response is not looked at: status 0
    // with a 404 response is still recorded as 0, with the reason "application specific".
    if (kxcfg.aznapi_configuration_http_audit_detailed_status != 0) {
        // The most telling reason first: the authentication failure, then
        // an authorization denial, then any failure the request met.
        const KXAuditAuthn* authn = h != nullptr ? h->authn_audit : nullptr;
        const KXAuditHttpReqData* request = h != nullptr ? h->request_audit : nullptr;
        if (authn != nullptr && authn->getFailReason() != 0) {
            code = authn->getFailReason();
            reason = authn->getFailReasonString();
        } else if (request != nullptr && request->isAznFailure()) {
            code = request->getReqFailReason();
            reason = request->getReqFailReasonString();
        } else if (request != nullptr && request->getReqFailReason() != 0) {
            // A failure that is not an authorization denial gives its code but keeps the general
            // reason text.
            code = request->getReqFailReason();
        } else if (status == 0) {
            const uint32_t http = response != nullptr ? response->statusCode : 0;
            // The HTTP code is consulted when nothing else has failed. A 304 gives code 0 and no
            // reason, while a 404 becomes the audit status itself. A non-zero status skips this
            // branch and is kept.
            if (http >= 200 && http <= 399) {
                code = 0;
                reason = nullptr;
            } else {
                code = http;
            }
        }
    }
    // The base constructor set status and outcome from the raw status. Both are replaced by the
    // derived code here, before init sends them, so that they agree with the sink chosen below.
    statusCode_ = code;
    outcome_ = code != 0 ? 1 : 0;
    reason_ = reason;
    sink_ = kx_audit_sink(code == 0 ? KX_SINK_HTTP_SUCCESS : KX_SINK_HTTP_FAILURE);
    eventNumber_ = kHttpRequestEvent;
}

KXAuditHttpRequest::~KXAuditHttpRequest() {
    std::free(requestText_);
    std::free(agent_);
    std::free(referer_);
    std::free(wrappedUrl_);
}

void KXAuditHttpRequest::setMoreAttributes(h_s_t* h, HTTPRequest* request, HTTPResponse* response, const char* url) {
    set("dvtrc resource", "6");
    set("dvtrc rsrcaction", "httpRequest");
    // A derived success has no reason, and set hands its value on to the library unchecked.
    if (reason_ != nullptr) set("dvtrc reason", reason_);
    // set tests event_ for itself, but the library calls below take it directly.
    if (event_ == nullptr) return;
    const int webType = h != nullptr && h->connector != nullptr ? h->connector->getWebType() : 1;
    DVAuditEventSetNameVal(event_, "dvtrc legacyaction", webType, &libraryStatus_);
    DVAuditAddResourceAccessHTTPURL(event_, url, request != nullptr ? request->method.getChars() : nullptr,
                                    response != nullptr ? response->statusCode : 0, 0, 0, &libraryStatus_);
    set("dvtrc nameinapp", url);
    set("dvtrc rsrc type", "url");
}

// Call this after setCred, since credential_ is copied into common_ here, and at most once for an
// object, since the wrapped texts are stored over the old pointers without freeing them.
void KXAuditHttpRequest::setLegacyAuditing(const char* clientAddress, const char* decodedUrl,
                                           const char* requestText, const char* referer, const char* agent,
                                           uint64_t bytes) {
    // The escaped string is a temporary that lives until the end of this statement, and
    // wrapXMLMessage makes its own copy. common_.url then points at wrappedUrl_, which the
    // destructor frees.
    wrapXMLMessage(kx_log_escaped(decodedUrl).c_str(), &wrappedUrl_);
    common_.kind = 5;
    common_.client_address = clientAddress;
    common_.status = statusCode_;
    common_.credential = credential_;
    common_.url = wrappedUrl_;

    wrapXMLMessage(kx_log_escaped(requestText).c_str(), &requestText_);
    wrapXMLMessage(kx_log_escaped(referer).c_str(), &referer_);
    const std::string plainAgent = kx_log_escaped(agent);
    // With the setting off the agent goes out escaped but without a CDATA section, unlike the
    // request text and the referer.
    if (kxcfg.logging_correct_xml_quoting != 0) {
        wrapXMLMessage(plainAgent.c_str(), &agent_);
    } else {
        agent_ = plainAgent.empty() ? nullptr : copy(plainAgent);
    }
    const auto length = [](const char* text) { return text != nullptr ? std::strlen(text) : 0; };
    // The size the audit library is told is only an estimate: it measures
    // the text itself.
    const size_t size = 20 + length(requestText) + length(agent) + length(referer_);
    if (event_ != nullptr) {
        KVAuditEventAddText(event_, &libraryStatus_, size, "%s\n%lu\n%s\n%s\n", requestText_ ? requestText_ : "",
                            static_cast<unsigned long>(bytes), agent_ ? agent_ : "", referer_ ? referer_ : "");
        KVAuditEventAddCommon(event_, &common_, &libraryStatus_);
    }
}

// The caller owns *out and releases it with free. A null or empty text gives null, so callers must
// put in "" where a string is needed.
void KXAuditHttpRequest::wrapXMLMessage(const char* text, char** out) {
    *out = nullptr;
    if (text == nullptr || *text == '\0') return;
    const std::size_t n = std::strlen(text);
    std::string wrapped;
    wrapped.reserve(2 * n);
    if (kxcfg.logging_correct_xml_quoting != 0) {
        for (const char* p = text; *p != '\0'; ++p) {
            const char c = *p;
            if (c == '"' || c == '&' || c == '\'' || c == '<' || c == '>') {
                char reference[12];
                // The character '<' is 0x3c and becomes "&#x003c;": eight characters and a
                // terminator, which fit in the twelve bytes.
                std::snprintf(reference, sizeof reference, "&#x%04x;", static_cast<unsigned char>(c));
                wrapped += reference;
            } else {
                wrapped += c;
            }
        }
    } else {
        // A "]]>" inside the text would end the section early: it is split
        // across two sections.
        wrapped += "<![CDATA[";
        for (std::size_t i = 0; i < n; ++i) {
            // For "x]]>y" the match is at i = 1. The first section ends after "]]" and the next
            // begins with ">", giving "<![CDATA[x]]]]><![CDATA[>y]]>". The test of i + 2 < n keeps
            // the look-ahead inside the text.
            if (text[i] == ']' && i + 2 < n && text[i + 1] == ']' && text[i + 2] == '>') {
                wrapped += "]]]]><![CDATA[>";
                // The loop's own step adds the third character of the match.
                i += 2;
            } else {
                wrapped += text[i];
            }
        }
        wrapped += "]]>";
    }
    *out = copy(wrapped);
}
