// The failover cookie on kvsarnikd: one request without a session that
// brings the cookie, through the whole web-request handler (the
// failover-cookie module's authentication kind, a new session, its
// post-authorization kind issuing the session's own cookie), beside the two
// calls of the utility library it is made of, called directly: the
// cookie's authentication and the issue of a new one (with its refresh).
#include <benchmark/benchmark.h>

#include <stdlib.h>
#include <sys/socket.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <string>

#include "azn.h"
#include "kv/olq.h"
#include "kv/ytauthn.h"
#include "login_daemon.h"
#include "webcore/cdsso/CDSSODesKey.h"
#include "webcore/failover/dvw_failover.h"
#include "webcore/kvw_config.h"

namespace {

const char kStanza[] =
    "failover-cookie-lifetime = 60\nfailover-update-cookie = 0\nenable-failover-cookie-for-domain = no\n"
    "use-utf8 = yes\ntagvalue-prefix = tagvalue_\nfailover-require-lifetime-timestamp-validation = no\n"
    "failover-require-activity-timestamp-validation = no\n";

class World {
public:
    World() {
        const char* base = getenv("TMPDIR");
        std::string dir = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/zkn_fo_bench.XXXXXX";
        if (mkdtemp(dir.data()) == nullptr) std::abort();
        const std::string key = dir + "/failover.key";
        CDSSODesKey made(nullptr);
        if (made.generateRandom() != 0 || made.writeToFile(key.c_str()) != 0) std::abort();
        daemon = new zknfuzz::LoginDaemon(
            "session = sesscookie\nauthentication = failovercookie, forms\npre-authzn = forms\n"
            "post-authzn = forms, failovercookie\n[authentication-levels]\n1 = forms, failovercookie\n",
            "[failovercookie]\nhttp-cookie-name = KV-ID\nhttps-cookie-name = KV-ID\nuse-same-cookie = true\n"
            "failover-cookies-keyfile = " + key + "\n" + kStanza +
            "[failovercookie-add-attributes]\nsession-lifetime-timestamp = add\nsession-activity-timestamp = add\n",
        "failovercookie = kvzkn-failovercookie-module\n");
        // Traces off, as a daemon runs (the shared world turns them all on).
        ZKNTraceRegistry::instance()->setLevel(0);
        const ytauthn_entry_t mechanisms[] = {{"failover-password", KV_FOCOOKIE_MODULE}};
        const ytauthn_entry_t levels[] = {{"level", "unauthenticated"}, {"level", "password"}};
        const ytauthn_stanza_t m{1, mechanisms}, l{2, levels};
        unsigned long status = 1;
        ytauthn_init(&m, &l, &status);
        if (status != 0 || kvreg_adapter_open((daemon->dir + "/store").c_str(), nullptr) != OLQ_S_OK) std::abort();

        // The direct calls use a handle over the same key, as the module's.
        const std::string config = dir + "/direct.conf";
        std::ofstream(config) << "[failover]\nfailover-cookies-keyfile = " << key << "\n"
                              << kStanza << "[failover-add-attributes]\nsession-lifetime-timestamp = add\n"
                              << "session-activity-timestamp = add\n";
        static const kvw_config_interface_s cfg{kvw_load_entry, kvw_release_entry_data, kvw_load_stanza,
                                                kvw_release_stanza_data};
        if (dvw_initialize_failover_handle(config.c_str(), &cfg, "failover", nullptr, &handle) != 0) std::abort();

        azn_authdefault2_t record{};
        char name[] = "alice";
        char method[] = "password";
        record.user = name;
        record.auth_method = method;
        azn_buffer_desc identity{sizeof record, &record};
        azn_creds_create(&creds);
        if (azn_id_get_creds2(nullptr, nullptr, &identity, creds) != 0) std::abort();
        char* text = nullptr;
        size_t length = 0;
        const std::time_t now = std::time(nullptr);
        if (dvw_generate_failover_cookie_contents(handle, creds, now + 3600, now + 600, &text, &length, nullptr) != 0)
            std::abort();
        cookie.assign(text + 6, length - 6);  // without the "KV-ID=" tag, as the browser holds it
        std::free(text);
    }

    zknfuzz::LoginDaemon* daemon = nullptr;
    void* handle = nullptr;
    azn_creds_h_t creds = 0;
    std::string cookie;
};

World& world() {
    static World w;
    return w;
}

// The module's path: a request with the cookie and no session.
void BM_ModuleFailoverLogin(benchmark::State& state) {
    World& w = world();
    const std::string header = "Cookie: KV-ID=" + w.cookie + "\r\n";
    for (auto _ : state) {
        if (w.daemon->ask("GET", "/page", "", header, "").empty()) {
            state.SkipWithError("no answer");
            break;
        }
    }
}
BENCHMARK(BM_ModuleFailoverLogin)->UseRealTime();

// The same work called directly: the cookie authenticated into a
// credential, then a new cookie issued for it.
void BM_DirectAuthenticateAndIssue(benchmark::State& state) {
    World& w = world();
    for (auto _ : state) {
        azn_creds_h_t out = 0;
        time_t expiry = 0;
        if (dvw_failover_cookie_authenticate(w.handle, w.cookie.c_str(), w.cookie.size(), nullptr, AF_INET,
                                             "127.0.0.1", "bench", "", nullptr, &out, &expiry) != 0) {
            state.SkipWithError("authentication failed");
            break;
        }
        char* text = nullptr;
        size_t length = 0;
        const std::time_t now = std::time(nullptr);
        dvw_generate_failover_cookie_contents(w.handle, out, now + 3600, now + 600, &text, &length, nullptr);
        std::free(text);
        azn_creds_delete(&out);
    }
}
BENCHMARK(BM_DirectAuthenticateAndIssue)->UseRealTime();

// The direct authentication alone, and the issue with an activity refresh.
void BM_DirectAuthenticate(benchmark::State& state) {
    World& w = world();
    for (auto _ : state) {
        azn_creds_h_t out = 0;
        if (dvw_failover_cookie_authenticate2(w.handle, w.cookie.c_str(), w.cookie.size(), nullptr, AF_INET,
                                              "127.0.0.1", "bench", "", nullptr, &out, nullptr, nullptr) != 0) {
            state.SkipWithError("authentication failed");
            break;
        }
        azn_creds_delete(&out);
    }
}
BENCHMARK(BM_DirectAuthenticate)->UseRealTime();

void BM_DirectIssueAndRefresh(benchmark::State& state) {
    World& w = world();
    for (auto _ : state) {
        char* text = nullptr;
        size_t length = 0;
        const std::time_t now = std::time(nullptr);
        dvw_generate_failover_cookie_contents(w.handle, w.creds, now + 3600, now + 600, &text, &length, nullptr);
        char* fresh = nullptr;
        size_t freshLength = 0;
        time_t next = 0;
        dvw_failover_cookie_refresh_expiration_time(w.handle, text + 6, length - 6, now + 900, &fresh, &freshLength,
                                                    &next);
        std::free(fresh);
        std::free(text);
    }
}
BENCHMARK(BM_DirectIssueAndRefresh)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
