// A junction's worker share under more threads than processors, without the
// proxy: T threads pinned to a few processors loop as requests do (work of
// their own, then the junction's place taken the way Junction takes it, a
// burst of work and a blocking sleep standing for the back end, then the
// place given back). Reported: the time from arrival to place (p50, p99,
// max), requests per second, futex calls and context switches per request,
// how often a place was free while a request waited, and the most requests
// ever inside (never more than the places). Exits 1 when the share was
// exceeded or a request was refused.
#include <getopt.h>
#include <linux/perf_event.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "junctions/JunctionPlaceQueue.h"

namespace {

// The defaults are repeated as text in kUsage, so a change has to be made in both. Nothing is
// checked while the options are read; main tests the ranges once, afterwards.
struct Options {
    int threads = 50;
    int places = 30;
    std::string cores = "0-3";
    double seconds = 5;
    int outsideUs = 40;   // the request's own work before the junction
    int insideUs = 80;    // work while holding the place, half before and half after the back end
    int backendUs = 200;  // the back end's answer: a blocking sleep
    int64_t leaseUs = JunctionPlaceQueue::kDefaultLeaseUs;
};

const char* const kUsage =
    "usage: bench_junction_line [options]\n"
    "  -t, --threads N      threads (requests at once; default 50)\n"
    "  -p, --places N       places in the share (default 30)\n"
    "  -c, --cores LIST     processors the threads run on (default 0-3)\n"
    "  -s, --seconds S      length of the run (default 5)\n"
    "  -o, --outside US     work before the junction, microseconds (default 40)\n"
    "  -i, --inside US      work holding the place, microseconds (default 80)\n"
    "  -b, --backend US     blocking wait for the back end, microseconds (default 200)\n"
    "  -l, --lease US       how long a place handed to a waiter is kept for it\n"
    "  -h, --help           this text\n"
    "  -V, --version        the program's version\n";

// Reads a comma list of numbers and ranges into the set: "0-3" sets 0, 1, 2 and 3, "0,2" sets 0
// and 2. An empty text leaves the set empty and is refused by the final count. After a false
// return the set may hold the parts read before the bad one, so it must not be used.
bool parseCores(const std::string& text, cpu_set_t* set) {
    CPU_ZERO(set);
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find(',', at);
        if (end == std::string::npos) end = text.size();
        const std::string part = text.substr(at, end - at);
        char* rest = nullptr;
        const long first = std::strtol(part.c_str(), &rest, 10);
        long last = first;
        if (rest == part.c_str()) return false;
        // The first strtol stops at the dash, and the second moves rest past the upper bound. The
        // check below therefore finds trailing text after a single number and after a range alike.
        if (*rest == '-') last = std::strtol(rest + 1, &rest, 10);
        // The upper limit keeps each CPU_SET below inside the fixed size of cpu_set_t.
        if (*rest != '\0' || first < 0 || last < first || last >= CPU_SETSIZE) return false;
        for (long c = first; c <= last; ++c) CPU_SET(static_cast<int>(c), set);
        at = end + 1;
    }
    return CPU_COUNT(set) > 0;
}

// Monotonic time doesn't jump when the wall clock is set, and it can be compared between threads,
// as main does with the workers' running time.
int64_t nowNs() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// Counts only the time the calling thread really ran, so being preempted during calibrate doesn't
// make the processor look slower.
int64_t threadCpuNs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// Work the processor without system calls: `loopsPerUs` is measured once.
double loopsPerUs = 100;
// The result of burn ends here so that the compiler can't drop its loop. Threads overwrite each
// other's value, which does no harm because the number itself is never used for a result.
std::atomic<uint64_t> sink{0};

// Runs a fixed number of steps, not until a moment in time: at 100 steps per microsecond, burn(40)
// makes 4000. A thread preempted in the middle still has the rest of its work to do, as a real
// request would. Zero microseconds make no steps.
void burn(int us) {
    uint64_t x = sink.load(std::memory_order_relaxed) | 1;
    const auto loops = static_cast<uint64_t>(us * loopsPerUs);
    for (uint64_t i = 0; i < loops; ++i) x = x * 6364136223846793005ULL + 1442695040888963407ULL;
    sink.store(x, std::memory_order_relaxed);
}

// Must finish before the workers start, because they read loopsPerUs without any synchronisation.
// With the factor set to 1, burn takes its argument as a plain step count; 2000000 steps in 1000
// us of thread time give 2000 steps per microsecond. The fastest of the five rounds is kept, as
// the one least disturbed.
void calibrate() {
    const uint64_t loops = 2000000;
    double best = 0;
    for (int round = 0; round < 5; ++round) {
        const int64_t start = threadCpuNs();
        const double saved = loopsPerUs;
        loopsPerUs = 1;
        burn(static_cast<int>(loops));
        loopsPerUs = saved;
        const double us = static_cast<double>(threadCpuNs() - start) / 1000.0;
        best = std::max(best, static_cast<double>(loops) / us);
    }
    loopsPerUs = best;
}

// Futex calls of the whole process, counted by the kernel's trace point
// (-1 where it can't be read).
int openFutexCounter() {
    // The tracing file system may be mounted at either place; a path whose id can't be read is
    // passed over.
    const char* paths[] = {"/sys/kernel/tracing/events/syscalls/sys_enter_futex/id",
                           "/sys/kernel/debug/tracing/events/syscalls/sys_enter_futex/id"};
    for (const char* path : paths) {
        std::ifstream in(path);
        long id = -1;
        if (!(in >> id)) continue;
        perf_event_attr attr{};
        attr.size = sizeof attr;
        attr.type = PERF_TYPE_TRACEPOINT;
        attr.config = static_cast<uint64_t>(id);
        // Counting starts only when main enables the counter, so calibration and thread creation
        // stay out of the number.
        attr.disabled = 1;
        // The counter is opened for the calling thread; inheritance extends it to threads created
        // afterwards. It therefore has to be opened before the workers are started.
        attr.inherit = 1;
        attr.exclude_kernel = 0;
        const int fd = static_cast<int>(syscall(SYS_perf_event_open, &attr, 0, -1, -1, 0));
        if (fd >= 0) return fd;
    }
    return -1;
}

// The junction's counting of the places it serves, as Junction does it
// (threadLimited / endServing) for a junction that keeps answering.
struct Share {
    explicit Share(int64_t leaseUs) : line(leaseUs) {}
    JunctionPlaceQueue line;
    // Set once by main before the workers start and only read after that, so it needs no atomic.
    int32_t places = 0;

    bool enter() {
        int32_t count = 0;
        return line.enter(places, [] { return true; }, 20, &count);
    }
    void leave() { line.leave(); }
    int32_t waiting() const { return line.waiting(); }
    int32_t handedOn() const { return line.handedOn(); }
};

// Each worker writes only its own element, without a lock, and main reads them after joining. The
// vector holding them gets its full size before the first thread starts, since growing it would
// leave the workers' references dangling.
struct PerThread {
    std::vector<uint32_t> waitsNs;
    std::vector<uint32_t> wholeNs;  // arrival to the place given back
    uint64_t requests = 0;
    uint64_t refused = 0;
    // Puts 64 bytes between one thread's counters and the next element, so that counting requests
    // doesn't fight a neighbour for a cache line.
    char pad[64];
};

// Expects ascending nanoseconds and returns microseconds. For 200 values p50 takes index 100; p100
// would give index 200 and is held to 199, the last. No values give 0.
double percentile(const std::vector<uint32_t>& sorted, double p) {
    if (sorted.empty()) return 0;
    const size_t at = std::min(sorted.size() - 1, static_cast<size_t>(p / 100.0 * static_cast<double>(sorted.size())));
    return sorted[at] / 1000.0;
}

}  // namespace

int main(int argc, char** argv) {
    Options opt;
    const option longOptions[] = {{"threads", required_argument, nullptr, 't'},
                                  {"places", required_argument, nullptr, 'p'},
                                  {"cores", required_argument, nullptr, 'c'},
                                  {"seconds", required_argument, nullptr, 's'},
                                  {"outside", required_argument, nullptr, 'o'},
                                  {"inside", required_argument, nullptr, 'i'},
                                  {"backend", required_argument, nullptr, 'b'},
                                  {"lease", required_argument, nullptr, 'l'},
                                  {"help", no_argument, nullptr, 'h'},
                                  {"version", no_argument, nullptr, 'V'},
                                  {nullptr, 0, nullptr, 0}};
    for (int c; (c = getopt_long(argc, argv, "t:p:c:s:o:i:b:l:hV", longOptions, nullptr)) != -1;) {
        switch (c) {
            case 't': opt.threads = std::atoi(optarg); break;
            case 'p': opt.places = std::atoi(optarg); break;
            case 'c': opt.cores = optarg; break;
            case 's': opt.seconds = std::atof(optarg); break;
            case 'o': opt.outsideUs = std::atoi(optarg); break;
            case 'i': opt.insideUs = std::atoi(optarg); break;
            case 'b': opt.backendUs = std::atoi(optarg); break;
            case 'l': opt.leaseUs = std::atoll(optarg); break;
            case 'h': std::fputs(kUsage, stdout); return 0;
            case 'V': std::puts("bench_junction_line 1.0"); return 0;
            default: std::fputs(kUsage, stderr); return 2;
        }
    }
    cpu_set_t cores;
    // Zero is allowed for the work, the back end and the lease, but not for threads, places or
    // seconds. Stray words after the options are refused too. Exit code 2 keeps bad usage apart
    // from 1, a run that failed.
    if (optind != argc || opt.threads < 1 || opt.places < 1 || opt.seconds <= 0 || opt.outsideUs < 0 ||
        opt.insideUs < 0 || opt.backendUs < 0 || opt.leaseUs < 0 || !parseCores(opt.cores, &cores)) {
        std::fprintf(stderr, "bench_junction_line: bad arguments\n%s", kUsage);
        return 2;
    }
    calibrate();

    Share share(opt.leaseUs);
    share.places = opt.places;
    std::atomic<bool> go{false};
    std::atomic<bool> stop{false};
    std::atomic<int32_t> inside{0};
    std::atomic<int32_t> most{0};
    std::vector<PerThread> per(static_cast<size_t>(opt.threads));
    const int futexFd = openFutexCounter();
    std::vector<std::thread> threads;
    for (int t = 0; t < opt.threads; ++t) {
        threads.emplace_back([&, t] {
            // Zero means the calling thread, so each worker pins itself while main, which takes
            // the samples, stays unpinned.
            sched_setaffinity(0, sizeof cores, &cores);
            PerThread& mine = per[static_cast<size_t>(t)];
            // Room for 65536 values up front keeps the vectors from reallocating in the measured
            // loop until a thread has made more requests than that.
            mine.waitsNs.reserve(1 << 16);
            mine.wholeNs.reserve(1 << 16);
            while (!go.load()) std::this_thread::yield();
            while (!stop.load(std::memory_order_relaxed)) {
                burn(opt.outsideUs);
                const int64_t arrived = nowNs();
                if (!share.enter()) {
                    ++mine.refused;
                    // No place was taken, so leave must not be called, and the attempt adds no
                    // time to the samples.
                    continue;
                }
                const int64_t waited = nowNs() - arrived;
                // Held at the largest 32-bit value, about 4.29 s, because a plain cast would wrap
                // a very long wait round to a short one.
                mine.waitsNs.push_back(static_cast<uint32_t>(std::min<int64_t>(waited, UINT32_MAX)));
                // Raised after the place is taken and lowered before it is given back, so this
                // count never exceeds the places really held. A value above the share is then a
                // real breach and not an artefact of counting.
                const int32_t now = inside.fetch_add(1) + 1;
                int32_t seen = most.load(std::memory_order_relaxed);
                // A failed exchange reloads seen, and the loop ends once this thread's value is
                // stored or another has recorded one at least as high.
                while (now > seen && !most.compare_exchange_weak(seen, now)) {
                }
                burn(opt.insideUs / 2);
                // The sleep frees the processor while the place stays taken, which is why more
                // requests can be inside than there are processors.
                const timespec backend{0, opt.backendUs * 1000L};
                nanosleep(&backend, nullptr);
                // Taking the first half from the whole keeps odd values complete: 81 us become 40
                // before the back end and 41 after.
                burn(opt.insideUs - opt.insideUs / 2);
                inside.fetch_sub(1);
                share.leave();
                // Taken after leave, so the cost of handing the place on is part of the whole
                // time.
                mine.wholeNs.push_back(static_cast<uint32_t>(std::min<int64_t>(nowNs() - arrived, UINT32_MAX)));
                ++mine.requests;
            }
        });
    }
    // Samples, off the measured processors' clock, whether a place stood
    // free while a request waited for one.
    uint64_t samples = 0;
    uint64_t freeWhileWaiting = 0;
    uint64_t waitingSum = 0;
    uint64_t handedSum = 0;
    rusage usageBefore{};
    // Covers all threads of the process, main's sampling included; the difference to the second
    // reading leaves out calibration.
    getrusage(RUSAGE_SELF, &usageBefore);
    if (futexFd >= 0) {
        ioctl(futexFd, PERF_EVENT_IOC_RESET, 0);
        ioctl(futexFd, PERF_EVENT_IOC_ENABLE, 0);
    }
    const int64_t started = nowNs();
    go = true;
    const auto until = started + static_cast<int64_t>(opt.seconds * 1e9);
    while (nowNs() < until) {
        const timespec pause{0, 100000};
        nanosleep(&pause, nullptr);
        // These values are read one after another and not as one snapshot, so a sample may catch a
        // place between two owners. The result is a share of samples, not an exact count.
        const int32_t waiting = share.waiting();
        const auto serving = static_cast<int32_t>(share.line.serving());
        ++samples;
        // A negative value cast to unsigned would become huge and ruin the mean, hence the floor
        // at zero.
        waitingSum += static_cast<uint64_t>(std::max(waiting, 0));
        handedSum += static_cast<uint64_t>(std::max(share.handedOn(), 0));
        if (waiting > 0 && serving < opt.places) ++freeWhileWaiting;
    }
    // Each worker still finishes the pass it is in, so a few requests ending after this point are
    // counted as well.
    stop = true;
    const int64_t elapsed = nowNs() - started;
    uint64_t futexCalls = 0;
    if (futexFd >= 0) {
        ioctl(futexFd, PERF_EVENT_IOC_DISABLE, 0);
        if (read(futexFd, &futexCalls, sizeof futexCalls) != sizeof futexCalls) futexCalls = 0;
    }
    rusage usageAfter{};
    getrusage(RUSAGE_SELF, &usageAfter);
    // Only after the join may the workers' vectors be read without a lock.
    for (auto& th : threads) th.join();

    std::vector<uint32_t> waits;
    std::vector<uint32_t> wholes;
    uint64_t requests = 0;
    uint64_t refused = 0;
    for (const PerThread& p : per) {
        waits.insert(waits.end(), p.waitsNs.begin(), p.waitsNs.end());
        wholes.insert(wholes.end(), p.wholeNs.begin(), p.wholeNs.end());
        requests += p.requests;
        refused += p.refused;
    }
    std::sort(waits.begin(), waits.end());
    std::sort(wholes.begin(), wholes.end());
    // The waits are sorted, so everything from the first value of 20000 ns onward waited 20 us or
    // longer.
    const auto waitedAtAll = static_cast<uint64_t>(
        waits.end() - std::lower_bound(waits.begin(), waits.end(), static_cast<uint32_t>(20000)));
    // Zero when nothing was served, so the per-request figures below print 0 instead of dividing
    // by zero.
    const double perRequest = requests > 0 ? 1.0 / static_cast<double>(requests) : 0;
    // Voluntary switches come from threads that block or sleep, involuntary ones from preemption.
    const long voluntary = usageAfter.ru_nvcsw - usageBefore.ru_nvcsw;
    const long involuntary = usageAfter.ru_nivcsw - usageBefore.ru_nivcsw;
    std::printf("threads %d, places %d, processors %s (%d), work %d us outside + %d us inside, back end %d us, "
                "lease %lld us\n",
                opt.threads, opt.places, opt.cores.c_str(), CPU_COUNT(&cores), opt.outsideUs, opt.insideUs,
                opt.backendUs, static_cast<long long>(opt.leaseUs));
    std::printf("requests/s            %.0f\n", static_cast<double>(requests) * 1e9 / static_cast<double>(elapsed));
    std::printf("arrival to place us   p50 %.1f  p90 %.1f  p99 %.1f  p99.9 %.1f  max %.1f\n",
                percentile(waits, 50), percentile(waits, 90), percentile(waits, 99), percentile(waits, 99.9),
                waits.empty() ? 0.0 : waits.back() / 1000.0);
    std::printf("arrival to end us     p50 %.1f  p90 %.1f  p99 %.1f  p99.9 %.1f  max %.1f\n",
                percentile(wholes, 50), percentile(wholes, 90), percentile(wholes, 99), percentile(wholes, 99.9),
                wholes.empty() ? 0.0 : wholes.back() / 1000.0);
    std::printf("waited over 20 us     %.1f%%\n", 100.0 * static_cast<double>(waitedAtAll) * perRequest);
    if (futexFd >= 0)
        std::printf("futex calls/request   %.2f\n", static_cast<double>(futexCalls) * perRequest);
    else
        std::printf("futex calls/request   -\n");
    // Adds user and system time: 1.5 s and 0.25 s give 1750000000 ns.
    const auto cpuNs = [](const rusage& u) {
        return (static_cast<int64_t>(u.ru_utime.tv_sec) + u.ru_stime.tv_sec) * 1000000000 +
               (static_cast<int64_t>(u.ru_utime.tv_usec) + u.ru_stime.tv_usec) * 1000;
    };
    const double cpu = static_cast<double>(cpuNs(usageAfter) - cpuNs(usageBefore));
    // Measured against all chosen processors: 10 s of processor time in a 5 s run on 4 of them is
    // 50%.
    std::printf("processors busy       %.1f%%, %.1f us per request\n",
                100.0 * cpu / (static_cast<double>(elapsed) * CPU_COUNT(&cores)), cpu / 1000.0 * perRequest);
    std::printf("switches/request      %.2f voluntary, %.2f involuntary\n", static_cast<double>(voluntary) * perRequest,
                static_cast<double>(involuntary) * perRequest);
    std::printf("in line (mean)        %.1f\n", samples > 0 ? static_cast<double>(waitingSum) / static_cast<double>(samples) : 0.0);
    std::printf("free place while some waited: %.2f%% of %llu samples\n",
                samples > 0 ? 100.0 * static_cast<double>(freeWhileWaiting) / static_cast<double>(samples) : 0.0,
                static_cast<unsigned long long>(samples));
    std::printf("handed on, not yet taken up (mean places) %.2f\n",
                samples > 0 ? static_cast<double>(handedSum) / static_cast<double>(samples) : 0.0);
    std::printf("most inside           %d of %d\n", most.load(), opt.places);
    std::printf("refused               %llu\n", static_cast<unsigned long long>(refused));
    return most.load() > opt.places || refused > 0 ? 1 : 0;
}
