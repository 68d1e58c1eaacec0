// One access decision on a warm snapshot: a user in two groups, an object
// six levels deep with ACLs on three ancestors and a POP with extended
// attributes, as the proxy asks for every request. The same decision is
// measured for an operation of primary letters ("r", the proxies' common
// case), for one of an action group ("[KVSarnik]p", the plug-in's
// multiplexing-agent check) and for primary letters under an ACL whose
// entries carry an action group.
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
        store.actionGroups.push_back({"KVSarnik", {{'r', "Read", "HTTP"}, {'R', "Property Read", "WebDAV"},
                                                   {'p', "Proxy", "Proxy"}}});
        using kvazn::AclEntry;
        store.acls.push_back({"kv-app", "", {{AclEntry::kGroup, "staff", "Trx[KVSarnik]Rrp"},
                                             {AclEntry::kAnyOther, "", "T[KVSarnik]r"}}, {}});
        store.aclAttach = {{"/", "root"},
                           {"/Vortane/site", "site"},
                           {"/Vortane/site/jct/app", "app"},
                           {"/KVSarnik/site", "site"},
                           {"/KVSarnik/site/jct/app", "kv-app"}};
        store.popAttach = {{"/Vortane/site/jct", "pages"}, {"/KVSarnik/site/jct", "pages"}};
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

void decideInLoop(benchmark::State& state, const char* object, const char* operation) {
    static Store store;
    bench_decide_in_loop(state, object, operation);
}

void BM_DecisionWarmSnapshot(benchmark::State& state) {
    decideInLoop(state, "/Vortane/site/jct/app/docs/index.html", "r");
}
BENCHMARK(BM_DecisionWarmSnapshot)->ThreadRange(1, 8)->UseRealTime();

void BM_DecisionActionGroup(benchmark::State& state) {
    decideInLoop(state, "/KVSarnik/site/jct/app/docs/index.html", "[KVSarnik]p");
}
BENCHMARK(BM_DecisionActionGroup)->ThreadRange(1, 8)->UseRealTime();

void BM_DecisionPrimaryUnderGroupedAcl(benchmark::State& state) {
    decideInLoop(state, "/KVSarnik/site/jct/app/docs/index.html", "r");
}
BENCHMARK(BM_DecisionPrimaryUnderGroupedAcl)->ThreadRange(1, 8)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
