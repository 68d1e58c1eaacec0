// kvsarnikd's web-request handler called in this process as an interface
// worker calls it: the question read from its shared-memory form, handled,
// and the answer written, for a request whose host matches no virtual host,
// one for the unprotected host, and one for a page of the protected host
// that carries the cookie of a session the cookie-session module has cached
// (each thread its own session, logged in once through the forms login).
// Two cases beside that reference: the same session on the host with the
// request-processing modules ("request modules"), and a session of the
// distributed-session host that is cached and current ("distributed
// session"), over the stand-in session server this program starts. At the
// end the program prints each case's time per request against the cached
// session's for the same thread count, and the session server's calls made
// while the distributed case was timed (its own background calls, the
// broadcast poll and the ping, left out).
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

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "alloc_counter.h"
#include "handler_world.h"
#include "lock_counter.h"
#include "support/fake_request_model.h"
#include "vuruz_server.h"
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
kvtest::VuruzServer* sessionServer = nullptr;
std::string sessionCookies[kMaxThreads];
std::string moduleCookies[kMaxThreads];
std::string dsessCookies[kMaxThreads];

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

/* Logs the user in through the forms login of a host: the value of the
 * session cookie of that name. */
std::string logIn(const char* vhostId = "www-id", const char* cookie = bench::HandlerWorld::kCookie) {
    Ask ask;
    ask.vhostId = vhostId;
    ask.method = "POST";
    ask.uri = "/qzrvlogin.form";
    ask.headers = {"Content-Type: application/x-www-form-urlencoded"};
    ask.body = std::string("username=") + bench::HandlerWorld::kUser + "&password=" + world->password;
    WorkerSlot slot(ask);
    uint64_t ignored = 0;
    std::string bytes;
    slot.handle(&ignored, &bytes);
    const std::string name = std::string(cookie) + "=";
    const size_t at = bytes.find(name);
    if (at == std::string::npos) bench::fail(std::string("the login at ") + vhostId + " sets no session cookie");
    const size_t begin = at + name.size();
    size_t end = begin;
    while (end < bytes.size() && bytes[end] != ';' && static_cast<unsigned char>(bytes[end]) > ' ') ++end;
    return bytes.substr(begin, end - begin);
}

enum Case { kNoHost, kUnprotected, kCachedSession, kRequestModules, kDistributedSession };
const char* const kCaseNames[] = {"no virtual host", "unprotected host", "cached session", "request modules",
                                  "distributed session"};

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
    case kRequestModules:
        ask.vhostId = "mods-id";
        ask.headers.push_back(std::string("Cookie: ") + bench::HandlerWorld::kCookie + "=" + moduleCookies[thread]);
        break;
    case kDistributedSession:
        ask.vhostId = "dsess-id";
        ask.headers.push_back(std::string("Cookie: ") + bench::HandlerWorld::kDSessCookie + "=" + dsessCookies[thread]);
        break;
    }
    return ask;
}

/* The answer code each case must get; checked before timing. */
int32_t expectedCode(Case c) { return c == kNoHost || c == kUnprotected ? zkn_continue_uninteresting : zkn_continue; }

/* The headers the request-processing modules must have added, checked in
 * the first answer: the identity, the tag/value header, the web-log user. */
bool modulesAnswered(const std::string& bytes) {
    for (const char* part : {"yt-user", "yt-groups", "x-principal"})
        if (bytes.find(part) == std::string::npos) return false;
    // The client's copy of the tag/value header is removed and the module's
    // own set: its name is in the answer twice.
    const size_t first = bytes.find("x-principal");
    return bytes.find("x-principal", first + 1) != std::string::npos;
}

/* The session server's calls a request may cause (its background broadcast
 * poll and ping are not). */
int sessionServerCalls() {
    int calls = 0;
    for (const char* op : {"createSession", "getSession", "changeSession", "terminateSession", "idleTimeout",
                           "registerAuthFailure"})
        calls += sessionServer->count(op);
    return calls;
}

/* Time per request by case and thread count, and the session server's calls
 * while the distributed case was timed, for the summary at the end. */
std::mutex summaryLock;
std::map<std::pair<int, int>, double> timePerRequest;
std::map<int, int> timedServerCalls;

class SummaryReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.error_occurred || run.run_type != Run::RT_Iteration) continue;
            for (int c = kNoHost; c <= kDistributedSession; ++c)
                if (run.report_label == kCaseNames[c])
                    timePerRequest[{c, static_cast<int>(run.threads)}] = run.GetAdjustedRealTime();
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

void printSummary() {
    std::lock_guard<std::mutex> hold(summaryLock);
    for (int threads : {1, kMaxThreads}) {
        const auto reference = timePerRequest.find({kCachedSession, threads});
        if (reference == timePerRequest.end() || reference->second <= 0) continue;
        const auto modules = timePerRequest.find({kRequestModules, threads});
        if (modules != timePerRequest.end())
            printf("%2d thread(s): request modules take %.2f times the cached session's time per request "
                   "(at most 2)\n",
                   threads, modules->second / reference->second);
        const auto dsess = timePerRequest.find({kDistributedSession, threads});
        if (dsess != timePerRequest.end() && dsess->second > 0)
            printf("%2d thread(s): the distributed session serves %.2f of the cached session's rate "
                   "(at least 0.7), %d session server call(s) while timed (0 expected)\n",
                   threads, reference->second / dsess->second, timedServerCalls[threads]);
    }
    // From one thread to all of them: the rate's gain, only meaningful with
    // that many cores free.
    for (int c : {kCachedSession, kRequestModules}) {
        const auto one = timePerRequest.find({c, 1});
        const auto all = timePerRequest.find({c, kMaxThreads});
        if (one != timePerRequest.end() && all != timePerRequest.end() && all->second > 0)
            printf("%s: %d threads serve %.2f times the rate of one%s\n", kCaseNames[c], kMaxThreads,
                   one->second / all->second, c == kRequestModules ? " (at least 7 on 9 free cores)" : "");
    }
}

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
    if (c == kRequestModules && !modulesAnswered(bytes)) {
        state.SkipWithError("the request modules added no identity or tag/value header");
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
    // Every thread has warmed up when the first one asks the server's count.
    const int callsBefore = c == kDistributedSession && thread == 0 ? sessionServerCalls() : 0;
    bool failed = false;
    for (auto _ : state)
        if (slot.handle(&handlerAllocs) != 0) failed = true;
    if (c == kDistributedSession && thread == 0) {
        const int calls = sessionServerCalls() - callsBefore;
        std::lock_guard<std::mutex> hold(summaryLock);
        timedServerCalls[state.threads()] = calls;
    }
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
    for (int c : {kNoHost, kUnprotected, kCachedSession, kRequestModules, kDistributedSession}) b->Arg(c);
}
BENCHMARK(BM_HandleRequest)->Apply(cases)->Threads(1)->Threads(kMaxThreads)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchalloc::setExcludedMemoryType(kRequestMemoryType);
    setenv("KV_TEST_SOURCE_DIR", BENCH_SOURCE_DIR, 1);
    sessionServer = new kvtest::VuruzServer("http://vuruz.dv.bexolin.com/VUruz",
                                            std::vector<kvtest::VuruzServer::Member>(1), {"dsess"});
    if (!sessionServer->started()) bench::fail("the stand-in session server does not start");
    world = new bench::HandlerWorld(kWorkers, sessionServer->url(0));
    // As the daemon does at start: the worker's question reader and answer
    // writer come from their classes' own caching allocators.
    for (ZKNCodecAllocator* codec :
         {&ZKNWebReqQuestionUnmarshaller::classAllocator(), &ZKNWebTransAnswerMarshaller::classAllocator()})
        if (codec->addUser() != 0) bench::fail("no codec allocator");
    for (int i = 0; i < kMaxThreads; ++i) {
        sessionCookies[i] = logIn();
        moduleCookies[i] = logIn("mods-id");
        dsessCookies[i] = logIn("dsess-id", bench::HandlerWorld::kDSessCookie);
    }
    // The first request after a login fetches the session again (the
    // server marks it changed); here, before any case is timed.
    for (int i = 0; i < kMaxThreads; ++i) {
        WorkerSlot slot(askFor(kDistributedSession, i));
        uint64_t ignored = 0;
        std::string bytes;
        if (slot.handle(&ignored, &bytes) != zkn_continue) bench::fail("the distributed session serves nothing");
    }
    SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    printSummary();
    if (const int sites = siteCount("BENCH_ALLOC_SITES"); sites > 0) fputs(benchalloc::siteReport(sites).c_str(), stdout);
    if (const int sites = siteCount("BENCH_LOCK_SITES"); sites > 0) fputs(benchlock::siteReport(sites).c_str(), stdout);
    // The world stays up to the end: the handler's module threads run as
    // long as the process does. Only its files go.
    const std::string remove = "rm -rf '" + world->dir + "'";
    sessionServer->stop();
    return system(remove.c_str()) == 0 ? 0 : 1;
}
