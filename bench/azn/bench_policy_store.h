// The principals and ACLs of the decision benchmarks' store: 200 users, a
// user in two groups ("staff" and "web"), and ACLs on three ancestors of
// an object six levels deep ("root", "site", "app"). Each benchmark adds
// its own POPs and attachments.
#ifndef KV_BENCH_POLICY_STORE_H
#define KV_BENCH_POLICY_STORE_H

#include <string>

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

#endif
