// The junction base class: virtual hostnames, residuals, case folding of
// case-insensitive junctions, per-junction settings, building from records
// and the worker-thread limits.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <vector>
#include <thread>

#include "authn/authn_cache.h"
#include "kvtest/replica_set_cache.h"
#include "http/server/KxConnector.h"
#include "http/server/KxWorker.h"
#include "jctfw_support.h"
#include "running_max.h"
#include "junctions/jct_seams.h"
#include "wcf_msgs.h"
#include "junctions/tarv_dirlist.h"

namespace jctfw {
namespace {

// A junction kind that compares paths without regard to case.
struct CaseInsensitiveJunction : LocalJunction {
    explicit CaseInsensitiveJunction(const char* point) : LocalJunction(point) {}
    bool isCaseSensitive() const override { return false; }
    unsigned long doListDir(const char*, tarv_dirlist_s_t* listing) override {
        tarv_dirlist_merge("/", listing, "/ReadMe.TXT", TARV_DIRLIST_FILE);
        tarv_dirlist_merge("/", listing, "/Bad\xff" "Name", TARV_DIRLIST_FILE);
        return 0;
    }
};

struct JunctionBase : ::testing::Test {
    void SetUp() override {
        capture = &http_test::MessageCapture::get();
        kxcfg.junction_ping_method = const_cast<char*>("HEAD");
    }
    void TearDown() override {
        kxcfg.junction_ping_method = nullptr;
        JunctionConfig::setConfigFile(nullptr);
    }
    bool logged(unsigned long code) {
        for (unsigned long c : capture->codes())
            if (c == code) return true;
        return false;
    }
    int countOf(unsigned long code) {
        int n = 0;
        for (unsigned long c : capture->codes()) n += (c == code);
        return n;
    }
    http_test::MessageCapture* capture = nullptr;
};

TEST_F(JunctionBase, VirtualHostnamesPortsAndDomains) {
    const struct {
        const char* name;
        uint32_t flags;  // local junction flags: bit 26 makes it plain HTTP
        const char* host;
        uint16_t port;
        const char* domain;
    } cases[] = {
        {"www.shop.example", JCT_FLAG_LOCAL_VHOST_HTTP, "www.shop.example", 80, ".shop.example"},
        {"www.shop.example", 0, "www.shop.example", 443, ".shop.example"},
        {"a.b.c:8080", 0, "a.b.c", 8080, ".b.c"},
        {"192.168.1.10:8443", 0, "192.168.1.10", 8443, ""},
        {"[fe80::1]:9443", 0, "[fe80::1]", 9443, ""},
        {"[fe80::1]", JCT_FLAG_LOCAL_VHOST_HTTP, "[fe80::1]", 80, ""},
        {"intranet", JCT_FLAG_LOCAL_VHOST_HTTP, "intranet", 80, ""},
        {"intranet", 0, "intranet", 443, ""},
        {".lead.example", 0, ".lead.example", 443, ""},
        {"trail.example.", 0, "trail.example.", 443, ""},
    };
    for (const auto& c : cases) {
        LocalJunction j("label");
        j.setFlags(JCT_FLAG_VIRTUAL_HOST | c.flags);
        j.processVirtualHostname(c.name);
        EXPECT_EQ(j.virtualHostname(), c.host) << c.name;
        EXPECT_EQ(j.port(), c.port) << c.name;
        EXPECT_EQ(j.virtualHostDomain(), c.domain) << c.name;
    }
}

TEST_F(JunctionBase, ResidualBelowThePoint) {
    const struct {
        const char* point;
        uint32_t flags;
        const char* url;
        const char* residual;
    } cases[] = {
        {"/app", 0, "/app/x/y", "/x/y"},
        {"/app", 0, "/app", "/"},
        {"/", 0, "/any/path", "/any/path"},
        {"/app", JCT_FLAG_TRANSPARENT_PATH, "/app/x", "/app/x"},
        {"/a/b", 0, "/a%2fb/c", "/c"},
        {"/a/b", 0, "/a%2Fb/c/d", "/c/d"},
        {"/a/b", 0, "/a%u002fb/c", "/c"},
        {"/a/b", 0, "/a%2fb", ""},
    };
    for (const auto& c : cases) {
        LocalJunction j(c.point);
        j.setFlags(c.flags);
        std::string out = "unset";
        EXPECT_EQ(j.buildResidual(c.url, &out), 0u);
        EXPECT_EQ(out, c.residual) << c.point << " " << c.url;
    }
    LocalJunction vh("shop");
    vh.setFlags(JCT_FLAG_VIRTUAL_HOST);
    std::string out;
    vh.buildVirtualHostResidual("/@shop/cart", &out);
    EXPECT_EQ(out, "/cart");
    vh.buildVirtualHostResidual("/@shop", &out);
    EXPECT_EQ(out, "/");
}

TEST_F(JunctionBase, CaseInsensitiveJunctionFoldsPathsAndRefusesInvalidUtf8) {
    CaseInsensitiveJunction j("/App");
    std::string path = "/App/Sub/FILE.Html";
    EXPECT_EQ(j.lowerCasePath(&path), 0u);
    EXPECT_EQ(path, "/App/sub/file.html");

    std::string bad = "/App/x\xc3(";
    EXPECT_EQ(j.lowerCasePath(&bad), QNFWA1087E);
    EXPECT_TRUE(logged(QNFWA1115E));

    tarv_dirlist_s_t listing{};
    EXPECT_EQ(j.listDir("/", &listing), 0u);
    ASSERT_EQ(listing.count, 2);
    EXPECT_STREQ(listing.entries[0].name, "readme.txt");
    EXPECT_STREQ(listing.entries[1].name, "Bad\xff" "Name");  // kept as it was
    tarv_dirlist_free(&listing);
}

TEST_F(JunctionBase, PartneringVirtualHostHasNoObjectSpaceOfItsOwn) {
    LocalJunction j("shop-tls");
    j.setFlags(JCT_FLAG_VIRTUAL_HOST | JCT_FLAG_VHOST_PARTNERING);
    tarv_dirlist_s_t listing{};
    tarv_dirlist_merge("/", &listing, "/x", TARV_DIRLIST_FILE);
    EXPECT_EQ(j.listDir("/", &listing), QNFWA1251E);
    EXPECT_EQ(listing.count, 0);
    LocalJunction plain("/p");
    EXPECT_EQ(plain.listDir("/", &listing), 0u);
    EXPECT_EQ(plain.listDir("/deeper", &listing), QNFWA1202E);
}

TEST_F(JunctionBase, PerJunctionSettingsOverrideAndFloors) {
    const std::string dir = makeTempDir("cfg");
    const std::string path = dir + "/vortaned.conf";
    {
        std::ofstream out(path);
        out << "[junction]\nhttp-timeout = 11\n\n"
               "[junction:/app]\nmax-jct-read = 1000\nhttp-timeout = 77\nping-method = BOGUS\n"
               "managed-cookies-list = JSESS*\n";
    }
    JunctionConfig::setConfigFile(path.c_str());
    kxcfg.junction_http_timeout = 120;
    JunctionConfig app;
    ASSERT_EQ(app.initialize("/app"), 0u);
    EXPECT_EQ(app.item(JunctionConfig::MAX_JCT_READ), 65536);
    EXPECT_EQ(app.item(JunctionConfig::HTTP_TIMEOUT), 77);
    EXPECT_STREQ(app.item(JunctionConfig::PING_METHOD), "HEAD");
    EXPECT_STREQ(app.item(JunctionConfig::MANAGED_COOKIES), "JSESS*");
    EXPECT_TRUE(logged(QNFWA0316W));
    EXPECT_TRUE(logged(QNFCF0525W));

    capture->clear();
    JunctionConfig other;
    ASSERT_EQ(other.initialize("/other"), 0u);
    EXPECT_EQ(other.item(JunctionConfig::HTTP_TIMEOUT), 120);  // the server-wide variable
    EXPECT_EQ(other.item(JunctionConfig::MAX_JCT_READ), 65536);
    EXPECT_STREQ(other.item(JunctionConfig::PING_METHOD), "HEAD");
    EXPECT_FALSE(logged(QNFWA0316W));
    EXPECT_FALSE(logged(QNFCF0525W));
    kxcfg.junction_http_timeout = 0;
    std::filesystem::remove_all(dir);
}

TEST_F(JunctionBase, BuildFromRecordErrors) {
    Record tcp;
    fillLocal(tcp, "/x", "/srv");
    tcp.r.type = JCT_TYPE_TCP;
    LocalJunction wrongType("/x");
    EXPECT_EQ(wrongType.buildFrom(&tcp.r), QNFWA1207E);
    EXPECT_FALSE(wrongType.isBuilt());

    // Virtual-host junctions under the distributed session cache need a
    // known replica set.
    kvtest::ReplicaSetCache remoteCache("rs1 rs2");
    authn_cache_use(&remoteCache, true);
    const struct {
        const char* replicaSet;
        unsigned long status;
    } cases[] = {{nullptr, QNFAD0753E}, {"", QNFAD0753E}, {"rs9", QNFNS1065E}, {"rs2", 0}};
    for (const auto& c : cases) {
        capture->clear();
        Record vh;
        fillLocal(vh, "shop", "/srv", JCT_FLAG_VIRTUAL_HOST, "shop.example");
        vh.r.replica_set = dup(c.replicaSet);
        LocalJunction j("shop");
        EXPECT_EQ(j.buildFrom(&vh.r), c.status) << (c.replicaSet ? c.replicaSet : "(null)");
        EXPECT_EQ(logged(QNFAD0752E), c.status == QNFAD0753E);
    }
    authn_cache_use(nullptr, false);

    Record converted;
    Record local;
    fillLocal(local, "shop", "/srv/shop", JCT_FLAG_VIRTUAL_HOST | JCT_FLAG_LOCAL_VHOST_HTTP,
              "Shop.Example:8080");
    local.r.hard_limit = 60;
    local.r.partner = dup("other");
    LocalJunction j("shop");
    ASSERT_EQ(j.buildFrom(&local.r), 0u);
    EXPECT_EQ(j.objectSpaceName(), "/@shop");
    EXPECT_EQ(j.port(), 8080);
    ASSERT_EQ(j.convert(&converted.r), 0u);
    EXPECT_STREQ(converted.r.jct_point, "shop");
    EXPECT_EQ(converted.r.hard_limit, 60);
    EXPECT_EQ(converted.r.soft_limit, 0);
    EXPECT_EQ(converted.r.active_workers, 0);
    EXPECT_STREQ(converted.r.partner, "other");
    EXPECT_STREQ(converted.r.local.local_dir, "/srv/shop");
    EXPECT_STREQ(converted.r.local.virtual_host, "Shop.Example:8080");
    EXPECT_EQ(converted.r.local.flags, JCT_FLAG_VIRTUAL_HOST | JCT_FLAG_LOCAL_VHOST_HTTP);
}

TEST_F(JunctionBase, RootJunctionRefusesARequestWithoutItsResource) {
    LocalJunction root("/", "/srv/docs");
    EXPECT_TRUE(root.isBuilt());
    EXPECT_EQ(root.handleRequest(nullptr, nullptr, nullptr, nullptr, nullptr), QNFWA1216E);
    EXPECT_EQ(root.config().item(JunctionConfig::HTTP_TIMEOUT), -1);  // settings not loaded
}

// Worker-thread limits: the share counts the requests a junction serves,
// let in by the check and not yet ended, of a junction in a real table.
struct WorkerLimits : JunctionBase {
    void SetUp() override {
        JunctionBase::SetUp();
        dir = makeTempDir("limits");
        table = std::make_unique<JunctionTable>(dir.c_str(), false);
        ASSERT_EQ(table->openTable(new LocalJunction("/", dir.c_str())), 0u);
    }
    void TearDown() override {
        for (Junction* served : serving) served->endServing();
        for (Junction* held : holds) table->releaseJunction(held);
        table.reset();
        std::filesystem::remove_all(dir);
        JunctionBase::TearDown();
    }
    Junction* add(int soft, int hard) {
        Record rec;
        fillLocal(rec, "/app", "/srv");
        rec.r.soft_limit = soft;
        rec.r.hard_limit = hard;
        auto* j = new LocalJunction("/app");
        EXPECT_EQ(j->buildFrom(&rec.r), 0u);
        EXPECT_EQ(table->addJunction(j), 0u);
        return j;
    }
    void hold(int n) {
        for (int i = 0; i < n; ++i) {
            Junction* j = nullptr;
            ASSERT_EQ(table->getJunctionShared("/app", &j), 0u);
            holds.push_back(j);
        }
    }
    // n requests let in by a pool of `workers` and still being served.
    void serve(Junction* j, int n, int32_t workers = 20) {
        for (int i = 0; i < n; ++i) {
            unsigned long st = 1;
            ASSERT_FALSE(j->threadLimited(workers, &st)) << "request " << i;
            serving.push_back(j);
        }
    }
    // Whether `done` holds within 30 s (looked at every millisecond).
    static bool until(const std::function<bool()>& done) {
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!done() && std::chrono::steady_clock::now() < limit) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return done();
    }
    // The check for one more request, which ends at once when let in.
    bool refused(Junction* j, int32_t workers, unsigned long* st) {
        const bool limited = j->threadLimited(workers, st);
        if (!limited) j->endServing();
        return limited;
    }
    // The same check, refused without waiting in line for a place: one
    // is given back as soon as a request waits for it, which would let a
    // waiting request in.
    bool refusedWithoutWaiting(Junction* j, int32_t workers, unsigned long* st) {
        std::atomic<bool> over{false}, freed{false};
        std::thread freer([&] {
            while (!over.load()) {
                if (j->placeWaiters() > 0 && !freed.exchange(true)) {
                    j->endServing(true);
                    serving.pop_back();
                }
                std::this_thread::yield();
            }
        });
        const bool limited = refused(j, workers, st);
        over = true;
        freer.join();
        return limited && !freed.load();
    }
    std::string dir;
    std::unique_ptr<JunctionTable> table;
    std::vector<Junction*> holds;
    std::vector<Junction*> serving;
};

TEST_F(WorkerLimits, HardLimitRefusesPastItsShare) {
    Junction* j = add(50, 50);
    unsigned long st = 1;
    serve(j, 9);
    EXPECT_FALSE(refused(j, 20, &st));  // the tenth of 20 * 50 / 100
    EXPECT_EQ(st, 0u);
    serve(j, 1);
    EXPECT_EQ(j->servingCount(), 10u);
    EXPECT_TRUE(refused(j, 20, &st));
    EXPECT_EQ(st, QNFWM1493E);
    EXPECT_TRUE(refused(j, 20, &st));
    // A refused request takes no place.
    EXPECT_EQ(j->servingCount(), 10u);
    // Logged once: the second refusal falls inside the quiet period.
    EXPECT_EQ(countOf(QNFWM1493E), 1);
    // A place given back lets the next one in.
    j->endServing();
    serving.pop_back();
    EXPECT_FALSE(refused(j, 20, &st));
}

// Over its share, a junction whose requests in progress have gone without
// an answer for the grace (counted from the first of them) is refused at
// once; one that answered lately is busy, and its request waits for the
// place the next answer gives back.
TEST_F(WorkerLimits, AJunctionStillAnsweringWaitsForAPlaceInsteadOfRefusing) {
    Junction* j = add(50, 50);
    unsigned long st = 1;
    serve(j, 10);  // the share of 20 workers is full
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    // At once: a request that waited in line would be let in by the place
    // given back meanwhile.
    EXPECT_TRUE(refusedWithoutWaiting(j, 20, &st)) << "refused at once";
    EXPECT_EQ(st, QNFWM1493E);

    // One of them ends answered: the junction is busy, not stuck.
    j->endServing(true);
    serving.pop_back();
    serve(j, 1);
    std::thread freer([j] {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        j->endServing(true);
    });
    EXPECT_FALSE(j->threadLimited(20, &st)) << "let in once the answer gave its place back";
    EXPECT_EQ(st, 0u);
    freer.join();
    EXPECT_EQ(j->servingCount(), 10u);  // the freed place, taken by the request let in

    // Answers stop: once the last one is older than the short grace, the
    // requests over the share are refused again, without waiting long.
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    EXPECT_TRUE(refusedWithoutWaiting(j, 20, &st));
}

// A request over the share that keeps losing the place each answer frees
// to another request is not refused while the junction keeps answering,
// however long that lasts. Here the places freed go to requests of a pool
// whose share is one larger, which this request (of the smaller pool) can
// never beat; after 300 answers (each 5 ms or more apart) two places come
// free at once.
TEST_F(WorkerLimits, ARequestThatKeepsLosingThePlaceWaitsAsLongAsAnswersCome) {
    Junction* j = add(50, 50);
    serve(j, 10);  // the share of 20 workers is full; of 18, past it by one
    j->endServing(true);
    serving.pop_back();
    serve(j, 1);
    std::atomic<bool> done{false};
    std::thread churn([&] {
        for (int answers = 0; answers < 300; ++answers) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            // An answer frees a place and the next request takes it.
            j->endServing(true);
            unsigned long taken = 1;
            if (j->threadLimited(20, &taken)) ADD_FAILURE() << "the share of 20 refused";
        }
        j->endServing(true);
        j->endServing(true);
        done = true;
    });
    unsigned long st = 1;
    const bool limited = j->threadLimited(18, &st);
    churn.join();
    EXPECT_FALSE(limited) << "refused while answers came";
    EXPECT_EQ(st, 0u);
    EXPECT_TRUE(done) << "let in before a place was free";
    if (!limited) j->endServing();
    serving.resize(serving.size() - 2);
}

// Requests over the share wait in line: each answer that frees a place
// lets in the request that has waited longest, and only that one.
TEST_F(WorkerLimits, WaitingRequestsTakeFreedPlacesInTheOrderTheyCame) {
    Junction* j = add(50, 50);
    serve(j, 10);  // the share of 20 workers is full
    j->endServing(true);  // answered lately: busy, so requests over it wait
    serving.pop_back();
    serve(j, 1);
    std::mutex m;
    std::vector<int> order;
    std::vector<std::thread> waiters;
    for (int i = 0; i < 3; ++i) {
        waiters.emplace_back([&, i] {
            unsigned long st = 1;
            const bool limited = j->threadLimited(20, &st);
            std::lock_guard<std::mutex> lock(m);
            order.push_back(limited ? -1 : i);
        });
        ASSERT_TRUE(until([&] { return j->placeWaiters() == i + 1; })) << "waiter " << i << " in line";
    }
    for (size_t i = 0; i < 3; ++i) {
        j->endServing(true);
        ASSERT_TRUE(until([&] {
            std::lock_guard<std::mutex> lock(m);
            return order.size() == i + 1;
        }));
        EXPECT_EQ(j->servingCount(), 10u) << "the freed place went to one waiter";
        EXPECT_EQ(j->placeWaiters(), static_cast<int32_t>(2 - i));
    }
    for (auto& w : waiters) w.join();
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
}

// The proxy itself does not run for longer than the grace (stopped here;
// on a busy machine, starved of processors): answers that came meanwhile
// wait unread, so the junction is busy, not silent. The request that waited
// through the pause and one that arrives as it ends both wait for the
// places the next answers free, and nothing is refused.
TEST_F(WorkerLimits, APauseOfTheProxyItselfIsNotTheJunctionsSilence) {
    Junction* j = add(50, 50);
    serve(j, 10);  // the share of 20 workers is full
    j->endServing(true);  // answered lately: busy
    serving.pop_back();
    serve(j, 1);
    std::atomic<int> letIn{0};
    std::atomic<int> refusals{0};
    auto request = [&] {
        unsigned long st = 1;
        if (j->threadLimited(20, &st)) ++refusals;
        else ++letIn;
    };
    std::thread waiter(request);
    ASSERT_TRUE(until([&] { return j->placeWaiters() == 1; }));

    // Another process stops this one for a second and a half, the whole of
    // it at once, as a pause of the proxy is.
    const std::string pid = std::to_string(::getpid());
    const std::string script = "kill -STOP " + pid + "; sleep 1.5; kill -CONT " + pid;
    const char* argv[] = {"/bin/sh", "-c", script.c_str(), nullptr};
    pid_t stopper = 0;
    ASSERT_EQ(::posix_spawn(&stopper, "/bin/sh", nullptr, nullptr, const_cast<char**>(argv), environ), 0);
    int stopperStatus = 0;
    ASSERT_EQ(::waitpid(stopper, &stopperStatus, 0), stopper);
    ASSERT_TRUE(WIFEXITED(stopperStatus) && WEXITSTATUS(stopperStatus) == 0);
    std::thread arrival(request);
    // The answers of the requests being served are read after the pause.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    j->endServing(true);
    j->endServing(true);  // (the two let in below take their places)
    waiter.join();
    arrival.join();
    EXPECT_EQ(refusals.load(), 0);
    EXPECT_EQ(letIn.load(), 2);
    EXPECT_EQ(countOf(QNFWM1493E), 0);
    EXPECT_EQ(j->servingCount(), 10u);
}

// Requests that hold the junction without being served by it (being
// refused, or only looking it up) do not fill its share.
TEST_F(WorkerLimits, HoldsWithoutServingTakeNoPlace) {
    Junction* j = add(50, 50);
    hold(15);
    unsigned long st = 1;
    serve(j, 9);
    EXPECT_FALSE(refused(j, 20, &st));
    EXPECT_EQ(st, 0u);
    EXPECT_EQ(countOf(QNFWM1493E), 0);
}

TEST_F(WorkerLimits, HardLimitOfAHundredNeverRefuses) {
    Junction* j = add(100, 100);
    serve(j, 19);
    unsigned long st = 1;
    EXPECT_FALSE(refused(j, 20, &st));  // the twentieth of twenty
    EXPECT_EQ(st, 0u);
    EXPECT_FALSE(refused(j, 20, &st));
    EXPECT_EQ(countOf(QNFWM1493E), 1);
}

TEST_F(WorkerLimits, SoftLimitWarnsWithoutRefusing) {
    Junction* j = add(25, 75);
    serve(j, 5);
    unsigned long st = 1;
    EXPECT_FALSE(refused(j, 20, &st));  // 6 > 20 * 25 / 100
    EXPECT_EQ(st, 0u);
    EXPECT_FALSE(refused(j, 20, &st));
    EXPECT_EQ(countOf(QNFWM1494W), 1);
    EXPECT_EQ(countOf(QNFWM1493E), 0);
}

TEST_F(WorkerLimits, ZeroLimitsTakeTheServerWideValues) {
    kxcfg.junction_worker_thread_hard_limit = 10;
    kxcfg.junction_worker_thread_soft_limit = 5;
    Junction* j = add(0, 0);
    EXPECT_EQ(j->getThreadHardLimit(), 10u);
    EXPECT_EQ(j->getThreadSoftLimit(), 5u);
    serve(j, 2);
    unsigned long st = 0;
    EXPECT_TRUE(refused(j, 20, &st));  // 3 > 20 * 10 / 100
    kxcfg.junction_worker_thread_hard_limit = 0;
    kxcfg.junction_worker_thread_soft_limit = 0;
}

// A connection served by a pool of its own: the share is of that pool's
// threads, not of [server] worker-threads.
TEST_F(WorkerLimits, ShareIsOfThePoolServingTheConnection) {
    struct PoolConnector : KxConnector {
        explicit PoolConnector(KxWorker* pool) : KxConnector(nullptr, -1, nullptr, 0), pool(pool) {}
        int32_t setup() override { return 0; }
        unsigned long write(h_s_t*, const char*, unsigned long, unsigned long*) override { return 1; }
        unsigned long read(h_s_t*, char*, unsigned long, unsigned long*) override { return 1; }
        KxWorker* getWorker() const override { return pool; }
        KxWorker* pool;
    };
    const int32_t configured = kxcfg.server_worker_threads;
    kxcfg.server_worker_threads = 100;
    KxWorker small("small", 4, 0, 0);
    PoolConnector connector(&small);
    Junction* j = add(50, 50);
    serve(j, 2);
    unsigned long st = 0;
    // 3 > 4 * 50 / 100, where 3 of 100 configured threads would pass.
    EXPECT_TRUE(j->threadLimited(&connector, &st));
    EXPECT_EQ(st, QNFWM1493E);
    kxcfg.server_worker_threads = configured;
}

// Many threads race for the places of a small share while others are
// refused: the share is never exceeded, and the count ends where it
// started.
TEST_F(WorkerLimits, ConcurrentRequestsNeverExceedTheShare) {
    Junction* j = add(50, 50);  // 4 of 8 workers
    std::atomic<uint32_t> inside{0};
    std::atomic<uint32_t> most{0};
    std::atomic<int> admitted{0};
    std::vector<std::thread> workers;
    for (int t = 0; t < 8; ++t) {
        workers.emplace_back([&] {
            for (int i = 0; i < 2000; ++i) {
                Junction* held = nullptr;
                if (table->getJunctionShared("/app", &held) != 0) continue;
                unsigned long st = 0;
                if (!held->threadLimited(8, &st)) {
                    admitted.fetch_add(1);
                    jctfw::raiseTo(most, inside.fetch_add(1) + 1);
                    std::this_thread::yield();
                    inside.fetch_sub(1);
                    held->endServing();
                }
                table->releaseJunction(held);
            }
        });
    }
    for (auto& w : workers) w.join();
    EXPECT_GT(admitted.load(), 0);
    EXPECT_LE(most.load(), 4u);
    EXPECT_EQ(j->servingCount(), 0u);
    EXPECT_EQ(j->getWorkerThreadCount(), 0u);
    EXPECT_EQ(j->tableEntry()->currentState(), JunctionTableEntry::FREE);
}

// While the junction answers, requests over the share wait rather than
// being refused, and those arriving while others wait join the line: all
// get in, never more than the share at once, and none is left asleep.
TEST_F(WorkerLimits, WhileAnswersComeEveryConcurrentRequestGetsInWithinTheShare) {
    Junction* j = add(50, 50);  // 4 of 8 workers
    serve(j, 1);
    j->endServing(true);  // answered lately
    serving.pop_back();
    std::atomic<uint32_t> inside{0};
    std::atomic<uint32_t> most{0};
    std::atomic<int> admitted{0};
    std::atomic<int> refusedCount{0};
    constexpr int kThreads = 8;
    constexpr int kRequests = 1000;
    std::vector<std::thread> workers;
    for (int t = 0; t < kThreads; ++t) {
        workers.emplace_back([&] {
            for (int i = 0; i < kRequests; ++i) {
                unsigned long st = 0;
                if (j->threadLimited(8, &st)) {
                    refusedCount.fetch_add(1);
                    continue;
                }
                admitted.fetch_add(1);
                jctfw::raiseTo(most, inside.fetch_add(1) + 1);
                std::this_thread::yield();
                inside.fetch_sub(1);
                j->endServing(true);
            }
        });
    }
    for (auto& w : workers) w.join();
    EXPECT_EQ(refusedCount.load(), 0);
    EXPECT_EQ(admitted.load(), kThreads * kRequests);
    EXPECT_LE(most.load(), 4u);
    EXPECT_EQ(j->servingCount(), 0u);
    EXPECT_EQ(j->placeWaiters(), 0);
}

}  // namespace
}  // namespace jctfw
