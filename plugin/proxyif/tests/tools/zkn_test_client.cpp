// Client harness: threads that put web-request questions to the daemon
// through the real dispatcher with a fake request model, and check that
// every answer belongs to its own question.
//
//   zkn_test_client --conf kvsarnik.conf [--threads N] [--count M]
//                   [--seconds S] [--report FILE] [--start FILE] [--stop FILE]
//                   [--failures F]
//
// Each thread sends M questions (or keeps sending for S seconds, or until
// the stop file exists when one is named, S bounding the wait; with F, a
// thread also ends once F of its questions have failed) whose URI
// carries the process, thread and question number; the daemon, run with
// "echo-token", answers with a request header X-Token holding that URI. A
// question is asked again while the dispatcher says so, but gives up after
// 5 passes in a row without an answer or 16 passes in all. The report has
// one line: ok, failed, mismatched, refreshes, timeouts and the last status.
#include <getopt.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "../support/fake_request_model.h"
#include "pic_msgs.h"
#include "zkn/msg/zkn_web_req_question_marshaller.h"
#include "zkn/msg/zkn_web_trans_answer_unmarshaller.h"
#include "zkn/proxyif/zkn_proxyif_dispatcher.h"

namespace {

std::atomic<long> g_ok{0}, g_failed{0}, g_mismatch{0}, g_timeouts{0};
std::atomic<unsigned long> g_last{0};

unsigned long ask(ZKNProxyIFDispatcher& d, zkntest::FakeTransaction& t) {
    int empty = 0;
    for (int pass = 0; pass < 16; ++pass) {
        t.reset();
        ZKNWebReqQuestionMarshaller q(&t);
        ZKNProxyIFMessage* answer = nullptr;
        bool retry = false;
        unsigned long st = d.dispatch(q, &answer, &t, &retry);
        if (answer != nullptr) {
            int type = answer->getType();
            answer->deleteMe();
            if (type != zkn_msg_web_trans_answer) return DVZIC0641E;
            if (!t.shouldRetry()) return 0;
            empty = 0;
            continue;
        }
        if (!retry) return st != 0 ? st : DVZIC0641E;
        if (++empty >= 5) break;
    }
    return DVZIC0667E;
}

}  // namespace

int main(int argc, char** argv) {
    const char* conf = nullptr;
    const char* report = nullptr;
    const char* start = nullptr;
    const char* stop = nullptr;
    int threads = 1;
    long count = 1;
    int seconds = 0;
    long failures = 0;
    static const option options[] = {{"conf", required_argument, nullptr, 'c'},
                                     {"threads", required_argument, nullptr, 't'},
                                     {"count", required_argument, nullptr, 'n'},
                                     {"seconds", required_argument, nullptr, 's'},
                                     {"report", required_argument, nullptr, 'r'},
                                     {"start", required_argument, nullptr, 'a'},
                                     {"stop", required_argument, nullptr, 'o'},
                                     {"failures", required_argument, nullptr, 'f'},
                                     {"help", no_argument, nullptr, 'h'},
                                     {nullptr, 0, nullptr, 0}};
    int c;
    while ((c = getopt_long(argc, argv, "", options, nullptr)) != -1) {
        switch (c) {
        case 'c': conf = optarg; break;
        case 't': threads = atoi(optarg); break;
        case 'n': count = atol(optarg); break;
        case 's': seconds = atoi(optarg); break;
        case 'r': report = optarg; break;
        case 'a': start = optarg; break;
        case 'o': stop = optarg; break;
        case 'f': failures = atol(optarg); break;
        case 'h':
            printf("usage: zkn_test_client --conf FILE [--threads N] [--count M] [--seconds S] [--report FILE] "
                   "[--start FILE] [--stop FILE] [--failures F]\n");
            return 0;
        default: return 2;
        }
    }
    if (conf == nullptr) {
        fprintf(stderr, "zkn_test_client: --conf is required\n");
        return 2;
    }
    ZKNProxyIFSettings settings;
    if (unsigned long st = settings.load(conf)) {
        fprintf(stderr, "zkn_test_client: cannot read %s: %#lx\n", conf, st);
        return 1;
    }
    ZKNProxyIFDispatcher dispatcher;
    if (unsigned long st = dispatcher.initialize(nullptr, settings)) {
        fprintf(stderr, "zkn_test_client: initialize: %#lx\n", st);
        return 1;
    }
    dispatcher.registerProxyMsgFactory(new ZKNWebTransAnswerFactory());
    // A file the test writes when the clients are to begin together.
    if (start != nullptr) {
        struct stat sb;
        while (stat(start, &sb) != 0) usleep(1000);
    }
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    // A file the test writes when the clients are to end.
    std::atomic<bool> stopped{false};
    std::thread watcher;
    if (stop != nullptr) {
        watcher = std::thread([&] {
            struct stat sb;
            while (!stopped && stat(stop, &sb) != 0) usleep(10000);
            stopped = true;
        });
    }
    const auto going = [&](long n) {
        if (stop != nullptr) return !stopped && std::chrono::steady_clock::now() < until;
        return seconds > 0 ? std::chrono::steady_clock::now() < until : n < count;
    };
    std::vector<std::thread> pool;
    for (int i = 0; i < threads; ++i) {
        pool.emplace_back([&, i] {
            long failed = 0;
            for (long n = 0; going(n) && (failures == 0 || failed < failures); ++n) {
                zkntest::FakeTransaction t;
                t.request.uri = "/p" + std::to_string(getpid()) + "/t" + std::to_string(i) + "/q" + std::to_string(n);
                unsigned long st = ask(dispatcher, t);
                if (st == 0) {
                    auto it = t.request.headers.find("X-Token");
                    if (it == t.request.headers.end() || it->second != t.request.uri)
                        ++g_mismatch;
                    else
                        ++g_ok;
                } else {
                    ++failed;
                    ++g_failed;
                    if (st == DVZIC0526E) ++g_timeouts;
                    g_last = st;
                }
            }
        });
    }
    for (auto& t : pool) t.join();
    stopped = true;
    if (watcher.joinable()) watcher.join();
    char line[256];
    snprintf(line, sizeof line, "ok=%ld failed=%ld mismatch=%ld refreshes=%d timeouts=%ld last=%#lx\n", g_ok.load(),
             g_failed.load(), g_mismatch.load(), dispatcher.pool()->refreshes(), g_timeouts.load(), g_last.load());
    fputs(line, stdout);
    if (report != nullptr) {
        FILE* f = fopen(report, "w");
        if (f != nullptr) {
            fputs(line, f);
            fclose(f);
        }
    }
    dispatcher.shutdown();
    return 0;
}
