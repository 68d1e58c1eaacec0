// What request authorization costs the proxy per request, apart from the
// decision itself: composing and validating the object name, the ACL check
// around the decision, and resolving a URL against 100 dynamic-URL rules.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "azn.h"
#include "azn/KXObjectName.h"
#include "azn/acl_check.h"
#include "azn/dynurl.h"
#include "azn/request_authorize.h"
#include "http/server/tarv_client_ident.h"
#include "kv/kv_registry.h"
#include "policy_store.h"
#include "server/config/kx_config.h"

namespace {

// A store with an ACL at the server and a POP on the junction; the runtime
// started over it; a dynamic-URL map of 100 rules.
class Setup {
public:
    Setup() {
        char pattern[] = "/tmp/kx-azn-bench-XXXXXX";
        dir_ = ::mkdtemp(pattern);
        kvazn::PolicyStore store;
        std::string error;
        kvreg::User user;
        user.name = "user7";
        store.registry.addUser(user, error);
        using kvazn::AclEntry;
        store.acls.push_back({"root", "", {{AclEntry::kAnyOther, "", "T"}}, {}});
        store.acls.push_back({"site", "", {{AclEntry::kUser, "user7", "Tr"}, {AclEntry::kAnyOther, "", "T"}}, {}});
        kvazn::Pop pop;
        pop.name = "pages";
        pop.attributes = {{"document-cache-control", "public"}};
        store.pops.push_back(pop);
        store.aclAttach = {{"/", "root"}, {"/Vortane/web1", "site"}};
        store.popAttach = {{"/Vortane/web1/jct", "pages"}};
        store.save(dir_, error);
        std::ofstream(dir_ + "/azn.conf") << "[aznapi-configuration]\ndb-file = " << dir_ << "\n";
        azn_attrlist_h_t init = 0, info = 0;
        azn_attrlist_create(&init);
        azn_attrlist_add_entry(init, azn_init_cfg_file, (dir_ + "/azn.conf").c_str());
        for (const char* name : {azn_perminfo_qop_ulong, azn_perminfo_stepup_level, azn_perminfo_fail_reason,
                                 azn_perminfo_pop_ext_attrs})
            azn_attrlist_add_entry(init, azn_init_set_perminfo_attrs, name);
        if (azn_initialize(init, &info) != 0) std::abort();
        azn_attrlist_delete(&init);
        azn_attrlist_delete(&info);

        std::ofstream map(dir_ + "/dynurl.conf");
        for (int i = 0; i < 100; ++i) map << "/dyn/obj" << i << " /app" << i << "/search?*id=" << i << "*\n";
        map.close();
        mapPath_ = dir_ + "/dynurl.conf";
        kxcfg.server_dynurl_map = mapPath_.data();
        kxcfg.server_request_body_max_read = 4096;
        kxcfg.server_server_name = const_cast<char*>("web1");
        if (dynurl_update() != 0) std::abort();
    }
    ~Setup() {
        azn_shutdown();
        std::system(("rm -rf '" + dir_ + "'").c_str());
    }

private:
    std::string dir_;
    std::string mapPath_;
};

Setup& setup() {
    static Setup instance;
    return instance;
}

void BM_ObjectName(benchmark::State& state) {
    for (auto _ : state) {
        KXObjectName name("/Vortane/web1/jct/app/docs/index.html");
        benchmark::DoNotOptimize(name.isValid());
    }
}

void BM_AclCheckPath(benchmark::State& state) {
    setup();
    azn_creds_h_t creds = 0;
    azn_creds_create(&creds);
    azn_authdefault2_t record{};
    char user[] = "user7";
    record.user = user;
    azn_buffer_desc identity{sizeof record, &record};
    if (azn_id_get_creds2(nullptr, nullptr, &identity, creds) != 0) std::abort();
    tarv_client_ident_s_t ident{};
    tcp_client_ident_build(&ident, 80, "127.0.0.1", 0);
    ident.creds = creds;
    for (auto _ : state) {
        unsigned flags = 0;
        unsigned long status = 0;
        const int granted = acl_check_path(&ident, "/jct/app/docs/index.html", ACL_PERM_READ, nullptr, &flags, 0, 0,
                                           nullptr, 0, &status, nullptr);
        benchmark::DoNotOptimize(granted);
    }
    azn_creds_delete(&creds);
}

void BM_DynurlResolve100Rules(benchmark::State& state) {
    setup();
    for (auto _ : state) {
        char* object = nullptr;
        unsigned long status = 0;
        // Matches the last rule: every rule is tried.
        const int found = dynurl_object_resolve("GET", "/app99/search?q=x&id=99", nullptr, 0, &object, &status);
        benchmark::DoNotOptimize(found);
        std::free(object);
    }
}

}  // namespace

BENCHMARK(BM_ObjectName);
BENCHMARK(BM_AclCheckPath)->ThreadRange(1, 8)->UseRealTime();
BENCHMARK(BM_DynurlResolve100Rules)->ThreadRange(1, 8)->UseRealTime();

BENCHMARK_MAIN();
