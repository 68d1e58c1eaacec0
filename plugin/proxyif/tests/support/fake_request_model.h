/* A request model for tests: every operation is recorded as one line, and
 * each can be told to fail with a status. */
#ifndef ZKN_TEST_FAKE_REQUEST_MODEL_H
#define ZKN_TEST_FAKE_REQUEST_MODEL_H

#include <map>
#include <string>
#include <vector>

#include "pic_msgs.h"
#include "zkn/model/zkn_transaction.h"

namespace zkntest {

inline std::string str(const ZKNStringRefT<char>& s) {
    return std::string(s.getData(), static_cast<size_t>(s.getLen()));
}

struct Journal {
    std::vector<std::string> ops;
    std::map<std::string, unsigned long> failures;
    unsigned long record(const std::string& op, const std::string& name) {
        ops.push_back(op);
        auto it = failures.find(name);
        return it != failures.end() ? it->second : 0;
    }
};

class FakeCertificate : public ZKNCertificate {
public:
    std::string issuer, subject, serial;
    unsigned long give(const std::string& v, ZKNStringRef* s) {
        if (v.empty()) return DVZIC0002E;
        s->set(v.c_str(), static_cast<int>(v.size()));
        return 0;
    }
    unsigned long getIssuerDN(ZKNStringRef* s) override { return give(issuer, s); }
    unsigned long getSubjectDN(ZKNStringRef* s) override { return give(subject, s); }
    unsigned long getSerialNumber(ZKNStringRef* s) override { return give(serial, s); }
};

class FakeSSLSession : public ZKNSSLSession {
public:
    explicit FakeSSLSession(Journal* j) : m_j(j) {}
    std::string id;
    void setCert(FakeCertificate* c) { m_clientCert = c; }
    unsigned long getID(ZKNBuffer* b) override {
        if (id.empty()) return DVZIC0002E;
        b->set(id.c_str(), static_cast<int>(id.size()));
        return 0;
    }
    unsigned long requestClientCert() override { return m_j->record("ssl.requestClientCert", "requestClientCert"); }

private:
    Journal* m_j;
};

class FakeServer : public ZKNServer {
public:
    std::string vhost = "vh1", name = "www.example.com";
    int port = 443;
    unsigned long getVHostID(ZKNStringRef* s) override {
        if (vhost.empty()) return DVZIC0002E;
        s->set(vhost.c_str(), static_cast<int>(vhost.size()));
        return 0;
    }
    unsigned long getName(ZKNStringRef* s) override {
        if (name.empty()) return DVZIC0002E;
        s->set(name.c_str(), static_cast<int>(name.size()));
        return 0;
    }
    unsigned long getPort(int* p) override {
        if (port < 0) return DVZIC0002E;
        *p = port;
        return 0;
    }
};

class FakeRequest : public ZKNRequest {
public:
    explicit FakeRequest(Journal* j) : m_j(j) {}
    std::string http = "GET /index.html HTTP/1.1\r\nHost: www.example.com\r\n\r\n";
    std::string clientIP = "127.0.0.1", uri = "/index.html", query, connectionID, wsaUser, method = "GET",
        version = "HTTP/1.1", body;
    int security = 0;
    bool subRequest = false;
    unsigned long securityStatus = 0;
    std::map<std::string, std::string> headers;
    void setServer(ZKNServer* s) { m_server = s; }
    void setSSL(ZKNSSLSession* s) { m_sslSession = s; }

    unsigned long getUTF8Header(const ZKNStringRef& n, ZKNStringRef* v) override {
        auto it = headers.find(str(n));
        return it != headers.end() ? give(it->second, v) : DVZIC0002E;
    }
    unsigned long getNCPHeader(const ZKNStringRef&, ZKNNCPStringRef*) override { return DVZIC0002E; }
    unsigned long getNextUTF8Header(ZKNStringRef*) override { return DVZIC0002E; }
    unsigned long getNextNCPHeader(ZKNNCPStringRef*) override { return DVZIC0002E; }
    unsigned long getCookie(const ZKNStringRef&, ZKNNCPStringRef*, ZKNNCPStringRef*, ZKNNCPStringRef*, int*) override {
        return DVZIC0002E;
    }
    unsigned long setCookie(const ZKNStringRef& n, const ZKNStringRefT<char>& v, const ZKNStringRefT<char>*,
                            const ZKNStringRefT<char>*, int) override {
        return m_j->record("req.setCookie " + str(n) + "=" + str(v), "req.setCookie");
    }
    unsigned long getMethod(ZKNHTTPMethod*) override { return DVZIC0002E; }
    unsigned long getMethod(ZKNStringRef* s) override { return give(method, s); }
    unsigned long setMethod(ZKNHTTPMethod m) override {
        return m_j->record("req.setMethod #" + std::to_string(static_cast<int>(m)), "req.setMethod");
    }
    unsigned long getVersion(ZKNStringRef* s) override { return give(version, s); }
    unsigned long getPostData(ZKNBuffer* b) override {
        b->set(body.c_str(), static_cast<int>(body.size()));
        return 0;
    }
    unsigned long setHeader(const ZKNStringRef& n, const ZKNStringRefT<char>& v) override {
        headers[str(n)] = str(v);
        return m_j->record("req.setHeader " + str(n) + ": " + str(v), "req.setHeader");
    }
    unsigned long addHeader(const ZKNStringRef& n, const ZKNStringRefT<char>& v) override {
        headers[str(n)] = str(v);
        return m_j->record("req.addHeader " + str(n) + ": " + str(v), "req.addHeader");
    }
    unsigned long finalizeHeader() override { return m_j->record("req.finalizeHeader", "req.finalizeHeader"); }
    unsigned long finalizeBody() override { return m_j->record("req.finalizeBody", "req.finalizeBody"); }
    unsigned long removeHeader(const ZKNStringRef& n) override {
        return m_j->record("req.removeHeader " + str(n), "req.removeHeader");
    }
    unsigned long getQuery(ZKNStringRef* s) override { return give(query, s); }
    unsigned long setQuery(const ZKNStringRef& s) override { return m_j->record("req.setQuery " + str(s), "req.setQuery"); }
    unsigned long getURI(ZKNStringRef* s) override { return give(uri, s); }
    unsigned long setURI(const ZKNStringRef& s) override { return m_j->record("req.setURI " + str(s), "req.setURI"); }
    unsigned long getClientIP(ZKNStringRef& s) override { return give(clientIP, &s); }
    unsigned long getSecurity(int* v) override {
        *v = security;
        return securityStatus;
    }
    unsigned long setMethod(const ZKNStringRef& s) override {
        return m_j->record("req.setMethod " + str(s), "req.setMethod");
    }
    unsigned long setVersion(const ZKNStringRef& s) override {
        return m_j->record("req.setVersion " + str(s), "req.setVersion");
    }
    unsigned long setBody(const ZKNBuffer& b) override {
        return m_j->record("req.setBody " + std::string(reinterpret_cast<const char*>(b.getData()),
                                                        static_cast<size_t>(b.getLen())),
                           "req.setBody");
    }
    unsigned long retrieveBody(int n) override {
        return m_j->record("req.retrieveBody " + std::to_string(n), "req.retrieveBody");
    }
    unsigned long getHTTPBuffer(ZKNBuffer* b) override {
        if (http.empty()) return DVZIC0002E;
        b->set(http.c_str(), static_cast<int>(http.size()));
        return 0;
    }
    unsigned long getConnectionID(ZKNStringRef* s) override { return give(connectionID, s); }
    unsigned long getWSAUser(ZKNStringRef* s) override { return give(wsaUser, s); }
    unsigned long requestWSA() override { return m_j->record("req.requestWSA", "requestWSA"); }
    bool isSubRequest() override { return subRequest; }
    unsigned long setWebLogUser(const ZKNStringRef& a, const ZKNStringRef& b, const ZKNStringRef& c) override {
        return m_j->record("req.setWebLogUser " + str(a) + "," + str(b) + "," + str(c), "req.setWebLogUser");
    }

private:
    unsigned long give(const std::string& v, ZKNStringRef* s) {
        if (v.empty()) return DVZIC0002E;
        s->set(v.c_str(), static_cast<int>(v.size()));
        return 0;
    }
    Journal* m_j;
};

class FakeResponse : public ZKNResponse {
public:
    explicit FakeResponse(Journal* j) : m_j(j) {}
    unsigned long setHeader(const ZKNStringRef& n, const ZKNStringRefT<char>& v) override {
        return m_j->record("rsp.setHeader " + str(n) + ": " + str(v), "rsp.setHeader");
    }
    unsigned long addHeader(const ZKNStringRef& n, const ZKNStringRefT<char>& v) override {
        return m_j->record("rsp.addHeader " + str(n) + ": " + str(v), "rsp.addHeader");
    }
    unsigned long finalizeHeader() override { return m_j->record("rsp.finalizeHeader", "rsp.finalizeHeader"); }
    unsigned long finalizeBody() override { return m_j->record("rsp.finalizeBody", "rsp.finalizeBody"); }
    unsigned long setBody(const ZKNBuffer& b) override {
        return m_j->record("rsp.setBody " + std::string(reinterpret_cast<const char*>(b.getData()),
                                                        static_cast<size_t>(b.getLen())),
                           "rsp.setBody");
    }
    unsigned long setBody(const char* path) override { return m_j->record(std::string("rsp.setBodyFile ") + path, "rsp.setBodyFile"); }
    unsigned long setCode(int c) override { return m_j->record("rsp.setCode " + std::to_string(c), "rsp.setCode"); }
    unsigned long setSubCode(int c) override {
        return m_j->record("rsp.setSubCode " + std::to_string(c), "rsp.setSubCode");
    }
    unsigned long setCookie(const ZKNStringRef& n, const ZKNStringRefT<char>& v, const ZKNStringRefT<char>*,
                            const ZKNStringRefT<char>*, const ZKNStringRefT<char>*, const ZKNStringRefT<char>*, int,
                            int) override {
        return m_j->record("rsp.setCookie " + str(n) + "=" + str(v), "rsp.setCookie");
    }
    unsigned long setIsDefaultBody(bool d) override {
        m_defaultBody = d;
        return m_j->record(std::string("rsp.setIsDefaultBody ") + (d ? "1" : "0"), "rsp.setIsDefaultBody");
    }
    unsigned long setContentType(const ZKNStringRefT<char>& s) override {
        return m_j->record("rsp.setContentType " + str(s), "rsp.setContentType");
    }
    unsigned long setCaptureRsp(const ZKNStringRef& a, const ZKNStringRef& b, const ZKNStringRef& c, int d) override {
        return m_j->record("rsp.setCaptureRsp " + str(a) + "," + str(b) + "," + str(c) + "," + std::to_string(d),
                           "rsp.setCaptureRsp");
    }
    unsigned long beginNew() override { return m_j->record("rsp.beginNew", "rsp.beginNew"); }
    unsigned long setBodyToDefault() override { return m_j->record("rsp.setBodyToDefault", "rsp.setBodyToDefault"); }

private:
    Journal* m_j;
};

class FakeTransaction : public ZKNTransaction {
public:
    FakeTransaction() : request(&journal), response(&journal) {
        request.setServer(server = new FakeServer());
        m_request = &request;
        m_response = &response;
    }
    Journal journal;
    FakeRequest request;
    FakeResponse response;
    FakeServer* server;
    std::vector<std::string> logged;
    unsigned long logMessage(zkn_log_levels_e, const char* text) override {
        logged.emplace_back(text);
        return 0;
    }
    void reset() {
        setRetry(false);
        journal.ops.clear();
        logged.clear();
    }
};

}  // namespace zkntest

#endif
