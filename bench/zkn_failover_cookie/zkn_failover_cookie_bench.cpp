// The failover cookie on kvsarnikd: one request without a session that
// brings the cookie, through the whole web-request handler (the
// failover-cookie module's authentication kind, a new session, its
// post-authorization kind issuing the session's own cookie), beside the two
// calls of the utility library it is made of, called directly: the
// cookie's authentication and the issue of a new one (with its refresh).
// The module's own share: one authentication through the module's
// authentication kind (its entry point, as the module manager calls it)
// and one issue through its post-authorization step, each beside the
// library call it wraps; the request's question is read outside the
// measured part.
#include <benchmark/benchmark.h>

#include <stdlib.h>
#include <sys/socket.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <memory>
#include <string>

#include "azn.h"
#include "kv/olq.h"
#include "kv/ytauthn.h"
#include "login_daemon.h"
#include "webcore/cdsso/CDSSODesKey.h"
#include "webcore/failover/dvw_failover.h"
#include "webcore/kvw_config.h"
#include "zkn/module/zkn_auth_module.h"
#include "zkn/module/zkn_session.h"
#include "zkn/module/zkn_session_ref.h"
#include "zkn/rh/zkn_proxy_decision.h"
#include "zkn_module_if_handle.h"
#include "model/zkn_proxy_request.h"
#include "model/zkn_proxy_response.h"
#include "model/zkn_proxy_transaction.h"
#include "zkn/msg/zkn_web_trans_answer_marshaller.h"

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

/* A module manager of its own for the daemon's host "www": the modules of
 * that host, as the host's road loads them. */
struct Modules {
    Modules() {
        World& w = world();
        ZKNVirtualHost* host = nullptr;
        if (w.daemon->list.findByName(ZKNStringRef("www"), &host) != 0 || host == nullptr) std::abort();
        if (mgr.initialize(&host->config(), &w.daemon->configMgr, &handlers) != 0 || mgr.finalize() != 0)
            std::abort();
        ZKNTraceRegistry::instance()->setLevel(0);
        // Level 1 holds forms, then the failover cookie.
        for (ZKNAuthModuleHandle* h = mgr.authChain(1); h != nullptr; h = h->getNext()) {
            const ZKNAuthModule* kind = h->authModule();
            if (kind != nullptr && std::string(kind->name().getData(), static_cast<size_t>(kind->name().getLen())) ==
                                       "failovercookie")
                auth = h;
        }
        if (auth == nullptr) std::abort();
    }
    ZKNPermInfoHandlerTable handlers{nullptr, 10, true};
    ZKNModuleMgr mgr;
    ZKNAuthModuleHandle* auth = nullptr;
};

Modules& modules() {
    static Modules m;
    return m;
}

/* One request as the daemon reads it, with the cookie; the answer it
 * collects is dropped. */
class OneRequest {
public:
    explicit OneRequest(const std::string& headers) {
        plugin.request.method = "GET";
        plugin.request.uri = "/page";
        plugin.request.http = "GET /page HTTP/1.1\r\nHost: www.example.com\r\n" + headers + "\r\n";
        plugin.request.clientIP = "127.0.0.1";
        plugin.server->vhost = "www-id";
        plugin.server->port = 80;
        if (questionMem.create(nullptr, 0, 1 << 16) != 0 || answerMem.create(nullptr, 0, 1 << 16) != 0) std::abort();
        questionWriter.initialize(&questionMem, 0, 1 << 16);
        answerWriter.initialize(&answerMem, 0, 1 << 16);
        ZKNWebReqQuestionMarshaller out(&plugin);
        if (out.marshal(questionWriter) != 0 || reader.initialize(questionWriter) != 0 ||
            question.unmarshal(reader, nullptr) != 0)
            std::abort();
        answer = std::make_unique<ZKNWebTransAnswerMarshaller>(&answerWriter);
        request = std::make_unique<ZKNProxyRequest>(nullptr);
        response = std::make_unique<ZKNProxyResponse>(nullptr);
        transaction = std::make_unique<ZKNProxyTransaction>(nullptr);
        if (request->initialize(question, answer.get()) != 0 || response->initialize(answer.get(), false) != 0 ||
            transaction->initialize(answer.get(), request.get(), response.get()) != 0)
            std::abort();
    }
    zkntest::FakeTransaction plugin;
    ZKNLocalMem questionMem, answerMem;
    ZKNSharedMemAllocator questionWriter, answerWriter;
    ZKNSharedMemIterator reader;
    ZKNWebReqQuestionUnmarshaller question;
    std::unique_ptr<ZKNWebTransAnswerMarshaller> answer;
    std::unique_ptr<ZKNProxyRequest> request;
    std::unique_ptr<ZKNProxyResponse> response;
    std::unique_ptr<ZKNProxyTransaction> transaction;
};

// One failover-cookie authentication through the module's authentication
// kind: the cookie read from the request, the library's authentication,
// the new session given the credential, the audit record. Beside it:
// BM_DirectAuthenticate.
void BM_ModuleAuthenticate(benchmark::State& state) {
    Modules& m = modules();
    const std::string header = "Cookie: KV-ID=" + world().cookie + "\r\n";
    for (auto _ : state) {
        state.PauseTiming();
        auto one = std::make_unique<OneRequest>(header);
        ZKNSessionRef ref;
        state.ResumeTiming();
        const uint32_t status = m.auth->authenticate(one->transaction.get(), &ref, 0);
        state.PauseTiming();
        if (status != 0 || ref.getSession() == nullptr) {
            state.SkipWithError("authentication failed");
            break;
        }
        ref.destroySession();
        one.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_ModuleAuthenticate)->UseRealTime();

// The direct authentication in the same harness as the module's: a request
// read and a session destroyed outside the measured part around every
// call (caches and timer pauses as in BM_ModuleAuthenticate).
void BM_DirectAuthenticateSameHarness(benchmark::State& state) {
    World& w = world();
    Modules& m = modules();
    const std::string header = "Cookie: KV-ID=" + w.cookie + "\r\n";
    for (auto _ : state) {
        state.PauseTiming();
        auto one = std::make_unique<OneRequest>(header);
        ZKNSessionRef ref;
        if (m.auth->authenticate(one->transaction.get(), &ref, 0) != 0) {
            state.SkipWithError("authentication failed");
            break;
        }
        ref.destroySession();
        one.reset();
        azn_creds_h_t out = 0;
        state.ResumeTiming();
        const unsigned long status = dvw_failover_cookie_authenticate2(
            w.handle, w.cookie.c_str(), w.cookie.size(), nullptr, AF_INET, "127.0.0.1", "bench", "", nullptr, &out,
            nullptr, nullptr);
        state.PauseTiming();
        if (status != 0) {
            state.SkipWithError("authentication failed");
            break;
        }
        azn_creds_delete(&out);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_DirectAuthenticateSameHarness)->UseRealTime();

// One issue through the post-authorization step of the host (forms, then
// the failover module) for a session that has no cookie yet. Beside it:
// BM_DirectIssue.
void BM_ModuleIssue(benchmark::State& state) {
    Modules& m = modules();
    const std::string header = "Cookie: KV-ID=" + world().cookie + "\r\n";
    for (auto _ : state) {
        state.PauseTiming();
        auto one = std::make_unique<OneRequest>(header);
        ZKNSessionRef ref;
        if (m.auth->authenticate(one->transaction.get(), &ref, 0) != 0) {
            state.SkipWithError("authentication failed");
            break;
        }
        ZKNProxyDecision decision(nullptr);
        state.ResumeTiming();
        const uint32_t status = m.mgr.handlePostAuthzn(one->transaction.get(), &ref, &decision);
        state.PauseTiming();
        if (status != 0 && status != 0x35f02002u) {
            state.SkipWithError("post-authorization failed");
            break;
        }
        ref.destroySession();
        one.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_ModuleIssue)->UseRealTime();

// The direct issue in BM_ModuleIssue's harness: the session's credential
// made by the module's authentication outside the measured part.
void BM_DirectIssueSameHarness(benchmark::State& state) {
    World& w = world();
    Modules& m = modules();
    const std::string header = "Cookie: KV-ID=" + w.cookie + "\r\n";
    for (auto _ : state) {
        state.PauseTiming();
        auto one = std::make_unique<OneRequest>(header);
        ZKNSessionRef ref;
        if (m.auth->authenticate(one->transaction.get(), &ref, 0) != 0 || ref.getSession() == nullptr) {
            state.SkipWithError("authentication failed");
            break;
        }
        ZKNSession* session = ref.getSession();
        char* text = nullptr;
        size_t length = 0;
        state.ResumeTiming();
        dvw_generate_failover_cookie_contents(w.handle, static_cast<azn_creds_h_t>(session->getCredential()),
                                              static_cast<time_t>(session->getLifetimeExpirationTime()),
                                              static_cast<time_t>(session->getExpirationTime()), &text, &length,
                                              nullptr);
        state.PauseTiming();
        std::free(text);
        ref.destroySession();
        one.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_DirectIssueSameHarness)->UseRealTime();

void BM_DirectIssue(benchmark::State& state) {
    World& w = world();
    for (auto _ : state) {
        char* text = nullptr;
        size_t length = 0;
        const std::time_t now = std::time(nullptr);
        dvw_generate_failover_cookie_contents(w.handle, w.creds, now + 3600, now + 600, &text, &length, nullptr);
        std::free(text);
    }
}
BENCHMARK(BM_DirectIssue)->UseRealTime();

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
