// Forms logins per second: get_user_pwd_cred for 100 users of a policy
// store, from 1 and 15 threads, and the unauthenticated credential that
// every other request takes meanwhile. With no lock held across the password
// hash the logins scale with the threads, and the requests of sessions that
// are already logged in (their credential's user and groups, an access
// decision) keep flowing while 15 threads log users in. The unauthenticated
// credential on a worker thread (its prepared credential shared, this
// request's attributes laid over it) beside what a copy per request costs,
// with the heap calls per request.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "authn/authn_creds.h"
#include "authn/authn_groups.h"
#include "authn/road_authn.h"
#include "azn.h"
#include "dvweb/thread_data.h"
#include "http/server/h_s_t.h"
#include "kv/kv_registry.h"
#include "kv/olq.h"
#include "kv/ytauthn.h"
#include "policy_store.h"
#include "server/config/kx_config.h"

// Every malloc of the program and its libraries passes here.
extern "C" void* __libc_malloc(size_t);
namespace {
std::atomic<uint64_t> g_mallocs{0};
}
extern "C" void* malloc(size_t size) {
    g_mallocs.fetch_add(1, std::memory_order_relaxed);
    return __libc_malloc(size);
}

namespace {

constexpr int kUsers = 100;

class Setup {
  public:
    Setup() {
        char pattern[] = "/tmp/kx-login-bench-XXXXXX";
        dir_ = ::mkdtemp(pattern);
        kvazn::PolicyStore store;
        std::string error;
        const std::string hash = kvreg::hashPassword("bench-pw-1");
        for (int i = 0; i < kUsers; ++i) {
            kvreg::User user;
            user.name = "user" + std::to_string(i);
            user.passwordHash = hash;
            store.registry.addUser(user, error);
        }
        store.save(dir_, error);
        std::ofstream(dir_ + "/azn.conf") << "[aznapi-configuration]\ndb-file = " << dir_ << "\n";
        azn_attrlist_h_t init = 0;
        azn_attrlist_create(&init);
        azn_attrlist_add_entry(init, azn_init_cfg_file, (dir_ + "/azn.conf").c_str());
        if (azn_initialize(init, nullptr) != 0) std::abort();
        azn_attrlist_delete(&init);
        if (kvreg_adapter_open(dir_.c_str(), nullptr) != OLQ_S_OK) std::abort();
        ytauthn_stanza_t none{0, nullptr};
        unsigned long status = 1;
        ytauthn_init(&none, &none, &status);
        if (status != 0) std::abort();
    }
    ~Setup() {
        ytauthn_shutdown();
        azn_shutdown();
        kvreg_adapter_close();
        std::system(("rm -rf '" + dir_ + "'").c_str());
    }

  private:
    std::string dir_;
};

Setup& setup() {
    static Setup instance;
    return instance;
}

void BM_FormsLogin(benchmark::State& state) {
    setup();
    h_s_t h;
    h.client_ident.client_address = "127.0.0.1";
    int i = static_cast<int>(state.thread_index()) * 7;
    for (auto _ : state) {
        const std::string user = "user" + std::to_string(i++ % kUsers);
        unsigned long status = 1;
        azn_creds_h_t creds =
            get_user_pwd_cred(&h, user.c_str(), nullptr, "bench-pw-1", 0x10, 0, &status);
        if (status != 0 || creds == 0) state.SkipWithError("login failed");
        azn_creds_delete(&creds);
        hfreeall(&h);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FormsLogin)->Threads(1)->Threads(15)->UseRealTime();

void BM_UnauthenticatedCredential(benchmark::State& state) {
    setup();
    h_s_t h;
    h.client_ident.client_address = "127.0.0.1";
    for (auto _ : state) {
        unsigned long status = 1;
        azn_creds_h_t creds = get_unauth_cred(&h, &status);
        benchmark::DoNotOptimize(creds);
        azn_creds_delete(&creds);
        hfreeall(&h);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_UnauthenticatedCredential)->Threads(1)->Threads(15)->UseRealTime();

// Heap calls per iteration of the calling thread's benchmark (all threads'
// calls, divided by all threads' iterations).
class MallocsPerIteration {
  public:
    explicit MallocsPerIteration(benchmark::State& state) : state_(state), start_(g_mallocs.load()) {}
    ~MallocsPerIteration() {
        const double calls = static_cast<double>(g_mallocs.load() - start_);
        const double runs = static_cast<double>(state_.iterations()) * state_.threads();
        state_.counters["mallocs/request"] =
            benchmark::Counter(runs > 0 ? calls / runs : 0, benchmark::Counter::kAvgThreads);
    }

  private:
    benchmark::State& state_;
    uint64_t start_;
};

// The worker thread's prepared unauthenticated credential, as a worker
// makes it when it starts; the handle of a request from a browser.
void prepareWorkerThread(h_s_t* h) {
    static const int once = [] { return thread_data_setup(); }();
    (void)once;
    thread_data_setup_me();
    ytauthn_authn_info_t info{};
    azn_creds_h_t prepared = 0;
    unsigned long status = 1;
    ytauthn_authenticate3("unauthenticated", &info, &prepared, nullptr, &status, nullptr);
    auto* held = static_cast<azn_creds_h_t*>(std::malloc(sizeof(azn_creds_h_t)));
    *held = prepared;
    thread_data_set_mydata(0, held, nullptr);
    // The generic address attributes, as "generic-only" sets them.
    kxcfg.ip_support_level = 2;
    h->client_ident.client_address = "192.0.2.7";
    h->user_agent = const_cast<char*>(
        "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0.0.0 Safari/537.36");
}

void BM_UnauthenticatedCredentialOnAWorker(benchmark::State& state) {
    setup();
    h_s_t h;
    prepareWorkerThread(&h);
    {
        MallocsPerIteration count(state);
        for (auto _ : state) {
            unsigned long status = 1;
            azn_creds_h_t creds = get_unauth_cred(&h, &status);
            benchmark::DoNotOptimize(creds);
            azn_creds_delete(&creds);
        }
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_UnauthenticatedCredentialOnAWorker)->Threads(1)->Threads(15)->UseRealTime();

// The same attributes written into the prepared credential and a copy of it
// handed out, for each request: what the shared credential replaces.
void BM_UnauthenticatedCredentialCopiedPerRequest(benchmark::State& state) {
    setup();
    h_s_t h;
    prepareWorkerThread(&h);
    const azn_creds_h_t prepared = *static_cast<azn_creds_h_t*>(thread_data_get_mydata(0));
    {
        MallocsPerIteration count(state);
        for (auto _ : state) {
            azn_creds_set_attr_value_string(prepared, 0, azn_cred_qop_info, "None");
            azn_creds_set_attr_value_string(prepared, 0, azn_cred_browser_info, h.user_agent);
            azn_creds_set_attr_value_string(prepared, 0, azn_cred_ip_family, azn_cred_ip_family_af_inet);
            azn_creds_set_attr_value_string(prepared, 0, azn_cred_network_address_bin, "0xc0000207");
            azn_creds_set_attr_value_string(prepared, 0, azn_cred_network_address_str, "192.0.2.7");
            azn_creds_h_t creds = 0;
            azn_creds_copy(prepared, &creds);
            benchmark::DoNotOptimize(creds);
            azn_creds_delete(&creds);
        }
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_UnauthenticatedCredentialCopiedPerRequest)->Threads(1)->Threads(15)->UseRealTime();

// One request of a session logged in before: who it is, a group check and
// the access decision on an object, with the session's credential.
void BM_LoggedInRequestsDuringLoginBurst(benchmark::State& state) {
    setup();
    const int loginThreads = static_cast<int>(state.range(0));
    h_s_t h;
    h.client_ident.client_address = "127.0.0.1";
    unsigned long status = 1;
    azn_creds_h_t session = get_user_pwd_cred(&h, "user99", nullptr, "bench-pw-1", 0x10, 0, &status);
    if (status != 0 || session == 0) {
        state.SkipWithError("login failed");
        return;
    }
    std::atomic<bool> stop{false};
    std::atomic<long> logins{0};
    std::vector<std::thread> burst;
    for (int t = 0; t < loginThreads; ++t) {
        burst.emplace_back([&, t] {
            h_s_t own;
            own.client_ident.client_address = "127.0.0.2";
            for (int i = t * 7; !stop.load(std::memory_order_relaxed); ++i) {
                unsigned long st = 1;
                const std::string user = "user" + std::to_string(i % (kUsers - 1));
                azn_creds_h_t creds = get_user_pwd_cred(&own, user.c_str(), nullptr, "bench-pw-1", 0x10, 0, &st);
                if (creds != 0) azn_creds_delete(&creds);
                hfreeall(&own);
                logins.fetch_add(1, std::memory_order_relaxed);
            }
        });
    }
    // The burst is under way before the requests are timed.
    while (loginThreads > 0 && logins.load() < loginThreads) std::this_thread::yield();
    const long before = logins.load();
    for (auto _ : state) {
        char* name = get_user_name(session);
        benchmark::DoNotOptimize(is_group_member("staff", session));
        int permitted = 0;
        azn_decision_access_allowed(session, "/Vortane/bench/jct/page", "r", &permitted);
        benchmark::DoNotOptimize(permitted);
        std::free(name);
    }
    const long during = logins.load() - before;
    stop = true;
    for (std::thread& t : burst) t.join();
    azn_creds_delete(&session);
    hfreeall(&h);
    state.SetItemsProcessed(state.iterations());
    state.counters["logins_during"] = benchmark::Counter(static_cast<double>(during), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_LoggedInRequestsDuringLoginBurst)->Arg(0)->Arg(15)->UseRealTime()->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
