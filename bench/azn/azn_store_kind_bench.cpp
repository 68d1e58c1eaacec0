// One access decision on a snapshot read from the stanza files and on the
// same store read from a directory server, in one run: decisions run on
// the snapshot either way, so the two must cost the same. The directory is
// a slapd of this run (ldaps on 127.0.0.1) that the stanza store is
// exported into with policyctl; the runtime is started over one kind, then
// the other.
//
// What the set-up itself could add to the spread is kept out: each kind
// is measured only once its runtime has settled (a directory reader
// reloads once more when its first search has refreshed, and that swap
// must not fall into the timed loop), after a warm-up, with the timed
// thread on one processor of its own (the runtime's threads, started
// before, stay where the system puts them). Figures are still only
// worth taking on a quiet machine.
#include <benchmark/benchmark.h>

#include <pthread.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include "azn.h"
#include "bench_policy_store.h"
#include "kvtest/slapd_dir.h"
#include "policy_store.h"

namespace {

constexpr const char* kObject = "/Vortane/site/jct/app/docs/index.html";

class Stores {
public:
    Stores() {
        if (std::getenv("KV_TEST_SOURCE_DIR") == nullptr) ::setenv("KV_TEST_SOURCE_DIR", KV_BENCH_SOURCE_DIR, 1);
        char pattern[] = "/tmp/kvazn-kinds-XXXXXX";
        dir_ = ::mkdtemp(pattern);
        kvazn::PolicyStore store;
        std::string error;
        bench_add_principals_and_acls(store);
        kvazn::Pop pop;
        pop.name = "pages";
        pop.qop = 1;
        pop.attributes = {{"document-cache-control", "public"}};
        store.pops.push_back(pop);
        store.aclAttach = {{"/", "root"}, {"/Vortane/site", "site"}, {"/Vortane/site/jct/app", "app"}};
        store.popAttach = {{"/Vortane/site/jct", "pages"}};
        ::mkdir((dir_ + "/policy").c_str(), 0700);
        if (!store.save(dir_ + "/policy", error)) fail("cannot write the stanza store: " + error);
        std::ofstream(dir_ + "/files.conf") << "[aznapi-configuration]\ndb-file = " << dir_ << "/policy\n";

        // syncprov answers the servers' refreshAndPersist search.
        kvtest::SlapdOptions options;
        options.modules = {"syncprov"};
        options.databaseExtra = "index entryCSN,entryUUID eq\noverlay syncprov\n";
        slapd_ = std::make_unique<kvtest::Slapd>(options);
        if (!slapd_->ok()) fail("no directory: " + slapd_->error());
        const std::string password = dir_ + "/bind.pw";
        std::ofstream(password) << slapd_->rootPassword() << "\n";
        ::chmod(password.c_str(), 0600);
        const std::string suffix = "ou=policy," + slapd_->suffix();
        const std::string uri = "ldaps://127.0.0.1:" + std::to_string(slapd_->tlsPort());
        const std::string directory = " --bind-dn '" + slapd_->rootDn() + "' --bind-pwd-file '" + password +
                                      "' --ca-file '" + slapd_->caFile() + "'";
        const std::string exported = std::string("'") + KV_BENCH_POLICYCTL + "' --store '" + dir_ + "/policy'" +
                                     directory + " store export '" + uri + "/" + suffix + "' >/dev/null";
        if (std::system(exported.c_str()) != 0) fail("policyctl store export failed: " + exported);
        std::ofstream(dir_ + "/directory.conf")
            << "[aznapi-configuration]\npolicy-store = directory\n\n[policy-directory]\nuri = " << uri
            << "\nsuffix = " << suffix << "\nbind-dn = " << slapd_->rootDn() << "\nbind-pwd-file = bind.pw\nca-file = "
            << slapd_->caFile() << "\nsnapshot-file = policy.snapshot\n";
    }
    ~Stores() {
        azn_shutdown();
        slapd_.reset();
        std::system(("rm -rf '" + dir_ + "'").c_str());
    }
    // Runs the runtime over the kind's store ("files" or "directory").
    void use(const std::string& kind) {
        if (kind == running_) return;
        if (!running_.empty()) azn_shutdown();
        azn_attrlist_h_t init = 0, info = 0;
        azn_attrlist_create(&init);
        azn_attrlist_add_entry(init, azn_init_cfg_file, (dir_ + "/" + kind + ".conf").c_str());
        azn_attrlist_add_entry(init, azn_init_set_perminfo_attrs, "document-cache-control");
        if (azn_initialize(init, &info) != 0) fail("the runtime does not start over the " + kind + " store");
        azn_attrlist_delete(&init);
        azn_attrlist_delete(&info);
        running_ = kind;
        settle();
    }

private:
    // Waits until the store generation has not moved for a second (at
    // most 30 s): no reload is under way when the timing starts.
    static void settle() {
        using Clock = std::chrono::steady_clock;
        const auto end = Clock::now() + std::chrono::seconds(30);
        unsigned long seen = azn_policy_generation();
        auto still = Clock::now();
        while (Clock::now() < end && Clock::now() - still < std::chrono::seconds(1)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            const unsigned long now = azn_policy_generation();
            if (now != seen) {
                seen = now;
                still = Clock::now();
            }
        }
    }
    [[noreturn]] void fail(const std::string& why) {
        std::fprintf(stderr, "%s\n", why.c_str());
        slapd_.reset();
        std::system(("rm -rf '" + dir_ + "'").c_str());
        std::exit(1);
    }
    std::string dir_, running_;
    std::unique_ptr<kvtest::Slapd> slapd_;
};

// Keeps the calling thread on the last processor it may use (KV_BENCH_CPU
// names another) while it lives.
class PinnedThread {
public:
    PinnedThread() {
        pthread_getaffinity_np(pthread_self(), sizeof saved_, &saved_);
        int cpu = -1;
        for (int i = 0; i < CPU_SETSIZE; ++i)
            if (CPU_ISSET(i, &saved_)) cpu = i;
        if (const char* wanted = std::getenv("KV_BENCH_CPU")) cpu = std::atoi(wanted);
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(cpu, &one);
        pinned_ = cpu >= 0 && pthread_setaffinity_np(pthread_self(), sizeof one, &one) == 0;
    }
    ~PinnedThread() {
        if (pinned_) pthread_setaffinity_np(pthread_self(), sizeof saved_, &saved_);
    }
    PinnedThread(const PinnedThread&) = delete;
    PinnedThread& operator=(const PinnedThread&) = delete;

private:
    cpu_set_t saved_{};
    bool pinned_ = false;
};

void decide(benchmark::State& state, const char* kind) {
    static Stores stores;
    // Started before the pin: the runtime's own threads are not bound to
    // the timed thread's processor.
    stores.use(kind);
    const PinnedThread pinned;
    bench_decide_in_loop(state, kObject, "r");
}

void BM_DecisionStanzaStore(benchmark::State& state) { decide(state, "files"); }
BENCHMARK(BM_DecisionStanzaStore)->UseRealTime()->MinWarmUpTime(0.5)->MinTime(2.0);

void BM_DecisionDirectorySnapshot(benchmark::State& state) { decide(state, "directory"); }
BENCHMARK(BM_DecisionDirectorySnapshot)->UseRealTime()->MinWarmUpTime(0.5)->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
