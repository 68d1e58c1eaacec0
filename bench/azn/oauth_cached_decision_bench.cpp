// One OAuth decision answered from the plug-in's response cache, beside the
// policy store's own decision of the same object without the plug-in: a
// bearer request whose token's permit is cached, through the runtime that
// asks the plug-in after the store. Both objects are alike in the store of
// the warm-snapshot benchmark; the OAuth case adds the plug-in's reading of
// the request, the cache look-up and the answer's request headers.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <string>

#include "DVWOAuthModule.h"
#include "DVWOAuthRSTR.h"
#include "azn.h"
#include "bench_policy_store.h"
#include "kv/kv_registry.h"
#include "kv/kv_svc.h"
#include "policy_store.h"

namespace {

constexpr const char* kToken = "bench-bearer-token-0123456789";

class Runtime {
public:
    Runtime() {
        unsigned long status = 0;
        kv_svc_routing("*:DISCARD:", &status);
        char pattern[] = "/tmp/kvazn-oauth-bench-XXXXXX";
        dir_ = ::mkdtemp(pattern);
        // The store of the warm-snapshot benchmark: a user in two groups,
        // objects six levels deep with ACLs on three ancestors and a POP with
        // extended attributes; the OAuth objects' POP differs only in naming
        // the plug-in.
        kvazn::PolicyStore store;
        std::string error;
        bench_add_principals_and_acls(store);
        kvazn::Pop pages;
        pages.name = "pages";
        pages.attributes = {{"document-cache-control", "public"}, {"ICAP", "scan"}};
        kvazn::Pop oauth = pages;
        oauth.name = "pages-oauth";
        oauth.authznServices = {"oauth"};
        store.pops = {pages, oauth};
        store.aclAttach = {{"/", "root"}, {"/Vortane/site", "site"}, {"/Vortane/site/jct/app", "app"},
                           {"/Vortane/site/api/app", "app"}};
        store.popAttach = {{"/Vortane/site/jct", "pages"}, {"/Vortane/site/api", "pages-oauth"}};
        store.save(dir_, error);
        for (const char* page : {"400", "401", "502"}) std::ofstream(dir_ + "/" + page + ".html") << page;
        const std::string conf = dir_ + "/azn.conf";
        std::ofstream(conf) << "[aznapi-configuration]\ndb-file = " << dir_ << "\n"
                            << "[aznapi-authzn-services]\noauth = " << KV_BENCH_OAUTHSVC << " & " << conf << "\n"
                            << "[oauth-eas]\ntrace-component = kvweb.oauth.bench\nrealm-name = bench\n"
                            << "bad-request-rsp-file = " << dir_ << "/400.html\n"
                            << "unauthorized-rsp-file = " << dir_ << "/401.html\n"
                            << "bad-gateway-rsp-file = " << dir_ << "/502.html\n"
                            << "cluster-name = sts\napply-zel-native-policy = false\n"
                            << "default-fed-id = urn:fed\ndefault-mode = oauth20bearer\ncache-size = 1000\n"
                            // No service is reached: every decision is a cached one.
                            << "[rvox-cluster:sts]\nserver = http://127.0.0.1:1/sts\nhandle-pool-size = 1\n"
                            << "timeout = 1\nhandle-idle-timeout = 300\n";
        azn_attrlist_h_t init = 0, info = 0;
        azn_attrlist_create(&init);
        azn_attrlist_add_entry(init, azn_init_cfg_file, conf.c_str());
        for (const char* name : {azn_perminfo_qop_ulong, azn_perminfo_stepup_level, azn_perminfo_fail_reason,
                                 "document-cache-control", "ICAP"})
            azn_attrlist_add_entry(init, azn_init_set_perminfo_attrs, name);
        if (azn_initialize(init, &info) != 0) std::abort();
        azn_attrlist_delete(&init);
        azn_attrlist_delete(&info);

        DVWRefPtr<DVWOAuthRSTR> answer(new DVWOAuthRSTR(true));
        const std::time_t later = std::time(nullptr) + 3600;
        std::tm utc{};
        gmtime_r(&later, &utc);
        char when[32];
        std::strftime(when, sizeof when, "%Y-%m-%dT%H:%M:%SZ", &utc);
        answer->parseText(std::string("<wst:Code>http://docs.oasis-open.org/ws-sx/ws-trust/200512/status/valid</wst:Code>") +
                          "<qmvtser:Attribute name=\"authorized\" type=\"urn:corvane:names:XRVOX:oauth:response:decision\">"
                          "<qmvtser:Value>TRUE</qmvtser:Value></qmvtser:Attribute>"
                          "<qmvtser:Attribute name=\"x-oauth-user\" type=\"urn:corvane:names:XRVOX:oauth:response:attribute\">"
                          "<qmvtser:Value>alice</qmvtser:Value></qmvtser:Attribute>"
                          "<qmvtser:Attribute name=\"expires\" type=\"urn:corvane:names:XRVOX:oauth:response:attribute\">"
                          "<qmvtser:Value>" + when + "</qmvtser:Value></qmvtser:Attribute>");
        dvw_oauthmod.cache().putRSTR(kToken, answer);

        azn_creds_create(&creds);
        azn_authdefault2_t record{};
        char user[] = "user7";
        record.user = user;
        azn_buffer_desc identity{sizeof record, &record};
        if (azn_id_get_creds2(nullptr, nullptr, &identity, creds) != 0) std::abort();
    }
    ~Runtime() {
        azn_creds_delete(&creds);
        azn_shutdown();
        std::system(("rm -rf '" + dir_ + "'").c_str());
    }

    azn_creds_h_t creds = 0;

private:
    std::string dir_;
};

Runtime& runtime() {
    static Runtime r;
    return r;
}

// The request attributes the proxy hands over for a bearer request.
azn_attrlist_h_t context() {
    azn_attrlist_h_t list = 0;
    azn_attrlist_create(&list);
    azn_attrlist_add_entry(list, "HTTP_REQUEST_METHOD", "GET");
    azn_attrlist_add_entry(list, "HTTP_REQUEST_SCHEME", "https");
    azn_attrlist_add_entry(list, "HTTP_REQUEST_URI", "/api/orders/42?view=full");
    azn_attrlist_add_entry(list, "HTTP_HOST_HDR", "www.example");
    azn_attrlist_add_entry(list, "HTTP_AZN_HDR", (std::string("Bearer ") + kToken).c_str());
    return list;
}

void decide(benchmark::State& state, const char* object) {
    Runtime& r = runtime();
    azn_attrlist_h_t ctx = context();
    for (auto _ : state) {
        azn_attrlist_h_t perminfo = 0;
        azn_attrlist_create(&perminfo);
        int permission = -1;
        const azn_status_t st = azn_decision_access_allowed_ext(r.creds, object, "r", ctx, &permission, &perminfo);
        if (st != 0 || permission != AZN_C_PERMITTED) state.SkipWithError("the decision did not permit");
        benchmark::DoNotOptimize(permission);
        azn_attrlist_delete(&perminfo);
    }
    azn_attrlist_delete(&ctx);
}

void BM_StoreOnlyDecision(benchmark::State& state) { decide(state, "/Vortane/site/jct/app/docs/index.html"); }
void BM_OAuthCachedDecision(benchmark::State& state) { decide(state, "/Vortane/site/api/app/docs/index.html"); }

BENCHMARK(BM_StoreOnlyDecision)->ThreadRange(1, 8)->UseRealTime();
BENCHMARK(BM_OAuthCachedDecision)->ThreadRange(1, 8)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
