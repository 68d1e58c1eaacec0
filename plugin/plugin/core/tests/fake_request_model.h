/* A request model over plain data for the core's tests: the request,
 * response, server and transaction record what was done to them. */
#ifndef ZKN_TEST_FAKE_REQUEST_MODEL_H
#define ZKN_TEST_FAKE_REQUEST_MODEL_H

#include <map>
#include <string>
#include <vector>

#include "pic_msgs.h"
#include "zkn/model/zkn_transaction.h"

class FakeServer : public ZKNServer {
public:
    std::string vhostId = "www", name = "host.example", portSource;
    int port = 443;
    int vhostQuestions = 0;
    unsigned long getVHostID(ZKNStringRef* id) override {
        ++vhostQuestions;
        id->set(vhostId.data(), static_cast<int>(vhostId.size()));
        return 0;
    }
    unsigned long getName(ZKNStringRef* out) override {
        out->set(name.data(), static_cast<int>(name.size()));
        return 0;
    }
    unsigned long getPort(int* out) override {
        *out = port;
        return 0;
    }
};

class FakeRequest : public ZKNRequest {
public:
    explicit FakeRequest(FakeServer* server) { m_server = server; }
    std::map<std::string, std::string> headers;
    std::string uri = "/index.html", query, method = "GET", body;
    bool hasQuery = false;
    int secure = 0;
    int uriQuestions = 0;
    int bodyRetrievals = 0;

    unsigned long getUTF8Header(const ZKNStringRef& n, ZKNStringRef* v) override {
        auto it = headers.find(std::string(n.getData(), n.getLen()));
        if (it == headers.end()) return DVZIC0002E;
        v->set(it->second.data(), static_cast<int>(it->second.size()));
        return 0;
    }
    unsigned long getNCPHeader(const ZKNStringRef&, ZKNNCPStringRef*) override { return DVZIC0001E; }
    unsigned long getNextUTF8Header(ZKNStringRef*) override { return DVZIC0002E; }
    unsigned long getNextNCPHeader(ZKNNCPStringRef*) override { return DVZIC0002E; }
    unsigned long setHeader(const ZKNStringRef& n, const ZKNStringRefT<char>& v) override {
        headers[std::string(n.getData(), n.getLen())] = std::string(v.getData(), v.getLen());
        return 0;
    }
    unsigned long addHeader(const ZKNStringRef& n, const ZKNStringRefT<char>& v) override { return setHeader(n, v); }
    unsigned long getCookie(const ZKNStringRef&, ZKNNCPStringRef*, ZKNNCPStringRef*, ZKNNCPStringRef*, int*) override {
        return DVZIC0002E;
    }
    unsigned long setCookie(const ZKNStringRef&, const ZKNStringRefT<char>&, const ZKNStringRefT<char>*,
                            const ZKNStringRefT<char>*, int) override {
        return 0;
    }
    unsigned long removeHeader(const ZKNStringRef& n) override {
        headers.erase(std::string(n.getData(), n.getLen()));
        return 0;
    }
    unsigned long getQuery(ZKNStringRef* q) override {
        if (!hasQuery) return DVZIC0002E;
        q->set(query.data(), static_cast<int>(query.size()));
        return 0;
    }
    unsigned long setQuery(const ZKNStringRef& q) override {
        query.assign(q.getData(), q.getLen());
        hasQuery = true;
        return 0;
    }
    unsigned long getURI(ZKNStringRef* u) override {
        ++uriQuestions;
        u->set(uri.data(), static_cast<int>(uri.size()));
        return 0;
    }
    unsigned long setURI(const ZKNStringRef& u) override {
        uri.assign(u.getData(), u.getLen());
        return 0;
    }
    unsigned long getClientIP(ZKNStringRef& a) override {
        a.set("127.0.0.1");
        return 0;
    }
    unsigned long getSecurity(int* s) override {
        *s = secure;
        return 0;
    }
    unsigned long getMethod(ZKNHTTPMethod*) override { return DVZIC0001E; }
    unsigned long getMethod(ZKNStringRef* m) override {
        m->set(method.data(), static_cast<int>(method.size()));
        return 0;
    }
    unsigned long setMethod(ZKNHTTPMethod) override { return DVZIC0001E; }
    unsigned long setMethod(const ZKNStringRef& m) override {
        method.assign(m.getData(), m.getLen());
        return 0;
    }
    unsigned long getVersion(ZKNStringRef* v) override {
        v->set("HTTP/1.1");
        return 0;
    }
    unsigned long setVersion(const ZKNStringRef&) override { return 0; }
    unsigned long getPostData(ZKNBuffer* b) override {
        b->set(body.data(), static_cast<int>(body.size()));
        return 0;
    }
    unsigned long retrieveBody(int) override {
        ++bodyRetrievals;
        body = "a=1&b=2";
        setBodyRequested(true);
        return 0;
    }
    unsigned long getHTTPBuffer(ZKNBuffer* b) override {
        b->set("GET / HTTP/1.1\r\n\r\n", -1);
        return 0;
    }
    unsigned long setWebLogUser(const ZKNStringRef&, const ZKNStringRef&, const ZKNStringRef&) override { return 0; }
};

class FakeResponse : public ZKNResponse {
public:
    std::map<std::string, std::string> headers;
    int code = 200;
    bool finalizedHeader = false, finalizedBody = false;
    std::string captured = "HTTP/1.1 200 OK\r\n\r\n";

    unsigned long setHeader(const ZKNStringRef& n, const ZKNStringRefT<char>& v) override {
        headers[std::string(n.getData(), n.getLen())] = std::string(v.getData(), v.getLen());
        return 0;
    }
    unsigned long addHeader(const ZKNStringRef& n, const ZKNStringRefT<char>& v) override { return setHeader(n, v); }
    unsigned long finalizeHeader() override {
        finalizedHeader = true;
        return 0;
    }
    unsigned long finalizeBody() override {
        finalizedBody = true;
        return 0;
    }
    unsigned long setCookie(const ZKNStringRef&, const ZKNStringRefT<char>&, const ZKNStringRefT<char>*,
                            const ZKNStringRefT<char>*, const ZKNStringRefT<char>*, const ZKNStringRefT<char>*, int,
                            int) override {
        return 0;
    }
    unsigned long getHTTPBuffer(ZKNBuffer* b) override {
        b->set(captured.data(), static_cast<int>(captured.size()));
        return 0;
    }
    unsigned long setBody(const ZKNBuffer&) override { return 0; }
    unsigned long setBody(const char*) override { return 0; }
    unsigned long setCode(int c) override {
        code = c;
        return 0;
    }
    unsigned long setContentType(const ZKNStringRefT<char>&) override { return 0; }
    unsigned long setIsDefaultBody(bool d) override {
        m_defaultBody = d;
        return 0;
    }
    void setCaptureSessionID(const char* id) { m_captureSessionId.set(id); }
};

class FakeTransaction : public ZKNTransaction {
public:
    FakeServer* server = new FakeServer();
    FakeRequest req{server};
    FakeResponse rsp;
    std::vector<std::string> logged;
    int retriesPrepared = 0;
    explicit FakeTransaction(bool withResponse = true) {
        m_request = &req;
        m_response = withResponse ? &rsp : nullptr;
    }
    using ZKNTransaction::logMessage;
    unsigned long logMessage(zkn_log_levels_e, const char* text) override {
        logged.emplace_back(text);
        return 0;
    }
    unsigned long prepareForRetry() override {
        ++retriesPrepared;
        return 0;
    }
};

#endif
