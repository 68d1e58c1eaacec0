// Round trips over the plug-in/proxy interface. The goal, checked here
// only: the median round trip of one client thread is at most twice the
// median of a bare semaphore ping-pong between two processes (the two
// wake-ups every round trip needs).
#include <benchmark/benchmark.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/sem.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "support/fake_request_model.h"
#include "zkn/msg/zkn_web_req_question_marshaller.h"
#include "zkn/msg/zkn_web_req_question_unmarshaller.h"
#include "zkn/msg/zkn_web_trans_answer_unmarshaller.h"
#include "zkn/proxyif/zkn_local_mem.h"
#include "zkn/proxyif/zkn_proxyif_dispatcher.h"
#include "zkn/proxyif/zkn_shared_mem_allocator.h"
#include "zkn/proxyif/zkn_shared_mem_iterator.h"

namespace {

struct Daemon {
    std::string dir, path, conf;
    pid_t pid = -1;
    ZKNProxyIFDispatcher dispatcher;

    Daemon() {
        char tmpl[] = "/tmp/zknbenchXXXXXX";
        dir = mkdtemp(tmpl);
        path = dir + "/ipc";
        conf = dir + "/kvsarnik.conf";
        std::ofstream(path) << "";
        std::ofstream(conf) << "[proxy-if]\nid = " << path
                            << "\nnumber-of-workers = 16\nworker-size = 16384\ncleanup-interval = 60\n"
                               "max-session-lifetime = 600\n";
        std::ofstream(dir + "/script") << "code 1\n";
        std::string ready = dir + "/ready";
        pid = fork();
        if (pid == 0) {
            execl(ZKN_TEST_DAEMON, ZKN_TEST_DAEMON, "--conf", conf.c_str(), "--script", (dir + "/script").c_str(),
                  "--ready", ready.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        struct stat sb;
        for (int i = 0; i < 3000 && stat(ready.c_str(), &sb) != 0; ++i) usleep(10000);
        ZKNProxyIFSettings s;
        s.load(conf.c_str());
        if (dispatcher.initialize(nullptr, s) != 0) abort();
        dispatcher.registerProxyMsgFactory(new ZKNWebTransAnswerFactory());
    }
    ~Daemon() {
        dispatcher.shutdown();
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
        ZKNWorkerPool::cleanupPool(path.c_str());
        std::string cmd = "rm -rf " + dir;
        if (system(cmd.c_str()) != 0) fprintf(stderr, "cannot remove %s\n", dir.c_str());
    }
};

Daemon* g_daemon = nullptr;

void typical(zkntest::FakeTransaction& t) {
    t.request.http =
        "GET /app/account/summary?view=full HTTP/1.1\r\nHost: www.example.com\r\nUser-Agent: Mozilla/5.0\r\n"
        "Accept: text/html\r\nCookie: KV-SESSION=0123456789abcdef0123456789abcdef\r\n\r\n";
    t.request.uri = "/app/account/summary";
    t.request.query = "view=full";
    t.request.clientIP = "192.0.2.10";
}

void BM_RoundTrip(benchmark::State& state) {
    for (auto _ : state) {
        zkntest::FakeTransaction t;
        typical(t);
        ZKNWebReqQuestionMarshaller q(&t);
        ZKNProxyIFMessage* answer = nullptr;
        bool retry = false;
        if (g_daemon->dispatcher.dispatch(q, &answer, &t, &retry) != 0 || answer == nullptr) {
            state.SkipWithError("dispatch failed");
            break;
        }
        answer->deleteMe();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RoundTrip)->Threads(1)->Threads(16)->UseRealTime();

// Two processes handing a token back and forth over two semaphores.
void BM_SemaphorePingPong(benchmark::State& state) {
    int set = semget(IPC_PRIVATE, 2, IPC_CREAT | 0600);
    pid_t child = fork();
    if (child == 0) {
        struct sembuf take{0, -1, 0}, give{1, 1, 0};
        for (;;) {
            if (semop(set, &take, 1) != 0) _exit(0);
            if (semop(set, &give, 1) != 0) _exit(0);
        }
    }
    struct sembuf give{0, 1, 0}, take{1, -1, 0};
    for (auto _ : state) {
        semop(set, &give, 1);
        semop(set, &take, 1);
    }
    semctl(set, 0, IPC_RMID);
    waitpid(child, nullptr, 0);
}
BENCHMARK(BM_SemaphorePingPong)->UseRealTime();

void BM_MarshalAndUnmarshal(benchmark::State& state) {
    ZKNLocalMem mem;
    mem.create(nullptr, 0, 16384);
    zkntest::FakeTransaction t;
    typical(t);
    for (auto _ : state) {
        ZKNSharedMemAllocator writer;
        writer.initialize(&mem, 32, 16384 - 32);
        ZKNWebReqQuestionMarshaller q(&t);
        q.marshal(writer);
        ZKNSharedMemIterator reader;
        reader.initialize(writer);
        ZKNWebReqQuestionUnmarshaller in;
        in.unmarshal(reader, nullptr);
        benchmark::DoNotOptimize(in.flags());
    }
}
BENCHMARK(BM_MarshalAndUnmarshal);

/* Keeps the medians of the repetitions for the goal line. */
class GoalReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& r : runs)
            if (r.aggregate_name == "median") medians[r.benchmark_name()] = r.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> medians;
};

}  // namespace

int main(int argc, char** argv) {
    std::vector<char*> args(argv, argv + argc);
    std::string reps = "--benchmark_repetitions=5";
    // Repetitions of the round trip and of the ping-pong alternate, so that
    // a change in the machine's load strikes both sides of the ratio alike.
    std::string interleave = "--benchmark_enable_random_interleaving=true";
    bool hasReps = false;
    bool hasInterleave = false;
    for (int i = 1; i < argc; ++i) {
        hasReps = hasReps || strncmp(argv[i], "--benchmark_repetitions", 23) == 0;
        hasInterleave = hasInterleave || strncmp(argv[i], "--benchmark_enable_random_interleaving", 38) == 0;
    }
    if (!hasReps) args.push_back(reps.data());
    if (!hasInterleave) args.push_back(interleave.data());
    int n = static_cast<int>(args.size());
    benchmark::Initialize(&n, args.data());
    Daemon daemon;
    g_daemon = &daemon;
    GoalReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    double rt = 0, pp = 0;
    for (const auto& [name, value] : reporter.medians) {
        if (name.rfind("BM_RoundTrip/real_time/threads:1_", 0) == 0) rt = value;
        if (name.rfind("BM_SemaphorePingPong", 0) == 0) pp = value;
    }
    if (rt > 0 && pp > 0)
        printf("round trip / ping-pong (medians, one thread): %.2f (goal: at most 2.00) %s\n", rt / pp,
               rt / pp <= 2.0 ? "met" : "NOT MET");
    benchmark::Shutdown();
    g_daemon = nullptr;
    return 0;
}
