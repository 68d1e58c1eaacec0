// Stands for the plug-in request model (ZKNTransaction, ZKNRequest, ZKNResponse, ZKNServer, ZKNSSLSession, ZKNCertificate) until the plug-in core brings it.
#ifndef ZKN_STANDIN_REQUEST_MODEL_H
#define ZKN_STANDIN_REQUEST_MODEL_H

#include <stdarg.h>
#include <stdio.h>

#include "kv/kv_msg.h"
#include "pic_msgs.h"
#include "zkn/zkn_buffer.h"
#include "zkn/zkn_epoch_version.h"
#include "zkn/zkn_strings.h"

enum zkn_log_levels_e { zkn_log_error = 0, zkn_log_warning = 1, zkn_log_info = 2 };

class ZKNCertificate {
public:
    virtual ~ZKNCertificate() = default;
    virtual unsigned long getIssuerDN(ZKNStringRef*) = 0;
    virtual unsigned long getSubjectDN(ZKNStringRef*) = 0;
    virtual unsigned long getSerialNumber(ZKNStringRef*) = 0;
};

class ZKNSSLSession {
public:
    virtual ~ZKNSSLSession() { delete m_cert; }
    virtual unsigned long getID(ZKNBuffer*) { return DVZIC0001E; }
    virtual int canRequestClientCert() { return 1; }
    virtual unsigned long requestClientCert() { return DVZIC0001E; }
    virtual bool requestCertByRedirect() { return false; }
    ZKNCertificate* getClientCert() const { return m_cert; }
    bool clientCertRequested() const { return m_certRequested; }
    void setClientCertRequested(bool v) { m_certRequested = v; }

protected:
    ZKNCertificate* m_cert = nullptr;
    bool m_certRequested = false;
};

class ZKNServer {
public:
    virtual ~ZKNServer() = default;
    virtual unsigned long getVHostID(ZKNStringRef*) = 0;
    virtual unsigned long getName(ZKNStringRef*) = 0;
    virtual unsigned long getPort(int*) = 0;
};

class ZKNMessage {
public:
    virtual ~ZKNMessage() = default;
    virtual unsigned long setHeader(const ZKNStringRef& name, const ZKNStringRef& value) = 0;
    virtual unsigned long addHeader(const ZKNStringRef& name, const ZKNStringRef& value) = 0;
    virtual unsigned long finalizeHeader() { return DVZIC0001E; }
    virtual unsigned long finalizeBody() { return DVZIC0001E; }
};

class ZKNRequest : public ZKNMessage {
public:
    ~ZKNRequest() override {
        delete m_ssl;
        delete m_server;
    }
    virtual unsigned long removeHeader(const ZKNStringRef& name) = 0;
    virtual unsigned long getQuery(ZKNStringRef*) = 0;
    virtual unsigned long setQuery(const ZKNStringRef&) = 0;
    virtual unsigned long getURI(ZKNStringRef*) = 0;
    virtual unsigned long setURI(const ZKNStringRef&) = 0;
    virtual unsigned long getClientIP(ZKNStringRef&) = 0;
    virtual unsigned long getSecurity(int*) = 0;
    virtual unsigned long setMethod(const ZKNStringRef&) = 0;
    virtual unsigned long setVersion(const ZKNStringRef&) = 0;
    virtual unsigned long setBody(const ZKNBuffer&) { return DVZIC0001E; }
    virtual unsigned long retrieveBody(int) { return DVZIC0001E; }
    virtual unsigned long getHTTPBuffer(ZKNBuffer*) = 0;
    virtual unsigned long getConnectionID(ZKNStringRef*) { return DVZIC0002E; }
    virtual unsigned long getWSAUser(ZKNStringRef*) { return DVZIC0002E; }
    virtual unsigned long requestWSA() { return DVZIC0002E; }
    virtual unsigned long getWSARequested(bool&) { return DVZIC0002E; }
    virtual bool isSubRequest() { return false; }
    virtual unsigned long setWebLogUser(const ZKNStringRef&, const ZKNStringRef&, const ZKNStringRef&) = 0;
    virtual bool requestWSAByRedirect() { return false; }
    ZKNServer* getServer() const { return m_server; }
    ZKNSSLSession* getSSLSession() const { return m_ssl; }
    bool bodyRequested() const { return m_bodyRequested; }
    void setBodyRequested(bool v) { m_bodyRequested = v; }

protected:
    bool m_bodyRequested = false;
    ZKNSSLSession* m_ssl = nullptr;
    ZKNServer* m_server = nullptr;
};

class ZKNResponse : public ZKNMessage {
public:
    virtual unsigned long setBody(const ZKNBuffer&) = 0;
    virtual unsigned long setBody(const char* path) = 0;
    virtual unsigned long setCode(int) = 0;
    virtual unsigned long setSubCode(int) { return 0; }
    virtual unsigned long setContentType(const ZKNStringRef&) = 0;
    virtual unsigned long setKeepAlive() {
        unsigned long st = setHeader(ZKNStringRef("Connection"), ZKNStringRef("Keep-Alive"));
        if (st == 0) m_keepAlive = true;
        return st;
    }
    virtual unsigned long setCaptureRsp(const ZKNStringRef&, const ZKNStringRef&, const ZKNStringRef&, int) {
        return DVZIC0001E;
    }
    virtual unsigned long beginNew() { return 0; }
    virtual unsigned long setBodyToDefault() { return 0; }

protected:
    bool m_keepAlive = false;
};

class ZKNTransaction {
public:
    virtual ~ZKNTransaction() = default;
    virtual unsigned long logMessage(zkn_log_levels_e level, const char* text) = 0;
    unsigned long logMessageId(zkn_log_levels_e level, unsigned long id, ...) {
        char format[512];
        int result = 0;
        kv_error_inq_text_sized(id, format, sizeof format, &result);
        char text[200];
        va_list args;
        va_start(args, id);
        vsnprintf(text, sizeof text, format, args);
        va_end(args);
        return logMessage(level, text);
    }
    virtual void setRetry(bool v) { m_retry = v; }
    bool shouldRetry() const { return m_retry; }
    ZKNRequest* request() const { return m_request; }
    ZKNResponse* response() const { return m_response; }
    const unsigned char* getURCVersion() const { return m_hasVersion ? m_version : nullptr; }
    void setURCVersion(const unsigned char* v) {
        __builtin_memcpy(m_version, v, 20);
        m_hasVersion = true;
    }

protected:
    ZKNRequest* m_request = nullptr;
    ZKNResponse* m_response = nullptr;
    bool m_retry = false;
    bool m_hasVersion = false;
    unsigned char m_version[20] = {};
};

#endif
