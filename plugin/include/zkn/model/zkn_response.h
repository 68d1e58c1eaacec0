/* The response to a web request as the core and the answer reader see it. */
#ifndef ZKN_RESPONSE_H
#define ZKN_RESPONSE_H

#include "zkn/model/zkn_message.h"
#include "zkn/zkn_buffer.h"

class ZKNResponse : public ZKNMessage {
public:
    ZKNResponse() = default;

    /* A response answers no header questions unless its class says so. */
    unsigned long getUTF8Header(const ZKNStringRef& name, ZKNStringRef* value) override;
    unsigned long getNCPHeader(const ZKNStringRef& name, ZKNNCPStringRef* value) override;
    unsigned long getNextUTF8Header(ZKNStringRef* value) override;
    unsigned long getNextNCPHeader(ZKNNCPStringRef* value) override;

    virtual unsigned long getCookie(const ZKNStringRef& name, ZKNNCPStringRef* value, ZKNNCPStringRef* path,
                                    ZKNNCPStringRef* domain, ZKNNCPStringRef* expires,
                                    ZKNNCPStringRef* comment, int* version, int* secure);
    virtual unsigned long setCookie(const ZKNStringRef& name, const ZKNStringRefT<char>& value,
                                    const ZKNStringRefT<char>* path, const ZKNStringRefT<char>* domain,
                                    const ZKNStringRefT<char>* expires, const ZKNStringRefT<char>* comment,
                                    int version, int secure) = 0;
    virtual unsigned long getBody(ZKNBuffer* body);
    /* The response as raw HTTP text. */
    virtual unsigned long getHTTPBuffer(ZKNBuffer* http);
    virtual unsigned long setBody(const ZKNBuffer& body) = 0;
    /* The body is the content of the file at path. */
    virtual unsigned long setBody(const char* path) = 0;
    virtual unsigned long getCode(int* code);
    virtual unsigned long setCode(int code) = 0;
    virtual unsigned long getSubCode(int* code);
    virtual unsigned long setSubCode(int) { return 0; }
    virtual unsigned long getContentType(ZKNNCPStringRef* type);
    virtual unsigned long setContentType(const ZKNStringRefT<char>& type) = 0;
    virtual unsigned long setKeepAlive();
    /* The web server sends its own default body for the code set. */
    virtual unsigned long setIsDefaultBody(bool isDefault) = 0;
    /* Arranges that the web server's response is captured and handed back
     * to the daemon under the session id. */
    virtual unsigned long setCaptureRsp(const ZKNStringRef& sessionId, const ZKNStringRef& vhostId,
                                        const ZKNStringRef& uri, int secure);
    /* Discards what was set so far. */
    virtual unsigned long beginNew() { return 0; }
    virtual unsigned long setBodyToDefault() { return 0; }

    bool keepAlive() const { return m_keepAlive; }
    bool isDefaultBody() const { return m_defaultBody; }
    /* The session id under which the daemon asked for this response; empty
     * unless the response stands for a captured one. */
    const ZKNStringRef& getCaptureSessionID() const { return m_captureSessionId; }

protected:
    bool m_keepAlive = false;
    bool m_defaultBody = false;
    ZKNStringRef m_captureSessionId;
};

#endif
