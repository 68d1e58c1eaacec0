// The principals and ACLs of the decision benchmarks' store: 200 users, a
// user in two groups ("staff" and "web"), and ACLs on three ancestors of
// an object six levels deep ("root", "site", "app"). Each benchmark adds
// its own POPs and attachments.
#ifndef KV_BENCH_POLICY_STORE_H
#define KV_BENCH_POLICY_STORE_H

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "azn.h"
#include "kv/kv_registry.h"
#include "policy_store.h"

inline void bench_add_principals_and_acls(kvazn::PolicyStore& store) {
    std::string error;
    for (int i = 0; i < 200; ++i) {
        kvreg::User user;
        user.name = "user" + std::to_string(i);
        store.registry.addUser(user, error);
    }
    for (const char* name : {"staff", "web", "admins"}) {
        kvreg::Group group;
        group.name = name;
        store.registry.addGroup(group, error);
    }
    store.registry.addMember("staff", "user7", error);
    store.registry.addMember("web", "user7", error);
    using kvazn::AclEntry;
    store.acls.push_back({"root", "", {{AclEntry::kAnyOther, "", "T"}, {AclEntry::kUnauthenticated, "", "T"}}, {}});
    store.acls.push_back({"site", "", {{AclEntry::kGroup, "admins", "TcmdbvarxlsBR"},
                                       {AclEntry::kGroup, "staff", "Tr"},
                                       {AclEntry::kGroup, "web", "Tx"},
                                       {AclEntry::kAnyOther, "", "T"}}, {}});
    store.acls.push_back({"app", "", {{AclEntry::kGroup, "staff", "Trx"}, {AclEntry::kAnyOther, "", "T"}}, {}});
}

// The decision of `operation` on `object` for user7 in a loop, on the
// store the runtime was started over; a decision that was not permitted
// makes the figures worthless and is reported as an error.
inline void bench_decide_in_loop(benchmark::State& state, const char* object, const char* operation) {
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
        azn_status_t st = azn_decision_access_allowed_ext(creds, object, operation, 0, &permission, &perminfo);
        benchmark::DoNotOptimize(st);
        benchmark::DoNotOptimize(permission);
        azn_attrlist_delete(&perminfo);
    }
    int permission = -1;
    if (azn_decision_access_allowed_ext(creds, object, operation, 0, &permission, nullptr) != 0 ||
        permission != AZN_C_PERMITTED)
        state.SkipWithError("the decision was not permitted");
    azn_creds_delete(&creds);
}

#endif
