// vortaned's request road in process: the program starts the server
// manager on an instance as the daemon does (scripts/run.sh runs it in the
// daemon's place, see road-bench.sh), then sends requests over one
// kept-alive loopback connection to its listener and reads each answer
// whole: an anonymous request through the junction "/demo" to the back end,
// and a logged-in user's request (session cookie, protected object, ACL
// decision) to "/demo/private/". Counted per request: the heap calls of the
// whole process (the daemon's threads serve the request; this client
// allocates nothing while it measures) and the bytes they asked for.
//
// Under callgrind the counts of the whole process are zeroed when a measured
// loop starts and dumped when it ends, as a part named after the benchmark
// kind and its number of requests ("anonymous 2000"): its instructions
// divided by that number are one request's, warm-up and login left out.
//
// Environment: BENCH_ROAD_ARGS (Google Benchmark's arguments), BENCH_ROAD_PORT (the daemon's HTTP port), BENCH_ROAD_PASSWORD_FILE
// (the demo user's password), BENCH_ROAD_SITES=N (after the benchmarks,
// the N most frequent call stacks of the heap calls of each request kind).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <benchmark/benchmark.h>
#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#define ROAD_CALLGRIND 1
#endif

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "dvweb/kvweb_installdir.h"
#include "dvweb/runtime_msg.h"
#include "road_alloc_counter.h"
#include "server/VortaneMgr.h"
#include "webcore/dvw_memory.h"
#include "webcore/envtools.h"
#include "webcore/webmsg.h"

namespace {

int g_port = 0;
std::string g_cookie;  // "KV-H-session-id=..." of the logged-in user

int connectTo(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        if (fd >= 0) close(fd);
        return -1;
    }
    int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    return fd;
}

// One kept-alive client connection; reading an answer uses a fixed buffer
// only, so a measured request allocates nothing on this side.
class Connection {
public:
    explicit Connection(int port) : fd_(connectTo(port)) {}
    ~Connection() {
        if (fd_ >= 0) close(fd_);
    }
    bool ok() const { return fd_ >= 0; }

    bool send(const char* data, size_t length) {
        while (length > 0) {
            const ssize_t n = ::send(fd_, data, length, MSG_NOSIGNAL);
            if (n <= 0) return false;
            data += n;
            length -= static_cast<size_t>(n);
        }
        return true;
    }

    // Reads one answer (head, and a body of Content-Length or chunked);
    // its status, or 0 when the connection failed. The head stays in
    // head() until the next answer.
    int answer() {
        size_t used = leftover_;
        leftover_ = 0;
        char* end = nullptr;
        for (;;) {
            end = static_cast<char*>(memmem(buffer_, used, "\r\n\r\n", 4));
            if (end != nullptr) break;
            if (!fill(&used)) return 0;
        }
        headLength_ = static_cast<size_t>(end - buffer_) + 4;
        const int status = std::atoi(buffer_ + 9);
        const char* length = findHeader("content-length");
        const char* coding = findHeader("transfer-encoding");
        size_t bodyEnd = 0;
        if (length != nullptr) {
            bodyEnd = headLength_ + std::strtoul(length, nullptr, 10);
            while (used < bodyEnd) {
                if (used == sizeof buffer_) {
                    // A long body is read through, not kept.
                    bodyEnd -= used - headLength_;
                    used = headLength_;
                }
                if (!fill(&used)) return 0;
            }
        } else if (coding != nullptr && strncasecmp(coding, "chunked", 7) == 0) {
            for (;;) {
                void* last = memmem(buffer_ + headLength_, used - headLength_, "\r\n0\r\n\r\n", 7);
                if (last == nullptr && used - headLength_ >= 5 &&
                    std::memcmp(buffer_ + headLength_, "0\r\n\r\n", 5) == 0)
                    last = buffer_ + headLength_ - 2;
                if (last != nullptr) {
                    bodyEnd = static_cast<size_t>(static_cast<char*>(last) - buffer_) + 7;
                    break;
                }
                if (used == sizeof buffer_) {
                    // Keep the tail where the last chunk may begin.
                    std::memmove(buffer_ + headLength_, buffer_ + used - 8, 8);
                    used = headLength_ + 8;
                }
                if (!fill(&used)) return 0;
            }
        } else {
            bodyEnd = headLength_;
        }
        // Bytes of a next answer stay for it.
        leftover_ = used - bodyEnd;
        head_.assign(buffer_, headLength_);
        if (leftover_ > 0) std::memmove(buffer_, buffer_ + bodyEnd, leftover_);
        return status;
    }

    // The head of the last answer (kept only outside the measured loops).
    const std::string& head() const { return head_; }

private:
    bool fill(size_t* used) {
        if (*used == sizeof buffer_) return false;
        const ssize_t n = ::recv(fd_, buffer_ + *used, sizeof buffer_ - *used, 0);
        if (n <= 0) return false;
        *used += static_cast<size_t>(n);
        return true;
    }
    const char* findHeader(const char* name) const {
        // Lines found by their LF (a search call per line: the client's
        // own instructions count in the process's figures).
        const size_t n = std::strlen(name);
        const char* end = buffer_ + headLength_;
        for (const char* line = static_cast<const char*>(std::memchr(buffer_, '\n', headLength_));
             line != nullptr && line + 1 < end;
             line = static_cast<const char*>(std::memchr(line + 1, '\n', static_cast<size_t>(end - line - 1)))) {
            const char* start = line + 1;
            if (strncasecmp(start, name, n) == 0 && start[n] == ':') {
                start += n + 1;
                while (*start == ' ') ++start;
                return start;
            }
        }
        return nullptr;
    }

    int fd_;
    char buffer_[65536];
    size_t leftover_ = 0;
    size_t headLength_ = 0;
    std::string head_;
};

std::string request(const char* path, const std::string& cookie) {
    // What a browser sends: the usual dozen headers.
    std::string text = std::string("GET ") + path + " HTTP/1.1\r\n";
    text +=
        "Host: 127.0.0.1\r\n"
        "Connection: keep-alive\r\n"
        "User-Agent: Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) "
        "Chrome/120.0.0.0 Safari/537.36\r\n"
        "Accept: text/html,application/xhtml+xml,application/xml;q=0.9,image/avif,image/webp,*/*;q=0.8\r\n"
        "Sec-Fetch-Site: same-origin\r\n"
        "Sec-Fetch-Mode: navigate\r\n"
        "Referer: http://127.0.0.1/demo/index.html\r\n"
        "Accept-Encoding: gzip, deflate, br\r\n"
        "Accept-Language: en-GB,en;q=0.9,de;q=0.8\r\n";
    if (!cookie.empty()) text += "Cookie: " + cookie + "\r\n";
    text += "\r\n";
    return text;
}

std::string urlEncode(const std::string& text) {
    std::string out;
    char hex[4];
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.') {
            out.push_back(static_cast<char>(c));
        } else {
            std::snprintf(hex, sizeof hex, "%%%02X", c);
            out += hex;
        }
    }
    return out;
}

// Logs the demo user in with the login form; the session cookie, or "".
std::string login(const std::string& password) {
    Connection c(g_port);
    if (!c.ok()) return "";
    const std::string first = request("/demo/private/1k.html", "");
    if (!c.send(first.data(), first.size()) || c.answer() == 0) return "";
    const std::string body = "username=demo&password=" + urlEncode(password) + "&login-form-type=pwd";
    const std::string post = "POST /qzrvlogin.form HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                             "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
                             std::to_string(body.size()) + "\r\n\r\n" + body;
    if (!c.send(post.data(), post.size()) || c.answer() == 0) return "";
    const std::string& head = c.head();
    const std::string name = "KV-H-session-id=";
    size_t at = head.find(name);
    if (at == std::string::npos) return "";
    const size_t end = head.find_first_of(";\r", at);
    return head.substr(at, end - at);
}

// 200 answers of 200 in a row; until the junction's back end is known to
// be up (the first look at it) the proxy may answer otherwise for a while.
bool warmUp(Connection& c, const std::string& text) {
    int inRow = 0;
    for (int tries = 0; tries < 5000 && inRow < 200; ++tries) {
        if (!c.send(text.data(), text.size())) {
            std::fprintf(stderr, "warm-up: send failed after %d answers\n", tries);
            return false;
        }
        const int status = c.answer();
        if (status == 0) {
            std::fprintf(stderr, "warm-up: connection ended after %d answers\n", tries);
            return false;
        }
        if (status == 200) {
            ++inRow;
        } else {
            if (tries % 100 == 0) std::fprintf(stderr, "warm-up: answered %d\n", status);
            inRow = 0;
            usleep(2000);
        }
    }
    return inRow == 200;
}

// One request per iteration over a kept-alive connection; the process's
// heap calls per request as counters.
void run(benchmark::State& state, const char* path, bool loggedIn, const char* label) {
    Connection c(g_port);
    const std::string text = request(path, loggedIn ? g_cookie : "");
    if (!c.ok() || (loggedIn && g_cookie.empty())) {
        state.SkipWithError(loggedIn ? "no session" : "no connection");
        return;
    }
    // The first answers on a connection fill per-thread caches.
    if (!warmUp(c, text)) {
        state.SkipWithError("request not answered with 200");
        return;
    }
    const uint64_t allocations = roadalloc::allocations();
    const uint64_t releases = roadalloc::releases();
    const uint64_t bytes = roadalloc::bytes();
    int status = 200;
#ifdef ROAD_CALLGRIND
    CALLGRIND_ZERO_STATS;
#endif
    for (auto _ : state) {
        if (!c.send(text.data(), text.size()) || (status = c.answer()) != 200) break;
    }
#ifdef ROAD_CALLGRIND
    if (RUNNING_ON_VALGRIND) {
        char part[96];
        std::snprintf(part, sizeof part, "%s %lld", label,
                      static_cast<long long>(state.iterations()));
        CALLGRIND_DUMP_STATS_AT(part);
    }
#endif
    if (status != 200) {
        std::fprintf(stderr, "measured request answered %d\n%s\n", status, c.head().c_str());
        state.SkipWithError("measured request not answered with 200");
    }
    const double n = static_cast<double>(state.iterations());
    if (n > 0) {
        state.counters["heap/req"] = static_cast<double>(roadalloc::allocations() - allocations) / n;
        state.counters["free/req"] = static_cast<double>(roadalloc::releases() - releases) / n;
        state.counters["bytes/req"] = static_cast<double>(roadalloc::bytes() - bytes) / n;
    }
}

// BENCH_ROAD_FILE: the back end's file the anonymous request asks for
// (default 1k.html; 100k.html for a large answer).
std::string anonymousPath() {
    const char* file = std::getenv("BENCH_ROAD_FILE");
    return std::string("/demo/") + (file != nullptr && *file != '\0' ? file : "1k.html");
}

void BM_AnonymousRequest(benchmark::State& state) { run(state, anonymousPath().c_str(), false, "anonymous"); }
void BM_LoggedInRequest(benchmark::State& state) { run(state, "/demo/private/1k.html", true, "logged-in"); }
BENCHMARK(BM_AnonymousRequest)->UseRealTime();
BENCHMARK(BM_LoggedInRequest)->UseRealTime();

void reportSites(const char* label, const char* path, bool loggedIn, int top) {
    Connection c(g_port);
    const std::string text = request(path, loggedIn ? g_cookie : "");
    if (!warmUp(c, text)) return;
    constexpr int kRequests = 500;
    roadalloc::recordSites(true);
    for (int i = 0; i < kRequests; ++i) {
        if (!c.send(text.data(), text.size()) || c.answer() != 200) break;
    }
    roadalloc::recordSites(false);
    std::printf("\n== heap calls of the %s request, by call stack\n%s", label,
                roadalloc::siteReport(top, kRequests).c_str());
}

}  // namespace

int main(int argc, char** argv) {
    const char* port = std::getenv("BENCH_ROAD_PORT");
    g_port = port != nullptr ? std::atoi(port) : 0;
    if (g_port <= 0) {
        std::fprintf(stderr, "%s: BENCH_ROAD_PORT names no port (run it with bench/road/road-bench.sh)\n", argv[0]);
        return 2;
    }
    // The daemon's own arguments ("-foreground") are not the benchmark's.
    std::vector<char*> args;
    for (int i = 0; i < argc; ++i) {
        if (std::strcmp(argv[i], "-foreground") != 0) args.push_back(argv[i]);
    }
    // BENCH_ROAD_ARGS: Google Benchmark's own, words apart.
    std::vector<std::string> extra;
    if (const char* more = std::getenv("BENCH_ROAD_ARGS")) {
        std::string word;
        for (const char* p = more;; ++p) {
            if (*p == ' ' || *p == '\0') {
                if (!word.empty()) extra.push_back(word);
                word.clear();
                if (*p == '\0') break;
            } else {
                word.push_back(*p);
            }
        }
    }
    for (std::string& word : extra) args.push_back(word.data());
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());

    // As vortaned's main: the instance of the working directory.
    webmsg_init("vortaned");
    const std::string configName = "etc/vortaned-default.conf";
    set_kvweb_instance_dir(configName.c_str());
    const char* directory = get_kvweb_instance_dir();
    if (directory == nullptr || *directory == '\0') {
        std::fprintf(stderr, "%s: no instance directory\n", argv[0]);
        return 1;
    }
    const std::string fullPath = std::string(directory) + configName;
    config_file_path = xstrdup(fullPath.c_str());
    envtools_putenv("VORTANE_CONFIG_FILE", config_file_path);
    auto* manager = new VortaneMgr(VORTANE_FLAG_ALWAYS, fullPath.c_str());
    unsigned long status = 0;
    manager->init(argc, argv, status);
    if (status != 0) {
        std::fprintf(stderr, "%s: the server did not start (0x%08lx)\n", argv[0], status);
        std::fflush(nullptr);
        _exit(1);
    }

    std::string password;
    if (const char* file = std::getenv("BENCH_ROAD_PASSWORD_FILE")) {
        std::ifstream in(file);
        std::getline(in, password);
    }
    g_cookie = login(password);
    if (g_cookie.empty()) std::fprintf(stderr, "%s: the demo login gave no session cookie\n", argv[0]);

    benchmark::RunSpecifiedBenchmarks();

    if (const char* sites = std::getenv("BENCH_ROAD_SITES"); sites != nullptr && std::atoi(sites) > 0) {
        reportSites("anonymous", anonymousPath().c_str(), false, std::atoi(sites));
        if (!g_cookie.empty()) reportSites("logged-in", "/demo/private/1k.html", true, std::atoi(sites));
    }
    // The server's threads are not stopped: the process ends here.
    std::fflush(nullptr);
    _exit(0);
}
