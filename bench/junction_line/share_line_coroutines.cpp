// A small junction share saturated by coroutines on serving threads, the
// way the road runs requests: C clients each make R requests, taking a
// place in a share of P, holding it across a few turns of their loop (their
// back end) and giving it back. Reported per request that had to join the
// line: how often the line's lock was taken. Run it under
// `perf stat -e syscalls:sys_enter_write` (or `strace -f -c -e trace=write`)
// for the loops' wake-ups: the program writes nothing else but its report.
// Exits 1 when the share was exceeded or a request was refused.
#include <getopt.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "junctions/JunctionPlaceQueue.h"
#include "kv/fiber/fiber.h"
#include "kv/fiber/serving_threads.h"

namespace {

const char* const kUsage =
    "usage: bench_share_line_coroutines [options]\n"
    "  -t, --threads N      serving threads (default 4)\n"
    "  -c, --clients N      clients, one coroutine each (default 64)\n"
    "  -p, --places N       places in the share (default 2)\n"
    "  -r, --requests N     requests per client (default 500)\n"
    "  -y, --turns N        turns of its loop a request holds its place (default 2)\n"
    "  -h, --help           this text\n";

}  // namespace

int main(int argc, char** argv) {
    int threads = 4, clients = 64, places = 2, requests = 500, turns = 2;
    const option longOptions[] = {{"threads", required_argument, nullptr, 't'}, {"clients", required_argument, nullptr, 'c'},
                                  {"places", required_argument, nullptr, 'p'},  {"requests", required_argument, nullptr, 'r'},
                                  {"turns", required_argument, nullptr, 'y'},   {"help", no_argument, nullptr, 'h'},
                                  {nullptr, 0, nullptr, 0}};
    for (int c; (c = getopt_long(argc, argv, "t:c:p:r:y:h", longOptions, nullptr)) != -1;) {
        switch (c) {
            case 't': threads = std::atoi(optarg); break;
            case 'c': clients = std::atoi(optarg); break;
            case 'p': places = std::atoi(optarg); break;
            case 'r': requests = std::atoi(optarg); break;
            case 'y': turns = std::atoi(optarg); break;
            case 'h': std::fputs(kUsage, stdout); return 0;
            default: std::fputs(kUsage, stderr); return 2;
        }
    }
    if (threads < 1 || clients < 1 || places < 1 || requests < 1 || turns < 0) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    kv::fiber::ServingThreads::setCount(threads);
    kv::fiber::ServingThreads::acquire();
    JunctionPlaceQueue line;
    std::atomic<int> inside{0}, most{0}, refused{0}, done{0};
    for (int i = 0; i < clients; ++i) {
        kv::fiber::ServingThreads::spawn([&] {
            for (int r = 0; r < requests; ++r) {
                if (!line.enter(places, [] { return true; })) {
                    refused.fetch_add(1);
                    continue;
                }
                const int now = inside.fetch_add(1) + 1;
                for (int seen = most.load(); now > seen && !most.compare_exchange_weak(seen, now);) {
                }
                for (int k = 0; k < turns; ++k) kv::fiber::yield();
                inside.fetch_sub(1);
                line.leave();
            }
            done.fetch_add(1);
        });
    }
    while (done.load() < clients) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    kv::fiber::ServingThreads::release();
    const uint64_t total = static_cast<uint64_t>(clients) * static_cast<uint64_t>(requests);
    const uint64_t joined = line.joined();
    std::printf("serving threads %d, clients %d, share %d, requests %llu, joined the line %llu (%.1f%%)\n", threads,
                clients, places, static_cast<unsigned long long>(total), static_cast<unsigned long long>(joined),
                100.0 * static_cast<double>(joined) / static_cast<double>(total));
    std::printf("line lock takes per request that joined  %.2f\n",
                joined > 0 ? static_cast<double>(line.lockTakes()) / static_cast<double>(joined) : 0.0);
    std::printf("most inside %d, refused %d\n", most.load(), refused.load());
    return most.load() > places || refused.load() != 0 ? 1 : 0;
}
