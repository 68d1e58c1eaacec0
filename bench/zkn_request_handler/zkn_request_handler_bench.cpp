// kvsarnikd's web-request handler called in this process as an interface
// worker calls it: the question read from its shared-memory form, handled,
// and the answer written, for a request whose host matches no virtual host,
// one for the unprotected host, and one for a page of the protected host
// that carries the cookie of a session the cookie-session module has cached
// (each thread its own session, logged in once through the forms login).
//
// Counters: "allocs" are the heap allocations per request after warm-up
// outside the per-request caching allocators (the handler's allocator pool
// and what its pool allocators take from the heap for themselves are left
// out), "handler_allocs" the part of them inside handleRequest, "refills"
// what the caching allocators took from the heap themselves; "locks" the
// lock acquisitions per request (mutexes, reader-writer and spin locks,
// semaphores: what the threads share), "contended" those that found the
// lock held, "cond_waits" the condition waits.
//
// BENCH_ALLOC_SITES=N (environment): keep the call stack of every counted
// allocation of the timed loops and print the N most frequent per case at
// the end (the times are then not meaningful). BENCH_LOCK_SITES=N: the
// same for every lock acquisition. BENCH_STATS=1: with the statistics the
// road counts into switched on.
#include <benchmark/benchmark.h>

#include <stdio.h>
#include <stdlib.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "alloc_counter.h"
#include "handler_world.h"
#include "lock_counter.h"
#include "support/fake_request_model.h"
#include "zkn/model/zkn_proxy_rsp_code.h"
#include "zkn/msg/zkn_codec_allocator.h"
#include "zkn/msg/zkn_web_req_question_marshaller.h"
#include "zkn/msg/zkn_web_req_question_unmarshaller.h"
#include "zkn/msg/zkn_web_trans_answer_marshaller.h"
#include "zkn/msg/zkn_web_trans_answer.h"
#include "zkn/proxyif/zkn_local_mem.h"
#include "zkn/proxyif/zkn_shared_mem_allocator.h"
#include "zkn/proxyif/zkn_shared_mem_iterator.h"

namespace {

constexpr int kWorkers = 32;  // the shipped configuration's interface workers
constexpr int kMaxThreads = 15;
constexpr int kWarmUp = 200;
constexpr int32_t kRegion = 1 << 16;
// The handler's allocator pool takes its caching allocators of this type.
constexpr uint32_t kRequestMemoryType = 0x35f02f80u;

bench::HandlerWorld* world = nullptr;
std::string sessionCookies[kMaxThreads];

/* A request as the plug-in sees it. */
struct Ask {
    std::string vhostId;
    std::string method = "GET";
    std::string uri;
    std::vector<std::string> headers;
    std::string body;
};

/* One worker's shared memory: the question as the plug-in wrote it, and the
 * buffer its answer goes to. */
class WorkerSlot {
public:
    explicit WorkerSlot(const Ask& ask) {
        if (m_question.create(nullptr, 0, kRegion) != 0 || m_answer.create(nullptr, 0, kRegion) != 0)
            bench::fail("no worker memory");
        zkntest::FakeTransaction plugin;
        std::string raw = ask.method + " " + ask.uri + " HTTP/1.1\r\nHost: www.example.com\r\n";
        for (const std::string& h : ask.headers) raw += h + "\r\n";
        if (!ask.body.empty()) raw += "Content-Length: " + std::to_string(ask.body.size()) + "\r\n";
        plugin.request.http = raw + "\r\n" + ask.body;
        plugin.request.body = ask.body;
        plugin.request.method = ask.method;
        plugin.request.uri = ask.uri;
        plugin.request.clientIP = "127.0.0.1";
        plugin.server->vhost = ask.vhostId;
        plugin.server->port = 80;
        m_questionWriter.initialize(&m_question, 0, kRegion);
        ZKNWebReqQuestionMarshaller out(&plugin);
        if (out.marshal(m_questionWriter) != 0) bench::fail("the question cannot be written");
    }

    /* What the worker does for one question: reads it, has the handler
     * answer it, writes the answer. With answerBytes, the answer is read
     * back too: its code, the commands' values added to answerBytes. 0 or
     * that code when all went well, -1 otherwise. */
    int32_t handle(uint64_t* handlerAllocs, std::string* answerBytes = nullptr) {
        ZKNProxyRequestHandler& handler = world->handler;
        ZKNSharedMemIterator reader;
        if (reader.initialize(m_questionWriter) != 0) return -1;
        ZKNSharedMemAllocator writer;
        writer.initialize(&m_answer, 0, kRegion);
        ZKNProxyIFMessage* question = nullptr;
        if (handler.getProxyMsgFactory()->createMsg(&question) != 0) return -1;
        int32_t code = -1;
        if (question->unmarshal(reader, nullptr) == 0) {
            ZKNProxyIFMessage* answer = nullptr;
            const uint64_t before = benchalloc::outside();
            const unsigned long status = handler.handleRequest(question, &answer, &writer);
            *handlerAllocs += benchalloc::outside() - before;
            if (status == 0 && answer != nullptr && answer->marshal(writer) == 0) code = answerCode(writer, answerBytes);
            if (answer != nullptr) answer->deleteMe();
        }
        question->deleteMe();
        return code;
    }

private:
    /* The answer read back as the plug-in reads it; with bytes, every
     * command's value is added to them. */
    static int32_t answerCode(const ZKNSharedMemAllocator& writer, std::string* bytes) {
        if (bytes == nullptr) return 0;
        ZKNSharedMemIterator reader;
        ZKNWebTransAnswerIter iter;
        if (reader.initialize(writer) != 0 || iter.unmarshal(reader, nullptr) != 0) return -1;
        while (iter.next()) {
            ZKNBuffer raw;
            iter.getRawCmdData(&raw);
            if (raw.getData() != nullptr)
                bytes->append(reinterpret_cast<const char*>(raw.getData()), static_cast<size_t>(raw.getLen()));
            bytes->push_back('\n');
        }
        return iter.getRspCode();
    }

    ZKNLocalMem m_question;
    ZKNLocalMem m_answer;
    ZKNSharedMemAllocator m_questionWriter;
};

/* Logs the user in through the forms login: the session cookie's value. */
std::string logIn() {
    Ask ask;
    ask.vhostId = "www-id";
    ask.method = "POST";
    ask.uri = "/qzrvlogin.form";
    ask.headers = {"Content-Type: application/x-www-form-urlencoded"};
    ask.body = std::string("username=") + bench::HandlerWorld::kUser + "&password=" + world->password;
    WorkerSlot slot(ask);
    uint64_t ignored = 0;
    std::string bytes;
    slot.handle(&ignored, &bytes);
    const std::string name = std::string(bench::HandlerWorld::kCookie) + "=";
    const size_t at = bytes.find(name);
    if (at == std::string::npos) bench::fail("the login sets no session cookie");
    const size_t begin = at + name.size();
    size_t end = begin;
    while (end < bytes.size() && bytes[end] != ';' && static_cast<unsigned char>(bytes[end]) > ' ') ++end;
    return bytes.substr(begin, end - begin);
}

enum Case { kNoHost, kUnprotected, kCachedSession };
const char* const kCaseNames[] = {"no virtual host", "unprotected host", "cached session"};

Ask askFor(Case c, int thread) {
    Ask ask;
    ask.uri = "/closed/page.html";
    ask.headers = {"User-Agent: Mozilla/5.0", "Accept: text/html"};
    switch (c) {
    case kNoHost:
        ask.vhostId = "nowhere-id";
        break;
    case kUnprotected:
        ask.vhostId = "plain-id";
        break;
    case kCachedSession:
        ask.vhostId = "www-id";
        ask.headers.push_back(std::string("Cookie: ") + bench::HandlerWorld::kCookie + "=" + sessionCookies[thread]);
        break;
    }
    return ask;
}

/* The answer code each case must get; checked before timing. */
int32_t expectedCode(Case c) { return c == kCachedSession ? zkn_continue : zkn_continue_uninteresting; }

const char* sitesLabel(Case c, int threads) {
    static std::mutex lock;
    static std::vector<std::unique_ptr<std::string>> labels;
    std::lock_guard<std::mutex> hold(lock);
    labels.push_back(std::make_unique<std::string>(std::string(kCaseNames[c]) + ", " + std::to_string(threads) +
                                                   " thread" + (threads > 1 ? "s" : "")));
    return labels.back()->c_str();
}

int siteCount(const char* variable) {
    const char* sites = getenv(variable);
    return sites != nullptr ? atoi(sites) : 0;
}

void BM_HandleRequest(benchmark::State& state) {
    const Case c = static_cast<Case>(state.range(0));
    const int thread = state.thread_index();
    WorkerSlot slot(askFor(c, thread));
    uint64_t handlerAllocs = 0;
    std::string bytes;
    const int32_t code = slot.handle(&handlerAllocs, &bytes);
    if (code != expectedCode(c)) {
        state.SkipWithError(("answer code " + std::to_string(code) + ", not " + std::to_string(expectedCode(c)))
                                .c_str());
        return;
    }
    for (int i = 0; i < kWarmUp; ++i)
        if (slot.handle(&handlerAllocs) != 0) {
            state.SkipWithError("a request failed while warming up");
            return;
        }
    handlerAllocs = 0;
    static const int sites = siteCount("BENCH_ALLOC_SITES");
    static const int lockSites = siteCount("BENCH_LOCK_SITES");
    if (sites > 0) benchalloc::recordSites(sitesLabel(c, state.threads()));
    if (lockSites > 0) benchlock::recordSites(sitesLabel(c, state.threads()));
    const uint64_t outside = benchalloc::outside(), refills = benchalloc::refills();
    const uint64_t locks = benchlock::acquisitions(), contended = benchlock::contended(),
                   waits = benchlock::waits();
    bool failed = false;
    for (auto _ : state)
        if (slot.handle(&handlerAllocs) != 0) failed = true;
    const double allocs = static_cast<double>(benchalloc::outside() - outside);
    const double taken = static_cast<double>(benchalloc::refills() - refills);
    const double locked = static_cast<double>(benchlock::acquisitions() - locks);
    const double found = static_cast<double>(benchlock::contended() - contended);
    const double waited = static_cast<double>(benchlock::waits() - waits);
    benchalloc::stopSites();
    benchlock::stopSites();
    if (failed) state.SkipWithError("a request failed while timing");
    state.SetItemsProcessed(state.iterations());
    state.SetLabel(kCaseNames[c]);
    state.counters["allocs"] = benchmark::Counter(allocs, benchmark::Counter::kAvgIterations);
    state.counters["handler_allocs"] =
        benchmark::Counter(static_cast<double>(handlerAllocs), benchmark::Counter::kAvgIterations);
    state.counters["refills"] = benchmark::Counter(taken, benchmark::Counter::kAvgIterations);
    state.counters["locks"] = benchmark::Counter(locked, benchmark::Counter::kAvgIterations);
    state.counters["contended"] = benchmark::Counter(found, benchmark::Counter::kAvgIterations);
    state.counters["cond_waits"] = benchmark::Counter(waited, benchmark::Counter::kAvgIterations);
}

void cases(benchmark::internal::Benchmark* b) {
    b->ArgName("case");
    for (int c : {kNoHost, kUnprotected, kCachedSession}) b->Arg(c);
}
BENCHMARK(BM_HandleRequest)->Apply(cases)->Threads(1)->Threads(kMaxThreads)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchalloc::setExcludedMemoryType(kRequestMemoryType);
    world = new bench::HandlerWorld(kWorkers);
    // As the daemon does at start: the worker's question reader and answer
    // writer come from their classes' own caching allocators.
    for (ZKNCodecAllocator* codec :
         {&ZKNWebReqQuestionUnmarshaller::classAllocator(), &ZKNWebTransAnswerMarshaller::classAllocator()})
        if (codec->addUser() != 0) bench::fail("no codec allocator");
    for (std::string& cookie : sessionCookies) cookie = logIn();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (const int sites = siteCount("BENCH_ALLOC_SITES"); sites > 0) fputs(benchalloc::siteReport(sites).c_str(), stdout);
    if (const int sites = siteCount("BENCH_LOCK_SITES"); sites > 0) fputs(benchlock::siteReport(sites).c_str(), stdout);
    // The world stays up to the end: the handler's module threads run as
    // long as the process does. Only its files go.
    const std::string remove = "rm -rf '" + world->dir + "'";
    return system(remove.c_str()) == 0 ? 0 : 1;
}
