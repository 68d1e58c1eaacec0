// The request log's line of a typical anonymous request in the shipped
// format ("%h %l %u %t \"%r\" %s %b"): written into a string (the fields
// alone), and written into a log agent's buffer for the calling thread as
// the server writes it (the fields and the delivery), the agent's writer
// taking the lines to a file in a temporary directory.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "azn.h"
#include "http/http_request.h"
#include "http/http_response.h"
#include "http/server/KxConnector.h"
#include "http/server/h_s_t.h"
#include "kv/kv_log_sink.h"
#include "kv/kv_log_text.h"
#include "server/logging/request_audit_log.h"

namespace {

constexpr const char* kCommonFormat = "%h %l %u %t \"%r\" %s %b";

// A client connection without a socket.
class BenchConnector : public KxConnector {
public:
    explicit BenchConnector(const sockaddr_in& peer)
        : KxConnector(nullptr, -1, reinterpret_cast<const sockaddr*>(&peer), sizeof peer) {}
    int32_t setup() override { return 0; }
    unsigned long write(h_s_t*, const char*, unsigned long, unsigned long*) override { return 0; }
    unsigned long read(h_s_t*, char*, unsigned long, unsigned long*) override { return 0; }
    int getPhysicalType() const override { return 1; }
};

sockaddr_in loopback_peer() {
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(40100);
    peer.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return peer;
}

// One served request: its handle, the client's request and the answer.
struct ServedRequest {
    ServedRequest() : connector(loopback_peer()) {
        h.connector = &connector;
        struct timeval now {};
        gettimeofday(&now, nullptr);
        h.request_time.time = now.tv_sec;
        h.request_time.usec = now.tv_usec;
        h.response_bytes = 1234;
        azn_creds_create(&h.client_ident.creds);
        azn_creds_set_attr_value_string(h.client_ident.creds, 0, azn_cred_principal_name, "unauthenticated");
        request.method = "GET";
        request.version = "HTTP/1.1";
        request.url.buildUrl("/demo/1k.html");
        request.headers.put("host", "127.0.0.1:8080");
        response.statusCode = 200;
    }
    ~ServedRequest() {
        h.connector = nullptr;
        azn_creds_delete(&h.client_ident.creds);
    }
    BenchConnector connector;
    h_s_t h;
    HTTPRequest request;
    HTTPResponse response{0};
};

void BM_CommonLineIntoAString(benchmark::State& state) {
    ServedRequest served;
    const KxLogFormat format(kCommonFormat);
    std::string line(4096, '\0');
    for (auto _ : state) {
        KVLogStringText text(line, 0);
        format.write(&served.h, &served.request, &served.response, text, true);
        benchmark::DoNotOptimize(text.used());
    }
}
BENCHMARK(BM_CommonLineIntoAString);

struct Delivery {
    const KxLogFormat* format;
    ServedRequest* served;
};

void fill(KVLogText& out, void* context) {
    const auto* d = static_cast<const Delivery*>(context);
    d->format->write(&d->served->h, &d->served->request, &d->served->response, out, true);
}

void BM_CommonLineToALogAgent(benchmark::State& state) {
    char dir[] = "/tmp/kvlogbenchXXXXXX";
    if (mkdtemp(dir) == nullptr) {
        state.SkipWithError("no temporary directory");
        return;
    }
    const std::string spec = std::string("file path=") + dir + "/request.log,flush=20,rollover=0,log=clf,"
                             "buffer_size=8192,queue_size=48";
    unsigned long status = 0;
    kv_log_agent_t* agent = KVLogConfigureAgent("bench.clf", spec.c_str(), &status);
    kv_audit_sink_t* sink = agent != nullptr ? KVLogAttachSink("bench.clf", &status) : nullptr;
    if (sink == nullptr) {
        state.SkipWithError("no log agent");
    } else {
        ServedRequest served;
        const KxLogFormat format(kCommonFormat);
        Delivery delivery{&format, &served};
        for (auto _ : state) KVLogSinkWriteWith(sink, fill, &delivery, &status);
        KVLogDetachSink(sink, &status);
    }
    if (agent != nullptr) KVLogDestroyAgent(agent);
    std::filesystem::remove_all(dir);
}
BENCHMARK(BM_CommonLineToALogAgent);

}  // namespace

BENCHMARK_MAIN();
