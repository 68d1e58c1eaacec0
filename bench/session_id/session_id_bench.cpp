// getSessionId for a request carrying a session cookie, with the look-up
// and release of its session, against a local cache of 100 000 sessions on
// 1 and 15 threads.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "authn/authn_cache.h"
#include "authn/session_id.h"
#include "../../proxy-server/authn/framework/tests/session_fakes.h"
#include "dvweb/runtime_msg.h"
#include "dvweb/session/KXCacheKey.h"
#include "dvweb/session/KXLocalCache.h"
#include "http/http_cookie.h"
#include "http/http_request.h"
#include "http/server/KxConnector.h"
#include "http/server/h_s_t.h"
#include "server/config/kx_config.h"
#include "webcore/dvwnbr.h"
#include "webcore/webmsg.h"

namespace {

constexpr int kSessions = 100000;

struct Sessions {
    KXLocalCache* cache = nullptr;
    std::vector<std::string> cookies;

    Sessions() {
        webmsg_init("bench_session_id");
        DVWNBRInit(0);
        kxcfg.session_tcp_session_cookie_name = strdup("KV-H-session-id");
        kxcfg.session_standard_junction_replica_set = strdup("default");
        kxcfg.session_require_mpa = 1;
        cache = session_test::make_local_cache(3600, 3600, 0, 2 * kSessions);
        authn_cache_use(cache, false);
        cookies.reserve(kSessions);
        for (int i = 0; i < kSessions; ++i) cookies.push_back(session_test::add_session(cache, 4, 1));
    }
};

Sessions& sessions() {
    static Sessions* made = new Sessions();
    return *made;
}

void BM_GetSessionIdLookupRelease(benchmark::State& state) {
    Sessions& s = sessions();
    const auto connector = session_test::connector(1, 1);
    h_s_t h;
    h.connector = connector.get();
    // Each thread walks the sessions from its own starting point.
    size_t next = static_cast<size_t>(state.thread_index()) * 7919 % s.cookies.size();
    const size_t requests = 256;
    std::vector<std::unique_ptr<HTTPRequest>> ready;
    for (size_t i = 0; i < requests; ++i) {
        auto request = std::make_unique<HTTPRequest>();
        auto* cookie = new Cookie();
        cookie->name = "KV-H-session-id";
        cookie->value = s.cookies[(next + i * 389) % s.cookies.size()].c_str();
        request->cookies.put(cookie, byName);
        ready.push_back(std::move(request));
    }
    size_t found = 0;
    for (auto _ : state) {
        HTTPRequest* request = ready[next++ % requests].get();
        KXCacheKey* key = nullptr;
        unsigned long st = 0;
        getSessionId(&h, request, get_valid_sess_types(&h), &key, &st);
        KXCredsCacheEntry* entry = cache_entry_lookup(key, KXCache::REFRESH_INACTIVITY, &st);
        if (entry != nullptr) {
            ++found;
            cache_entry_release(entry, nullptr, &st);
        }
        free_session_id(&key);
        hfreeall(&h);
    }
    if (found != static_cast<size_t>(state.iterations())) state.SkipWithError("a session was not found");
    state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_GetSessionIdLookupRelease)->Threads(1)->Threads(15)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
