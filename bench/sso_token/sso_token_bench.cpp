// process_token for a cross-domain token: the framework call to
// "sso-consume", which finds the token in the query, decrypts it under the
// peer's key, checks its age and that it is new, maps the user and returns
// the credential. Every iteration consumes a token of its own (a token logs
// in once); the tokens are made outside the timed part.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "authn/KxAuthnEcsso.h"
#include "authn/authn_sso.h"
#include "azn.h"
#include "http/server/h_s_t.h"
#include "kv/kv_registry.h"
#include "kv/olq.h"
#include "kv/ytauthn.h"
#include "policy_store.h"
#include "runtime/kvweb_cfgif.h"
#include "ssotoken/sso_config_input.h"
#include "webcore/cdsso.h"
#include "webcore/cdsso/CDSSODesKey.h"
#include "webcore/dvwnbr.h"
#include "webcore/kvw_configure_cdas.h"

namespace {

class Setup {
  public:
    Setup() {
        char pattern[] = "/tmp/kx-sso-bench-XXXXXX";
        dir_ = ::mkdtemp(pattern);
        setenv("KV_INSTALL_ROOT", dir_.c_str(), 1);
        std::filesystem::create_directories(dir_ + "/opt/kvweb/lib");
        std::filesystem::copy_file(KV_PLOX_STUB, dir_ + "/opt/kvweb/lib/libplox-lcp.so");
        kvazn::PolicyStore store;
        std::string error;
        kvreg::User user;
        user.name = "alice";
        user.passwordHash = kvreg::hashPassword("bench-pw-1");
        store.registry.addUser(user, error);
        store.save(dir_, error);
        CDSSODesKey key(nullptr);
        if (DVWNBRInit(0) != 0 || key.generateRandom() != 0 || key.writeToFile((dir_ + "/peer.key").c_str()) != 0)
            std::abort();
        config_ = dir_ + "/azn.conf";
        std::ofstream(config_) << "[aznapi-configuration]\ndb-file = " << dir_ << "\n[cdsso]\n[cdsso-peers]\n"
                               << "a.example.com = " << dir_ << "/peer.key\n";
        azn_attrlist_h_t init = 0;
        azn_attrlist_create(&init);
        azn_attrlist_add_entry(init, azn_init_cfg_file, config_.c_str());
        if (azn_initialize(init, nullptr) != 0) std::abort();
        azn_attrlist_delete(&init);
        if (kvreg_adapter_open(dir_.c_str(), nullptr) != OLQ_S_OK) std::abort();
        const ytauthn_entry_t mechanisms[] = {{"sso-consume", KV_TOKENREDEEM_MODULE}};
        ytauthn_stanza_t table{1, mechanisms};
        ytauthn_stanza_t none{0, nullptr};
        unsigned long status = 1;
        ytauthn_init(&table, &none, &status);
        if (status != 0) std::abort();
        const sso_token_kind_t kind{SSO_KIND_CDSSO, nullptr};
        sso_config_input_t input{kvweb_get_config_interface(), config_.c_str(), nullptr, nullptr, &kind};
        void* handle = nullptr;
        if (kvw_configure_cdas("sso-consume", &input, &handle) != 0) std::abort();
        KxAuthnEcsso::setCdssoConfigHandle(handle);
    }
    ~Setup() {
        ytauthn_shutdown();
        azn_shutdown();
        kvreg_adapter_close();
        std::system(("rm -rf '" + dir_ + "'").c_str());
    }

    // A query as the browser brings it after the redirect.
    static std::string query() {
        cdsso_authtok* token = nullptr;
        cdsso_authtok_create("alice", "a.example.com", nullptr, &token);
        char* text = nullptr;
        size_t length = 0;
        if (cdsso_token_encode(CDSSO_TYPE_AUTHTOK_ARG, "a.example.com", CDSSO_FLAG_ENCRYPT, token, 0, &text,
                               &length) != 0)
            std::abort();
        cdsso_authtok_free(&token);
        std::string out = "x=1&KV-REFERER=a.example.com&" + std::string(text, length);
        cdsso_free(text);
        return out;
    }

  private:
    std::string dir_, config_;
};

Setup& setup() {
    static Setup instance;
    return instance;
}

void BM_ProcessToken(benchmark::State& state) {
    setup();
    h_s_t h;
    h.client_ident.client_address = "127.0.0.1";
    std::vector<std::string> queries;
    size_t next = 0;
    for (auto _ : state) {
        if (next == queries.size()) {
            state.PauseTiming();
            queries.clear();
            for (int i = 0; i < 1000; ++i) queries.push_back(Setup::query());
            next = 0;
            state.ResumeTiming();
        }
        unsigned long status = 1;
        azn_creds_h_t creds = process_token(&h, 3, "a.example.com", queries[next++].c_str(), &status);
        if (status != 0 || creds == 0) state.SkipWithError("token refused");
        azn_creds_delete(&creds);
        hfreeall(&h);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ProcessToken)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
