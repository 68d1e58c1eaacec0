// One access decision on a warm snapshot: a user in two groups, an object
// six levels deep with ACLs on three ancestors and a POP with extended
// attributes, as the proxy asks for every request.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "azn.h"
#include "bench_policy_store.h"
#include "kv/kv_registry.h"
#include "policy_store.h"

namespace {

class Store {
public:
    Store() {
        char pattern[] = "/tmp/kvazn-bench-XXXXXX";
        dir_ = ::mkdtemp(pattern);
        kvazn::PolicyStore store;
        std::string error;
        bench_add_principals_and_acls(store);
        kvazn::Pop pop;
        pop.name = "pages";
        pop.qop = 1;
        pop.attributes = {{"document-cache-control", "public"}, {"ICAP", "scan"}};
        store.pops.push_back(pop);
        store.aclAttach = {{"/", "root"}, {"/Vortane/site", "site"}, {"/Vortane/site/jct/app", "app"}};
        store.popAttach = {{"/Vortane/site/jct", "pages"}};
        store.save(dir_, error);
        std::ofstream(dir_ + "/azn.conf") << "[aznapi-configuration]\ndb-file = " << dir_ << "\n";

        azn_attrlist_h_t init = 0, info = 0;
        azn_attrlist_create(&init);
        azn_attrlist_add_entry(init, azn_init_cfg_file, (dir_ + "/azn.conf").c_str());
        for (const char* name : {azn_perminfo_qop_ulong, azn_perminfo_stepup_level, azn_perminfo_fail_reason,
                                 "document-cache-control", "ICAP"})
            azn_attrlist_add_entry(init, azn_init_set_perminfo_attrs, name);
        if (azn_initialize(init, &info) != 0) std::abort();
        azn_attrlist_delete(&init);
        azn_attrlist_delete(&info);
    }
    ~Store() {
        azn_shutdown();
        std::system(("rm -rf '" + dir_ + "'").c_str());
    }

private:
    std::string dir_;
};

void BM_DecisionWarmSnapshot(benchmark::State& state) {
    static Store store;
    azn_creds_h_t creds = 0;
    azn_creds_create(&creds);
    azn_authdefault2_t record{};
    char user[] = "user7";
    record.user = user;
    azn_buffer_desc identity{sizeof record, &record};
    if (azn_id_get_creds2(nullptr, nullptr, &identity, creds) != 0) std::abort();
    for (auto _ : state) {
        azn_attrlist_h_t perminfo = 0;
        int permission = -1;
        azn_status_t st =
            azn_decision_access_allowed_ext(creds, "/Vortane/site/jct/app/docs/index.html", "r", 0, &permission,
                                            &perminfo);
        benchmark::DoNotOptimize(st);
        benchmark::DoNotOptimize(permission);
        azn_attrlist_delete(&perminfo);
    }
    azn_creds_delete(&creds);
}
BENCHMARK(BM_DecisionWarmSnapshot)->ThreadRange(1, 8)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
