/* A response the daemon shapes through Apache's request record. Headers
 * and generated bodies wait in the per-request record until the core
 * finalises the response. */
#ifndef ZKN_APACHE20_RESPONSE_H
#define ZKN_APACHE20_RESPONSE_H

#include "httpd.h"
#include "zkn/model/zkn_response.h"

struct zkn_apache20_request_config;
class ZKNTransaction;

class ZKNApache20Response : public ZKNResponse {
public:
    ZKNApache20Response(request_rec* r, ZKNAllocator* allocator);

    unsigned long getUTF8Header(const ZKNStringRef&, ZKNStringRef*) override;
    unsigned long getNCPHeader(const ZKNStringRef&, ZKNNCPStringRef*) override;
    unsigned long getNextUTF8Header(ZKNStringRef*) override;
    unsigned long getNextNCPHeader(ZKNNCPStringRef*) override;
    /* Values holding CR, LF or NUL are refused (0x35f0201a): they would
     * split the response toward the browser. */
    unsigned long setHeader(const ZKNStringRef& name, const ZKNStringRefT<char>& value) override;
    unsigned long addHeader(const ZKNStringRef& name, const ZKNStringRefT<char>& value) override;
    unsigned long getCookie(const ZKNStringRef&, ZKNNCPStringRef*, ZKNNCPStringRef*, ZKNNCPStringRef*,
                            ZKNNCPStringRef*, ZKNNCPStringRef*, int*, int*) override;
    unsigned long setCookie(const ZKNStringRef& name, const ZKNStringRefT<char>& value,
                            const ZKNStringRefT<char>* path, const ZKNStringRefT<char>* domain,
                            const ZKNStringRefT<char>* expires, const ZKNStringRefT<char>* comment, int version,
                            int secure) override;
    unsigned long setBody(const ZKNBuffer& body) override;
    /* Serves the file at an absolute path naming a regular file (else
     * 0x35f02004); Content-Length becomes its size plus the chunks set
     * before it. */
    unsigned long setBody(const char* path) override;
    unsigned long getCode(int* code) override;
    unsigned long setCode(int code) override;
    unsigned long getContentType(ZKNNCPStringRef* type) override;
    unsigned long setContentType(const ZKNStringRefT<char>& type) override;
    unsigned long setIsDefaultBody(bool isDefault) override;
    unsigned long beginNew() override;

protected:
    unsigned long createHeaderSet();
    unsigned long getRequestConfig(zkn_apache20_request_config** config);
    /* Puts the header set, then the table, over Apache's error headers. */
    void applyHeaders(apr_table_t* table);
    unsigned long bodyBrigade(zkn_apache20_request_config* config, apr_bucket_brigade** brigade);

    request_rec* m_req;
    ZKNTransaction* m_transaction = nullptr;
    ZKNAllocator* m_alloc;
    bool m_codeSet = false;
    apr_table_t* m_headers = nullptr;
};

class ZKNApache20NativeResponse : public ZKNApache20Response {
public:
    ZKNApache20NativeResponse(request_rec* r, ZKNAllocator* allocator) : ZKNApache20Response(r, allocator) {}
    unsigned long finalizeHeader() override;
    unsigned long setCaptureRsp(const ZKNStringRef& sessionId, const ZKNStringRef& vhostId, const ZKNStringRef& uri,
                                int secure) override;
    bool captureAsked() const { return m_captureAsked; }

private:
    bool m_captureAsked = false;
};

class ZKNApache20CapturedResponse : public ZKNApache20Response {
public:
    /* sessionId and http are borrowed; table is the record's header table. */
    ZKNApache20CapturedResponse(request_rec* r, const char* sessionId, int sessionIdLen, const ZKNLCPString& http,
                                apr_table_t* table, ZKNAllocator* allocator);
    unsigned long finalizeHeader() override;
    unsigned long getHTTPBuffer(ZKNBuffer* http) override;

private:
    const ZKNLCPString& m_http;
    apr_table_t* m_table;
};

#endif
