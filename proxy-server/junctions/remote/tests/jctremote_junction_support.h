// Test support for the remote-junction tests: definition records, requests
// parsed from text, a junction whose servers are scripted fakes (to drive
// server choice and fail-over exactly), and the echo back end as a real
// child process.
#ifndef JCTREMOTE_JUNCTION_SUPPORT_H
#define JCTREMOTE_JUNCTION_SUPPORT_H

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "jctremote_script_process.h"

#include "dvweb/BufferInStream.h"
#include "http/http_parser.h"
#include "http/http_request.h"
#include "http/http_response.h"
#include "http/server/h_s_t.h"
#include "junctions/jct_status.h"
#include "junctions/remote/JunctionServer.h"
#include "junctions/remote/RequestInfo.h"
#include "junctions/remote/TCPJunction.h"
#include "junctions/remote/ThirdPartyJunction.h"
#include "kv_uuid.h"
#include "server/config/kx_config.h"

namespace jctjunction_test {

inline char* dup(const char* s) { return s != nullptr ? strdup(s) : nullptr; }

// Puts the process configuration back as it was when the object was made:
// tests change single settings and must leave the built-in values (and
// their memory) to the next test of the process.
class ConfigRestore {
  public:
    ConfigRestore() : saved_(kxcfg) {}
    ~ConfigRestore() { kxcfg = saved_; }
    ConfigRestore(const ConfigRestore&) = delete;
    ConfigRestore& operator=(const ConfigRestore&) = delete;

  private:
    KxConfig saved_;
};

// A definition record that frees itself.
struct Record {
    tarv_jct_s_t r{};
    Record(const char* point, uint32_t type, uint32_t flags) {
        r.jct_point = dup(point);
        r.type = type;
        r.ext.type = type;
        r.ext.flags = flags;
    }
    ~Record() { jct_destroy(&r); }
    Record(const Record&) = delete;
    Record& operator=(const Record&) = delete;

    // Appends a server entry; returns its identifier text.
    std::string addServer(const char* host, int32_t port, uint32_t type, uint32_t flags = 0) {
        auto* grown = static_cast<tarv_jct_server_s_t*>(
            std::realloc(r.ext.servers, sizeof(tarv_jct_server_s_t) * (r.ext.server_count + 1)));
        r.ext.servers = grown;
        tarv_jct_server_s_t& s = grown[r.ext.server_count++];
        std::memset(&s, 0, sizeof s);
        unsigned long st = 0;
        kv_uuid_create(&s.uuid, &st);
        s.type = type;
        s.host = dup(host);
        s.port = port;
        s.flags = flags;
        s.server_op = SERVER_OP_ONLINE;
        char* text = nullptr;
        kv_uuid_to_string(&s.uuid, &text, &st);
        std::string out = text != nullptr ? text : "";
        kv_uuid_string_free(&text, &st);
        return out;
    }
};

// For the object's life the junction factory builds the TCP kind alone; the
// factory that was there before comes back after. Declared before the
// junctions a test builds, so that they go first.
class TcpJunctionFactoryScope {
  public:
    TcpJunctionFactoryScope() : previous_(JunctionFactory::factory_) {
        auto* compound = new CompoundJunctionFactory();
        compound->addFactory(new TCPJunctionFactory());
        JunctionFactory::factory_ = compound;
    }
    ~TcpJunctionFactoryScope() {
        delete JunctionFactory::factory_;
        JunctionFactory::factory_ = previous_;
    }
    TcpJunctionFactoryScope(const TcpJunctionFactoryScope&) = delete;
    TcpJunctionFactoryScope& operator=(const TcpJunctionFactoryScope&) = delete;

  private:
    JunctionFactory* previous_;
};

// A request parsed from its text; the body (if any) follows the headers.
inline std::unique_ptr<HTTPRequest> parseRequest(const std::string& text) {
    auto request = std::make_unique<HTTPRequest>();
    char* copy = static_cast<char*>(std::malloc(text.size()));
    std::memcpy(copy, text.data(), text.size());
    auto* in = new BufferInStream(copy, text.size(), true);
    HTTPParser parser(65536);
    EXPECT_EQ(0ul, parser.parseRequest(in, request.get(), 1));
    return request;
}

inline std::string readBody(HTTPMessage* message) {
    std::string body;
    char buffer[1024];
    size_t got = 0;
    while (message->body.doRead(buffer, sizeof buffer, &got) == 0 && got > 0) body.append(buffer, got);
    return body;
}

// One GET through a junction as the dispatch would hand it over: a fresh
// response in *response, the status of the exchange, and on success the
// body the back end sent.
inline unsigned long getThroughJunction(Junction* junction, h_s_t* h, const std::string& target,
                                        const std::string& extraHeaders,
                                        std::unique_ptr<HTTPResponse>* response, std::string* body) {
    auto request = parseRequest("GET " + target + " HTTP/1.1\r\nhost: proxy.example\r\n" +
                                extraHeaders + "\r\n");
    request->clearMessageBody();
    *response = std::make_unique<HTTPResponse>(0);
    const unsigned long st =
        junction->handleRequest(h, nullptr, &h->client_ident, request.get(), response->get());
    if (st == 0) *body = readBody(response->get());
    return st;
}

// A server whose exchanges are scripted: each dispatch takes the next
// status of its script (0 once the script is used up), reads the request
// body, and on 0 answers 200 naming itself.
class FakeServer : public JunctionServer {
  public:
    explicit FakeServer(const kv_uuid_t& uuid) : JunctionServer(uuid) {}

    uint32_t getType() const override { return JCT_TYPE_TCP; }
    const std::string& getFQHostName() const override { return host_; }
    std::string getVirtualHostName(HTTPRequest*) const override { return host_; }
    const std::string& getVirtualHost() const override { return host_; }
    void getURLInfo(std::string* scheme, uint16_t* port) const override {
        *scheme = "http";
        *port = 80;
    }
    unsigned long buildFrom(const char* point, const tarv_jct_server_s_t* record,
                            const JunctionConfig* settings) override {
        host_ = record->host != nullptr ? record->host : "";
        return JunctionServer::buildFrom(point, record, settings);
    }
    unsigned long doConvert(tarv_jct_server_s_t* record) override {
        record->host = dup(host_.c_str());
        return 0;
    }
    unsigned long doDispatchRequest(HTTPRequest* request, HTTPResponse* response) override {
        std::lock_guard<std::mutex> hold(mutex_);
        ++calls_;
        if (onRequest) onRequest(request);
        lastBody_ = readBody(request);
        lastUrl_ = request->url.origUrl();
        unsigned long st = 0;
        if (!script_.empty()) {
            st = script_.front();
            script_.pop_front();
        }
        if (st == 0) {
            response->clear();
            response->version = "HTTP/1.1";
            response->statusCode = 200;
            response->reasonPhrase = "OK";
            response->headers.put("x-served-by", host_.c_str());
            response->clearMessageBody();
        }
        return st;
    }

    void script(std::initializer_list<unsigned long> statuses) {
        std::lock_guard<std::mutex> hold(mutex_);
        script_.assign(statuses.begin(), statuses.end());
    }
    int calls() const {
        std::lock_guard<std::mutex> hold(mutex_);
        return calls_;
    }
    std::string lastBody() const {
        std::lock_guard<std::mutex> hold(mutex_);
        return lastBody_;
    }

    // Sees (and may change) each request as it arrives, before its script
    // status is taken; set before requests are sent.
    std::function<void(HTTPRequest*)> onRequest;

  private:
    std::string host_;
    mutable std::mutex mutex_;
    std::deque<unsigned long> script_;
    int calls_ = 0;
    std::string lastBody_;
    std::string lastUrl_;
};

// A back-end junction over fake servers. It remembers the request
// information its response processing saw, and can ask once for the
// request to be sent again.
class FakeJunction : public ThirdPartyJunction {
  public:
    explicit FakeJunction(const char* point) : ThirdPartyJunction(point) {}
    uint32_t getType() const override { return JCT_TYPE_TCP; }
    uint32_t getProtocolFlag() const override { return 2; }
    JunctionServer* newServer(const kv_uuid_t& uuid) override { return new FakeServer(uuid); }

    unsigned long processResponse(h_s_t* h, tarv_client_ident_s_t* identity, RequestInfo* info,
                                  JunctionServer* server, HTTPRequest* clientRequest,
                                  HTTPRequest* backendRequest, HTTPResponse* response,
                                  bool* reprocess) override {
        if (info != nullptr) seenInfo = *info;
        ++processed;
        unsigned long st = ThirdPartyJunction::processResponse(
            h, identity, info, server, clientRequest, backendRequest, response, reprocess);
        if (askReprocess && processed == 1) *reprocess = true;
        if (hook) hook(processed, response);
        return st;
    }

    FakeServer* server(size_t i) const { return static_cast<FakeServer*>(servers()[i]); }

    RequestInfo seenInfo;
    int processed = 0;
    bool askReprocess = false;
    std::function<void(int, HTTPResponse*)> hook;
};

// The same over fake servers of the TLS kind (what only TLS kinds may do:
// mutual basic authentication, the server's own identity for a delegating
// back end).
class FakeTlsServer : public FakeServer {
  public:
    using FakeServer::FakeServer;
    uint32_t getType() const override { return JCT_TYPE_SSL; }
};

class FakeTlsJunction : public FakeJunction {
  public:
    using FakeJunction::FakeJunction;
    uint32_t getType() const override { return JCT_TYPE_SSL; }
    uint32_t getProtocolFlag() const override { return 1; }
    JunctionServer* newServer(const kv_uuid_t& uuid) override { return new FakeTlsServer(uuid); }
};


// The echo back end (backends/echo_backend.py) under a name it reports.
class EchoProcess : public jctremote_test::ScriptProcess {
  public:
    explicit EchoProcess(const char* name) : ScriptProcess("echo_backend.py", "", {"--name", name}) {}
};

}  // namespace jctjunction_test

#endif
