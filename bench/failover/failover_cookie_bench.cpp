// The failover cookie's two hot calls: cutting a cookie for a logged-in
// user's credential (stamps and a few copied attributes, DER, triple DES,
// base64), as a new session does, and cracking one into a new credential
// (decode, checks, the failover module's login and the restore rules), as a
// server of the cluster does for a request that has no session.
#include <benchmark/benchmark.h>

#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <string>

#include "azn.h"
#include "kv/kv_registry.h"
#include "kv/olq.h"
#include "kv/ytauthn.h"
#include "policy_store.h"
#include "webcore/cdsso.h"
#include "webcore/cdsso/CDSSODesKey.h"
#include "webcore/dvwnbr.h"
#include "webcore/failover/dvw_failover.h"
#include "webcore/kvw_config.h"

namespace {

class Cluster {
public:
    Cluster() {
        char pattern[] = "/tmp/kvfailover-bench-XXXXXX";
        dir_ = ::mkdtemp(pattern);
        kvazn::PolicyStore store;
        std::string error;
        kvreg::User user;
        user.name = "dana";
        store.registry.addUser(user, error);
        store.save(dir_, error);
        std::ofstream(dir_ + "/azn.conf") << "[aznapi-configuration]\ndb-file = " << dir_ << "\n";
        azn_attrlist_h_t init = 0;
        azn_attrlist_create(&init);
        azn_attrlist_add_entry(init, azn_init_cfg_file, (dir_ + "/azn.conf").c_str());
        if (azn_initialize(init, nullptr) != 0) std::abort();
        azn_attrlist_delete(&init);
        if (kvreg_adapter_open(dir_.c_str(), nullptr) != OLQ_S_OK) std::abort();
        const ytauthn_entry_t mechanisms[] = {{"failover-password", KV_FOCOOKIE_MODULE}};
        const ytauthn_entry_t levels[] = {{"level", "unauthenticated"}, {"level", "password"}};
        const ytauthn_stanza_t m{1, mechanisms}, l{2, levels};
        unsigned long status = 1;
        ytauthn_init(&m, &l, &status);
        if (status != 0) std::abort();

        DVWNBRInit(0);
        CDSSODesKey key(nullptr);
        if (key.generateRandom() != 0 || key.writeToFile((dir_ + "/failover.key").c_str()) != 0) std::abort();
        const std::string config = dir_ + "/vortaned.conf";
        std::ofstream(config) << "[failover]\nfailover-cookies-keyfile = " << dir_ << "/failover.key\n"
                              << "failover-cookie-lifetime = 60\nenable-failover-cookie-for-domain = no\n"
                              << "failover-update-cookie = 0\nuse-utf8 = yes\n"
                              << "failover-require-lifetime-timestamp-validation = no\n"
                              << "failover-require-activity-timestamp-validation = no\n\n"
                              << "[failover-add-attributes]\ntagvalue_* = add\nsession-activity-timestamp = add\n\n"
                              << "[failover-restore-attributes]\ntagvalue_* = preserve\n";
        static const kvw_config_interface_s cfg{kvw_load_entry, kvw_release_entry_data, kvw_load_stanza,
                                                kvw_release_stanza_data};
        if (dvw_initialize_failover_handle3(config.c_str(), &cfg, "failover", nullptr, 1, "PD-ID", &handle) != 0) {
            std::abort();
        }

        // dana's session credential with a few attributes worth carrying.
        azn_creds_h_t base = 0;
        azn_creds_create(&base);
        azn_authdefault2_t record{};
        char name[] = "dana";
        char method[] = "password";
        record.user = name;
        record.auth_method = method;
        azn_buffer_desc identity{sizeof record, &record};
        if (azn_id_get_creds2(nullptr, nullptr, &identity, base) != 0) std::abort();
        azn_attrlist_h_t extra = 0;
        azn_attrlist_create(&extra);
        azn_attrlist_add_entry(extra, "tagvalue_team", "blue");
        azn_attrlist_add_entry(extra, "tagvalue_team", "green");
        azn_attrlist_add_entry(extra, "tagvalue_user_session_id", "c2Vzc2lvbi1pZC1vZi1kYW5h");
        azn_attrlist_add_entry(extra, "AUTHENTICATION_LEVEL", "1");
        azn_creds_modify(base, nullptr, extra, &creds);
        azn_attrlist_delete(&extra);
        azn_creds_delete(&base);
    }
    ~Cluster() {
        dvw_release_failover_handle(&handle);
        azn_creds_delete(&creds);
        ytauthn_shutdown();
        azn_shutdown();
        std::system(("rm -rf '" + dir_ + "'").c_str());
    }

    // dana's cookie as her session would carry it: 0 when cut.
    unsigned long cut(char** value, size_t* length) const {
        const std::time_t now = std::time(nullptr);
        return dvw_generate_failover_cookie_contents2(handle, creds, now, now + 7200, now + 600, value, length,
                                                      nullptr);
    }

    void* handle = nullptr;
    azn_creds_h_t creds = 0;

private:
    std::string dir_;
};

Cluster& cluster() {
    static Cluster c;
    return c;
}

void BM_FailoverCut(benchmark::State& state) {
    Cluster& c = cluster();
    for (auto _ : state) {
        char* value = nullptr;
        size_t length = 0;
        if (c.cut(&value, &length) != 0) {
            state.SkipWithError("cut failed");
            break;
        }
        benchmark::DoNotOptimize(value);
        std::free(value);
    }
}
BENCHMARK(BM_FailoverCut);

void BM_FailoverCrack(benchmark::State& state) {
    Cluster& c = cluster();
    char* value = nullptr;
    size_t length = 0;
    if (c.cut(&value, &length) != 0) {
        state.SkipWithError("cut failed");
        return;
    }
    for (auto _ : state) {
        azn_creds_h_t out = 0;
        if (dvw_failover_cookie_authenticate2(c.handle, value, length, "Default", AF_INET, "127.0.0.1", "bench",
                                              "none", nullptr, &out, nullptr, nullptr) != 0) {
            state.SkipWithError("crack failed");
            break;
        }
        azn_creds_delete(&out);
    }
    std::free(value);
}
BENCHMARK(BM_FailoverCrack);

}  // namespace

BENCHMARK_MAIN();
