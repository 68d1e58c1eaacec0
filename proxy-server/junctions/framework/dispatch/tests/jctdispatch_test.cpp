// Junction request entry and dispatch over a live junction table holding
// small fake junction kinds: which junction serves a request, the
// junction-point redirect, the worker limit, status translation, second
// passes, ICAP look-ups, authorization by a real policy store, and the
// junction holds a request takes and gives back.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "kvtest/shipped_pages.h"
#include "../../tests/jctfw_support.h"
#include "authn/authn_cache.h"
#include "authn/authn_eai.h"
#include "authn/dispatch_authn.h"
#include "../../../../authn/framework/tests/session_fakes.h"
#include "dvweb/session/KXLocalCacheKey.h"
#include "dvweb/session/ses_cache.h"
#include "authn/road_authn.h"
#include "azn.h"
#include "azn/acl_check.h"
#include "azn/request_authorize.h"
#include "http/http_cookie.h"
#include "http/http_request.h"
#include "http/http_response.h"
#include "http/server/KxHost.h"
#include "http/server/h_s_t.h"
#include "junctions/client_side_search.h"
#include "junctions/jct_dispatch.h"
#include "server/audit/KXAuditHttpReqData.h"
#include "http/filters/ClientOutputInfo.h"
#include "../../../../http/icap/tests/icap_test_support.h"
#include "../../../../http/transformation/tests/transformation_test_support.h"
#include "kvtest/policyctl.h"
#include "wad_msgs.h"
#include "wns_msgs.h"

namespace {

using jctfw::InterfaceTest;

constexpr uint32_t kRemoteType = JCT_TYPE_TCP;
constexpr unsigned long kForbidden = 0x38cf0427;
constexpr unsigned long kServiceUnavailable = 0x38cf0432;
constexpr unsigned long kHardLimit = 0x38cfc5d5;

struct FakeResource : ResourceInfo {
    static inline std::atomic<int> live{0};
    FakeResource() { live.fetch_add(1); }
    ~FakeResource() override { live.fetch_sub(1); }
};

// A junction kind whose handler answers what the test says and records what
// it saw. It converts like a local junction, so the table can store it.
struct FakeJunction : LocalJunction {
    FakeJunction(const char* point, const std::string& dir, uint32_t type)
        : LocalJunction(point, dir.c_str()), type_(type) {}
    uint32_t getType() const override { return type_; }
    unsigned long doFindResource(HTTPRequest*, ResourceInfo** info) override {
        *info = new FakeResource();
        return 0;
    }
    unsigned long doGetAuthznInfo(ResourceInfo*, HTTPRequest* request, std::string* objectName,
                                  uint32_t* flags) override {
        *objectName = request->url.decodedPath();
        *flags = 0x1;  // read
        return 0;
    }
    unsigned long doHandleRequest(h_s_t*, ResourceInfo* info, tarv_client_ident_s_t*, HTTPRequest* request,
                                  HTTPResponse* response) override {
        ++calls;
        lastPath = request->url.decodedPath();
        sawMSIE = info != nullptr ? info->isMSIE() : 255;
        holdsDuringHandle = getWorkerThreadCount();
        if (responseCode != 0) {
            response->statusCode = static_cast<uint32_t>(responseCode);
            response->reasonPhrase = "from fake";
        }
        for (const auto& [name, value] : answerHeaders) response->headers.put(name.c_str(), value.c_str());
        return result;
    }

    uint32_t type_;
    unsigned long result = 0;
    int responseCode = 200;
    int calls = 0;
    std::string lastPath;
    uint8_t sawMSIE = 0;
    uint32_t holdsDuringHandle = 0;
    std::vector<std::pair<std::string, std::string>> answerHeaders;
};

class Dispatch : public InterfaceTest {
  protected:
    void SetUp() override {
        InterfaceTest::SetUp();
        saved_ = kxcfg;
        kxcfg.process_root_mode = 2;  // no remap before dispatch unless a test asks
        kxcfg.server_authorize_jct_point_reqs = 1;
        kxcfg.content_error_dir = strdup(kvtest::shipped_pages("errors").c_str());
        kxcfg.server_worker_threads = 4;
        kxcfg.junction_worker_thread_hard_limit = 100;
        kxcfg.junction_worker_thread_soft_limit = 90;
        FakeResource::live = 0;
        browserJunction_.clear();
        setup();
        h_.request_audit = &audit_;
        // Most tests are about the road, not authorization: the server's own
        // requests skip it.
        h_.flags |= H_FLAG_INTERNAL_RUNNING;
    }
    void TearDown() override {
        eai_set_triggers({});
        eai_set_pending(&h_, false);
        nvlist_free(eaiResults_);
        // The request's output record gives its junction hold back before
        // the tables go, as the road does before the server shuts down.
        info_.reset();
        h_.request_audit = nullptr;
        delete h_.vhost_junction;
        h_.vhost_junction = nullptr;
        hfreeall(&h_);
        EXPECT_EQ(FakeResource::live.load(), 0) << "a resource record was not deleted";
        const char* db = kxcfg.junction_junction_db;
        const char* docs = kxcfg.content_doc_root;
        kxcfg = saved_;
        kxcfg.junction_junction_db = const_cast<char*>(db);
        kxcfg.content_doc_root = const_cast<char*>(docs);
        InterfaceTest::TearDown();
    }

    FakeJunction* add(const char* point, uint32_t type = kRemoteType) {
        auto* j = new FakeJunction(point, docs_, type);
        EXPECT_EQ(jct_current_table(0)->addJunction(j), 0u) << point;
        return j;
    }

    void request(const char* url) {
        request_.clear();
        ASSERT_EQ(request_.url.buildUrl(url), 0u) << url;
        request_.method = "GET";
        request_.headers.put("host", "proxy.example");
        if (!browserJunction_.empty()) {
            // The junction cookie the script of the browser's last page set.
            auto* cookie = new Cookie();
            cookie->name = jct_cookie_name().c_str();
            cookie->value = browserJunction_.c_str();
            request_.cookies.put(cookie, byName);
        }
    }

    // One request through process_junction with a fresh output record.
    unsigned long run(const char* url) {
        request(url);
        // The authentication driver marks requests for trigger URLs.
        eai_set_pending(&h_, false);
        checkEAITriggerUrl(&h_, &request_);
        response_.clear();
        response_.statusCode = 0;
        info_ = std::make_unique<ClientOutputInfo>();
        audit_ = KXAuditHttpReqData();
        unsigned long st = 1;
        process_junction(&h_, &request_, &response_, info_.get(), eaiResults_, &st);
        return st;
    }

    // The junction point the browser last used (its junction cookie), or
    // empty for a browser that names none.
    std::string browserJunction_;
    KxConfig saved_;
    h_s_t h_;
    KXAuditHttpReqData audit_;
    HTTPRequest request_;
    HTTPResponse response_{0};
    std::unique_ptr<ClientOutputInfo> info_;
    nvlist_s_t* eaiResults_ = nvlist_malloc(4);
};

TEST_F(Dispatch, LongestJunctionPointServesTheRequest) {
    FakeJunction* root = add("/", JCT_TYPE_LOCAL);
    FakeJunction* app = add("/app");
    FakeJunction* sub = add("/app/sub");
    struct Case {
        const char* url;
        FakeJunction* expected;
    };
    const std::vector<Case> cases = {
        {"/app/sub/x", sub}, {"/app/sub", sub},     {"/app/subway", app},
        {"/app/x?q=1", app}, {"/elsewhere", root}, {"/", root},
    };
    for (const Case& c : cases) {
        const int before = c.expected->calls;
        EXPECT_EQ(run(c.url), 0u) << c.url;
        EXPECT_EQ(c.expected->calls, before + 1) << c.url;
        EXPECT_EQ(info_->getResponseJunction(), c.expected) << c.url;
        EXPECT_EQ(response_.statusCode, 200u) << c.url;
    }
}

TEST_F(Dispatch, NoJunctionForTheUrlClearsTheResponse) {
    unsigned long st = 0;
    jct_close(&st);
    kxcfg.junction_disable_local_junctions = 1;  // no root junction
    setup();
    add("/app");
    response_.statusCode = 200;
    response_.headers.put("x-left", "over");
    request("/other");
    ClientOutputInfo info;
    process_junction(&h_, &request_, &response_, &info, nullptr, &st);
    EXPECT_EQ(st, QNFWA1201E);
    EXPECT_EQ(response_.statusCode, 0u);
    EXPECT_EQ(response_.headers.get("x-left"), nullptr);
    EXPECT_EQ(info.getResponseJunction(), nullptr);
}

TEST_F(Dispatch, JunctionPointWithoutSlashIsRedirected) {
    FakeJunction* app = add("/app");
    add("/", JCT_TYPE_LOCAL);
    struct Case {
        int authorizePoint, use302, slashBeforeQuery;
        int32_t clientKind;
        const char* url;
        uint32_t code;  // 0: no redirect, the junction serves it
        const char* location;
    };
    const std::vector<Case> cases = {
        {0, 0, 0, TARV_CLIENT_TCP, "/app", 301, "http://proxy.example/app/"},
        {0, 1, 0, TARV_CLIENT_TCP, "/app", 302, "http://proxy.example/app/"},
        {0, 0, 0, TARV_CLIENT_SSL, "/app", 301, "https://proxy.example/app/"},
        {0, 0, 0, TARV_CLIENT_TCP, "/app?a=1&b=2", 301, "http://proxy.example/app/"},
        {0, 0, 1, TARV_CLIENT_TCP, "/app?a=1&b=2", 301, "http://proxy.example/app/?a=1&b=2"},
        {0, 0, 1, TARV_CLIENT_TCP, "/app", 301, "http://proxy.example/app/"},
        {1, 0, 0, TARV_CLIENT_TCP, "/app", 0, nullptr},
        {0, 0, 0, TARV_CLIENT_TCP, "/app/", 0, nullptr},
        {0, 0, 0, TARV_CLIENT_TCP, "/", 0, nullptr},
    };
    for (const Case& c : cases) {
        kxcfg.server_authorize_jct_point_reqs = c.authorizePoint;
        kxcfg.server_use_302_for_redirects = c.use302;
        kxcfg.server_slash_before_query_on_redirect = c.slashBeforeQuery;
        h_.client_ident.kind = c.clientKind;
        const int before = app->calls;
        EXPECT_EQ(run(c.url), 0u) << c.url;
        if (c.code == 0) {
            EXPECT_EQ(response_.statusCode, 200u) << c.url;
            continue;
        }
        EXPECT_EQ(app->calls, before) << c.url << ": the handler must not run";
        EXPECT_EQ(response_.statusCode, c.code) << c.url;
        const char* location = response_.headers.get("location");
        ASSERT_NE(location, nullptr) << c.url;
        EXPECT_STREQ(location, c.location) << c.url;
    }
}

// What reaches the caller for each failure of a junction kind: remote kinds
// blame the back end, local ones keep their status, and with
// no-remote-jct-error-status-codes only the worker limit changes.
TEST_F(Dispatch, FailureStatusesAreTranslatedByJunctionKind) {
    FakeJunction* remote = add("/remote", kRemoteType);
    FakeJunction* local = add("/local", JCT_TYPE_LOCAL);
    struct Case {
        unsigned long handler;
        unsigned long remote;    // after translation for a remote kind
        unsigned long local;     // for a local kind
        unsigned long noRemote;  // with no-remote-jct-error-status-codes (either kind)
    };
    const std::vector<Case> cases = {
        {0x38cf0432, 0x38cf04d7, 0x38cf0432, 0x38cf0432},
        {0x38cf043a, 0x38cf04d2, 0x38cf043a, 0x38cf043a},
        {0x38cf043b, 0x38cf04d3, 0x38cf043b, 0x38cf043b},
        {0x38cf043c, 0x38cf04d4, 0x38cf043c, 0x38cf043c},
        {0x38cf043d, 0x38cf04d6, 0x38cf043d, 0x38cf043d},
        {0x38cf07a0, 0x38cf04d5, 0x38cf07a0, 0x38cf07a0},
        {0x38cfc5d5, 0x38cf0432, 0x38cfc5d5, 0x38cf0432},
        {0x38cf0442, 0x38cf0442, 0x38cf0442, 0x38cf0442},
    };
    for (const Case& c : cases) {
        remote->result = c.handler;
        local->result = c.handler;
        for (int noRemote : {0, 1}) {
            kxcfg.junction_no_remote_jct_error_status_codes = noRemote;
            const unsigned long wantRemote = noRemote != 0 ? c.noRemote : c.remote;
            const unsigned long wantLocal = noRemote != 0 ? c.noRemote : c.local;
            EXPECT_EQ(run("/remote/x"), wantRemote) << std::hex << c.handler << " no-remote=" << noRemote;
            EXPECT_EQ(response_.statusCode, 0u) << "a failed pass leaves no response";
            EXPECT_EQ(run("/local/x"), wantLocal) << std::hex << c.handler << " no-remote=" << noRemote;
        }
    }
}

TEST_F(Dispatch, WorkerHardLimitAnswersServiceUnavailableWithoutTheHandler) {
    FakeJunction* remote = add("/remote", kRemoteType);
    FakeJunction* local = add("/local", JCT_TYPE_LOCAL);
    // One request of four workers is already over a 1% hard limit.
    remote->setThreadLimits(1, 1);
    local->setThreadLimits(1, 1);
    EXPECT_EQ(run("/remote/x"), kServiceUnavailable);
    EXPECT_EQ(remote->calls, 0);
    EXPECT_EQ(run("/local/x"), kHardLimit);
    EXPECT_EQ(local->calls, 0);
    kxcfg.junction_no_remote_jct_error_status_codes = 1;
    EXPECT_EQ(run("/local/x"), kServiceUnavailable);
    remote->setThreadLimits(100, 100);
    EXPECT_EQ(run("/remote/x"), 0u);
    EXPECT_EQ(remote->calls, 1);
}

TEST_F(Dispatch, MSIEFlagReachesTheResourceRecord) {
    FakeJunction* app = add("/app");
    EXPECT_EQ(run("/app/x"), 0u);
    EXPECT_EQ(app->sawMSIE, 0);
    h_.flags |= H_FLAG_MSIE;
    EXPECT_EQ(run("/app/x"), 0u);
    EXPECT_EQ(app->sawMSIE, 1);
}

TEST_F(Dispatch, RootRequestMovedToTheLastJunctionGetsASecondPass) {
    FakeJunction* root = add("/", JCT_TYPE_LOCAL);
    FakeJunction* app = add("/app");
    kxcfg.process_root_mode = 0;  // never: every root request tries the remap
    browserJunction_ = "/app";
    EXPECT_EQ(run("/page.html"), 0u);
    EXPECT_EQ(root->calls, 0);
    EXPECT_EQ(app->calls, 1);
    EXPECT_EQ(app->lastPath, "/app/page.html");
    EXPECT_EQ(info_->getResponseJunction(), app);
    info_.reset();
    EXPECT_EQ(root->getWorkerThreadCount(), 0u);
    EXPECT_EQ(app->getWorkerThreadCount(), 0u);

    // "filter": a matching URL stays with the root junction.
    kxcfg.process_root_mode = 1;
    kxcfg.process_root_filter_stanza.count = 0;
    static kvlist_entry_s_t entries[] = {{const_cast<char*>("root"), const_cast<char*>("/index.html"), 4, 11}};
    kxcfg.process_root_filter_stanza.entries = entries;
    kxcfg.process_root_filter_stanza.count = 1;
    EXPECT_EQ(run("/index.html"), 0u);
    EXPECT_EQ(root->calls, 1);
    EXPECT_EQ(run("/other.html"), 0u);
    EXPECT_EQ(app->calls, 2);
    EXPECT_EQ(app->lastPath, "/app/other.html");
}

// The 404 rule: a 404 of a first pass may be moved to the browser's last
// junction, within the reprocessing settings.
TEST_F(Dispatch, NotFoundIsRemappedByTheReprocessingRules) {
    FakeJunction* root = add("/", JCT_TYPE_LOCAL);
    FakeJunction* other = add("/other");
    FakeJunction* app = add("/app");
    root->responseCode = 404;
    other->responseCode = 404;
    browserJunction_ = "/app";
    struct Case {
        const char* url;
        int dontReprocess, reprocessRoot;
        bool remapped;
    };
    const std::vector<Case> cases = {
        {"/x", 0, 0, true},  {"/x", 1, 0, false},       {"/x", 1, 1, true},
        {"/other/x", 0, 0, true}, {"/other/x", 1, 1, false},
    };
    for (const Case& c : cases) {
        kxcfg.junction_dont_reprocess_jct_404s = c.dontReprocess;
        kxcfg.junction_reprocess_root_jct_404s = c.reprocessRoot;
        const int before = app->calls;
        EXPECT_EQ(run(c.url), 0u) << c.url;
        EXPECT_EQ(app->calls, before + (c.remapped ? 1 : 0)) << c.url << " dont=" << c.dontReprocess;
        EXPECT_EQ(response_.statusCode, c.remapped ? 200u : 404u) << c.url;
        if (c.remapped) {
            EXPECT_EQ(app->lastPath, std::string("/app") + c.url);
        }
    }
    // The "Not Found" status of a kind is remapped like a 404 answer, with
    // no more than one second pass.
    other->result = 0x38cf0428;
    other->responseCode = 0;
    app->responseCode = 404;
    kxcfg.junction_dont_reprocess_jct_404s = 0;
    const int before = app->calls;
    EXPECT_EQ(run("/other/y"), 0u);
    EXPECT_EQ(app->calls, before + 1);
    EXPECT_EQ(response_.statusCode, 404u);
}

TEST_F(Dispatch, VirtualHostJunctionNotFoundIsNeverRemapped) {
    FakeJunction* vhost = add("/vh");
    FakeJunction* app = add("/app");
    vhost->responseCode = 404;
    browserJunction_ = "/app";
    // The virtual-host record holds its junction itself.
    Junction* held = nullptr;
    unsigned long st = 1;
    jct_lookup("/vh", &held, &st);
    ASSERT_EQ(st, 0u);
    h_.vhost_junction = new KxHost();
    h_.vhost_junction->junction = held;

    EXPECT_EQ(run("/anything"), 0u);
    EXPECT_EQ(vhost->calls, 1);
    EXPECT_EQ(app->calls, 0);
    EXPECT_EQ(response_.statusCode, 404u);
    EXPECT_FALSE(info_->ownsResponseJunction());
    info_.reset();
    EXPECT_EQ(vhost->getWorkerThreadCount(), 1u) << "the record does not release the host's hold";
    delete h_.vhost_junction;
    h_.vhost_junction = nullptr;
    EXPECT_EQ(vhost->getWorkerThreadCount(), 0u);
}

// icapDispatch over a table of real ICAP servers (the python3 peer's
// services): names in order, an unknown name fails, a server that answers
// ends the request side, a failure is returned as it is.
TEST_F(Dispatch, IcapNamesAreLookedUpInOrder) {
    bool handled = true;
    EXPECT_EQ(icapDispatch(&h_, true, nullptr, &request_, &response_, &handled), 0u);
    EXPECT_FALSE(handled);
    const char* none[] = {nullptr};
    EXPECT_EQ(icapDispatch(&h_, true, none, &request_, &response_, &handled), 0u);

    icap_test::IcapPeer peer(root_);
    ASSERT_TRUE(peer.ready()) << peer.errors();
    ICAPServerTable table;
    ASSERT_EQ(icap_test::load(table, root_,
                              {{"answering", peer.url("answer"), "req"},
                               {"failing", peer.url("error500"), "req"},
                               {"echo-rsp", peer.url("echo"), "rsp"}}),
              0u);
    icap_test::TableInUse inUse(&table);

    capture_->clear();
    const char* unknown[] = {"virus-scan", nullptr};
    EXPECT_EQ(icapDispatch(&h_, false, unknown, &request_, &response_, &handled), JCT_ICAP_SERVER_NOT_FOUND);
    EXPECT_TRUE(logged(QNFAD0415E));
    EXPECT_NE(capture_->textOf(QNFAD0415E).find("virus-scan"), std::string::npos);

    // A server that answered the request ends the request side: the unknown
    // name after it is never looked up.
    request("/app/x");
    const char* answered[] = {"answering", "virus-scan", nullptr};
    EXPECT_EQ(icapDispatch(&h_, true, answered, &request_, &response_, &handled), 0u);
    EXPECT_TRUE(handled);
    EXPECT_EQ(response_.statusCode, 403u);
    const char* failed[] = {"failing", "answering", nullptr};
    EXPECT_EQ(icapDispatch(&h_, true, failed, &request_, &response_, &handled), QNFAD0417E);
    EXPECT_EQ(peer.connections().size(), 2u) << "the server after the failing one is not asked";

    // The response side asks only the response servers.
    response_.clear();
    response_.statusCode = 200;
    response_.reasonPhrase = "OK";
    const char* both[] = {"answering", "echo-rsp", nullptr};
    EXPECT_EQ(icapDispatch(&h_, false, both, &request_, &response_, &handled), 0u);
    EXPECT_STREQ(response_.headers.get("x-icap-peer"), "echo");
    ASSERT_EQ(peer.connections().size(), 3u);
    EXPECT_EQ(peer.connections().back(), "3 echo");
}

// A request for an EAI trigger URL: the server task header goes to the
// authentication driver, and a response that carried authentication data
// is not for the client unless the back end streams it. Other URLs' answers
// are not looked at.
TEST_F(Dispatch, EaiResultsOfTheBackEndResponse) {
    kxcfg.eai_eai_user_id_header = const_cast<char*>("x-eai-user");
    EaiTrigger trigger;
    ASSERT_TRUE(eai_parse_trigger("/app/login*", &trigger));
    eai_set_triggers({trigger});
    FakeJunction* app = add("/app");
    app->answerHeaders = {{"dv-eai-server-task", "task%20one"}, {"x-kept", "1"}};
    EXPECT_EQ(run("/app/login"), 0u);
    EXPECT_TRUE(eai_pending(&h_));
    char* task = nullptr;
    ASSERT_EQ(nvlist_lookup(eaiResults_, "dv-eai-server-task", &task), 0);
    EXPECT_STREQ(task, "task one");
    EXPECT_EQ(response_.headers.get("dv-eai-server-task"), nullptr);
    EXPECT_EQ(response_.statusCode, 200u);

    app->answerHeaders = {{"x-kept", "1"}};
    EXPECT_EQ(run("/app/login"), 0u);
    EXPECT_FALSE(eai_pending(&h_)) << "no data: nothing is pending any more";
    EXPECT_EQ(response_.statusCode, 200u);

    app->answerHeaders = {{"x-kept", "1"}, {"x-eai-user", "alice"}};
    EXPECT_EQ(run("/app/other"), 0u);
    EXPECT_FALSE(eai_pending(&h_)) << "not a trigger URL";
    EXPECT_STREQ(response_.headers.get("x-eai-user"), "alice");

    EXPECT_EQ(run("/app/login"), 0u);
    EXPECT_TRUE(eai_pending(&h_));
    EXPECT_EQ(response_.statusCode, 0u) << "the back end's answer is discarded";
    EXPECT_EQ(response_.headers.get("x-kept"), nullptr);
    char* user = nullptr;
    ASSERT_EQ(nvlist_lookup(eaiResults_, "eai_user_id", &user), 0);
    EXPECT_STREQ(user, "alice");

    h_.flags |= H_FLAG_EAI_DATA;
    EXPECT_EQ(run("/app/login"), 0u);
    EXPECT_EQ(response_.statusCode, 200u) << "a streamed EAI answer reaches the client";
    EXPECT_STREQ(response_.headers.get("x-kept"), "1");
    EXPECT_EQ(response_.headers.get("x-eai-user"), nullptr) << "the EAI headers never reach the browser";
}

// The response junction's hold: taken once by the look-up, kept while the
// output record names the junction, given back exactly once.
TEST_F(Dispatch, ResponseJunctionHoldIsReleasedExactlyOnce) {
    FakeJunction* app = add("/app");
    FakeJunction* other = add("/other");
    EXPECT_EQ(run("/app/x"), 0u);
    EXPECT_EQ(app->holdsDuringHandle, 1u);
    EXPECT_EQ(app->getWorkerThreadCount(), 1u) << "the record keeps the hold to the end of the request";
    // Recording another junction gives the old hold back.
    Junction* held = nullptr;
    unsigned long st = 1;
    jct_lookup("/other", &held, &st);
    ASSERT_EQ(st, 0u);
    info_->setResponseJunction(held, 1);
    EXPECT_EQ(app->getWorkerThreadCount(), 0u);
    EXPECT_EQ(other->getWorkerThreadCount(), 1u);
    info_->setResponseJunction(nullptr, 0);
    EXPECT_EQ(other->getWorkerThreadCount(), 0u);
    info_.reset();
    EXPECT_EQ(other->getWorkerThreadCount(), 0u);

    // A failed dispatch gives its hold back the same way.
    app->result = 0x38cf043b;
    EXPECT_NE(run("/app/x"), 0u);
    EXPECT_EQ(app->getWorkerThreadCount(), 1u);
    info_.reset();
    EXPECT_EQ(app->getWorkerThreadCount(), 0u);
}

// A browser's last junction that is the root itself moves nothing; the
// record is cleared but the root junction stays held while it serves.
TEST_F(Dispatch, RootJunctionStaysHeldWhileItServesAfterAnEmptyRemap) {
    FakeJunction* root = add("/", JCT_TYPE_LOCAL);
    kxcfg.process_root_mode = 0;
    browserJunction_ = "/";
    EXPECT_EQ(run("/page.html"), 0u);
    EXPECT_EQ(root->calls, 1);
    EXPECT_EQ(root->holdsDuringHandle, 1u);
    EXPECT_EQ(info_->getResponseJunction(), nullptr);
    EXPECT_EQ(root->getWorkerThreadCount(), 1u);
    info_.reset();
    EXPECT_EQ(root->getWorkerThreadCount(), 0u);
}

TEST_F(Dispatch, ErrorsOfTheKindEndTheDispatchAndFreeTheResource) {
    struct RefusingJunction : FakeJunction {
        using FakeJunction::FakeJunction;
        unsigned long doGetAuthznInfo(ResourceInfo*, HTTPRequest*, std::string*, uint32_t*) override {
            return QNFWA1072E;
        }
    };
    auto* j = new RefusingJunction("/refuse", docs_, kRemoteType);
    ASSERT_EQ(jct_current_table(0)->addJunction(j), 0u);
    EXPECT_EQ(run("/refuse/x"), QNFWA1072E);
    EXPECT_EQ(j->calls, 0);
}

// Authorization asks the authorization runtime over a store made by
// policyctl: an object whose ACL grants the unauthenticated user "r" is
// served, any other is refused and the refusal is recorded for the audit.
class DispatchAuthorization : public Dispatch {
  protected:
    void SetUp() override {
        Dispatch::SetUp();
        store_ = root_ + "/policy";
        const std::string pw = root_ + "/admin.pw";
        std::ofstream(pw) << "Adm1n-pass-" << getpid() << "\n";
        ASSERT_EQ(ctl({"create", "--admin", "yt_admin", "--password-file", pw}), 0);
        ASSERT_EQ(ctl({"acl", "create", "open"}), 0);
        // The unauthenticated user gets what both entries grant.
        ASSERT_EQ(ctl({"acl", "set", "open", "any-other", "Tr"}), 0);
        ASSERT_EQ(ctl({"acl", "set", "open", "unauthenticated", "Tr"}), 0);
        ASSERT_EQ(ctl({"acl", "attach", "/Vortane/app", "open"}), 0);
        ASSERT_EQ(ctl({"pop", "create", "streamed", "--attribute", "request-buffer-control=streaming",
                       "--attribute", "document-cache-control=PUBLIC"}),
                  0);
        ASSERT_EQ(ctl({"pop", "attach", "/Vortane/app/stream", "streamed"}), 0);
        ASSERT_EQ(ctl({"pop", "create", "private", "--qop", "privacy"}), 0);
        ASSERT_EQ(ctl({"pop", "attach", "/Vortane/app/private", "private"}), 0);
        ASSERT_EQ(ctl({"pop", "create", "again", "--attribute", "reauth=yes"}), 0);
        ASSERT_EQ(ctl({"pop", "attach", "/Vortane/app/again", "again"}), 0);
        const std::string conf = root_ + "/azn.conf";
        std::ofstream(conf) << "[aznapi-configuration]\ndb-file = " << store_ << "\n";
        azn_attrlist_h_t init = 0, out = 0;
        azn_attrlist_create(&init);
        azn_attrlist_add_entry(init, azn_init_cfg_file, conf.c_str());
        azn_attrlist_add_entry(init, azn_init_set_perminfo_attrs, azn_perminfo_qop_ulong);
        azn_attrlist_add_entry(init, azn_init_set_perminfo_attrs, azn_perminfo_pop_ext_attrs);
        const azn_status_t st = azn_initialize(init, &out);
        azn_attrlist_delete(&init);
        if (out != 0) azn_attrlist_delete(&out);
        ASSERT_EQ(st, 0u);
        started_ = true;
        unsigned long cs = 0;
        h_.client_ident.creds = get_unauth_cred(&h_, &cs);
        ASSERT_NE(h_.client_ident.creds, 0u) << std::hex << cs;
        h_.flags &= ~H_FLAG_INTERNAL_RUNNING;
    }
    void TearDown() override {
        if (h_.client_ident.creds != 0) azn_creds_delete(&h_.client_ident.creds);
        if (started_) azn_shutdown();
        Dispatch::TearDown();
    }
    int ctl(std::vector<std::string> args) { return kvtest::policyctl(store_, std::move(args)); }
    std::string store_;
    bool started_ = false;
};

TEST_F(DispatchAuthorization, PolicyRefusalIsForbiddenAndAudited) {
    FakeJunction* app = add("/app");
    FakeJunction* closed = add("/closed");
    EXPECT_EQ(run("/app/x"), 0u);
    EXPECT_EQ(app->calls, 1);
    EXPECT_EQ(audit_.getReqFailReason(), 0u);

    EXPECT_EQ(run("/closed/x"), kForbidden);
    EXPECT_EQ(closed->calls, 0);
    EXPECT_EQ(audit_.getReqFailReason(), kForbidden);
    EXPECT_TRUE(audit_.isAznFailure());

    // The server's own requests are not authorized.
    h_.flags |= H_FLAG_INTERNAL_RUNNING;
    EXPECT_EQ(run("/closed/x"), 0u);
    EXPECT_EQ(closed->calls, 1);
}

// What the object's policy says reaches the request: its flags, the
// protection it requires of the connection, and a fresh login.
TEST_F(DispatchAuthorization, PolicyAttributesShapeTheRequest) {
    FakeJunction* app = add("/app");
    EXPECT_EQ(run("/app/stream/x"), 0u);
    EXPECT_EQ(app->calls, 1);
    EXPECT_EQ(info_->aclCheckFlags(), 0x80u | 0x2u);
    EXPECT_NE(request_.isStreaming(), 0);

    EXPECT_EQ(run("/app/x"), 0u);
    EXPECT_EQ(info_->aclCheckFlags(), 0u);
    EXPECT_EQ(request_.isStreaming(), 0);

    EXPECT_EQ(run("/app/private/x"), QNFWA1076E) << "privacy required of a plain connection";
    EXPECT_EQ(app->calls, 2);
    h_.client_ident.kind = TARV_CLIENT_SSL;
    EXPECT_EQ(run("/app/private/x"), 0u);
    EXPECT_EQ(app->calls, 3);

    EXPECT_EQ(run("/app/again/"), QNFWA1103I);
    EXPECT_EQ(app->calls, 3);
    EXPECT_EQ(audit_.getReqFailReason(), QNFWA1103I);
}


// The policy's ICAP resources run around the junction once an ICAP server is
// configured: an unknown one fails the request, a server that answers keeps
// it from the junction and its answer from the response servers.
TEST_F(DispatchAuthorization, PolicyIcapResourcesRunAroundTheJunction) {
    FakeJunction* app = add("/app");
    ASSERT_EQ(ctl({"pop", "create", "unknown-scan", "--attribute", "ICAP=virus-scan"}), 0);
    ASSERT_EQ(ctl({"pop", "attach", "/Vortane/app/unknown", "unknown-scan"}), 0);
    ASSERT_EQ(ctl({"pop", "create", "scanned", "--attribute", "ICAP=check", "--attribute", "ICAP=scan"}), 0);
    ASSERT_EQ(ctl({"pop", "attach", "/Vortane/app/scanned", "scanned"}), 0);
    ASSERT_EQ(ctl({"pop", "create", "gated", "--attribute", "ICAP=gate", "--attribute", "ICAP=scan"}), 0);
    ASSERT_EQ(ctl({"pop", "attach", "/Vortane/app/gated", "gated"}), 0);
    ASSERT_EQ(azn_policy_reload(), 0u);

    // Without an ICAP server the policy's resources are not applied.
    EXPECT_EQ(run("/app/unknown/x"), 0u);
    EXPECT_EQ(app->calls, 1);

    icap_test::IcapPeer peer(root_);
    ASSERT_TRUE(peer.ready()) << peer.errors();
    ICAPServerTable table;
    ASSERT_EQ(icap_test::load(table, root_,
                              {{"check", peer.url("echo"), "req"},
                               {"scan", peer.url("echo"), "rsp"},
                               {"gate", peer.url("answer"), "req"}}),
              0u);
    icap_test::TableInUse inUse(&table);
    EXPECT_EQ(run("/app/unknown/x"), JCT_ICAP_SERVER_NOT_FOUND);
    EXPECT_EQ(app->calls, 1);

    EXPECT_EQ(run("/app/scanned/x"), 0u);
    EXPECT_EQ(app->calls, 2);
    EXPECT_STREQ(request_.headers.get("x-icap-peer"), "echo") << "the junction got the adapted request";
    EXPECT_STREQ(response_.headers.get("x-icap-peer"), "echo");
    EXPECT_EQ(peer.connections().size(), 2u);

    EXPECT_EQ(run("/app/gated/x"), 0u);
    EXPECT_EQ(app->calls, 2) << "the ICAP server answered the request";
    EXPECT_EQ(response_.statusCode, 403u);
    EXPECT_EQ(response_.headers.get("x-icap-peer"), nullptr) << "its own answer is not modified again";
    EXPECT_EQ(peer.connections().size(), 3u);
}

// A request rule of the policy that moves the URL sends the request through
// a second pass, to the junction of the new URL, without transforming it
// again; a rule may answer the request itself, and a response rule that
// fails fails the request.
TEST_F(DispatchAuthorization, TransformedUrlIsRoutedAgainOnce) {
    FakeJunction* a = add("/a");
    FakeJunction* b = add("/b");
    for (const char* object : {"/Vortane/a", "/Vortane/b"}) ASSERT_EQ(ctl({"acl", "attach", object, "open"}), 0);
    ASSERT_EQ(ctl({"pop", "create", "move", "--attribute", "HTTPTransformation=Request=move"}), 0);
    ASSERT_EQ(ctl({"pop", "attach", "/Vortane/a/move", "move"}), 0);
    ASSERT_EQ(ctl({"pop", "create", "answer", "--attribute", "HTTPTransformation=Response=fail", "--attribute",
                   "HTTPTransformation=Request=answer", "--attribute", "HTTPTransformation=Request=second"}),
              0);
    ASSERT_EQ(ctl({"pop", "attach", "/Vortane/a/answer", "answer"}), 0);
    ASSERT_EQ(ctl({"pop", "create", "fail", "--attribute", "HTTPTransformation=Response=fail"}), 0);
    ASSERT_EQ(ctl({"pop", "attach", "/Vortane/a/fail", "fail"}), 0);
    ASSERT_EQ(azn_policy_reload(), 0u);
    using transformation_test::sheet;
    using transformation_test::writeSheet;
    const transformation_test::Stanza stanza({
        {"move", writeSheet(root_, "move", sheet("<HTTPRequestChange><URI>/b/moved</URI></HTTPRequestChange>"))},
        {"answer", writeSheet(root_, "answer",
                              sheet("<HTTPResponseChange action=\"replace\"><StatusCode>200</StatusCode>"
                                    "<Reason>OK</Reason></HTTPResponseChange>"))},
        {"second", writeSheet(root_, "second", sheet("<HTTPRequestChange><URI>/b/second</URI></HTTPRequestChange>"))},
        {"fail", writeSheet(root_, "fail", sheet("", "<xsl:output method=\"text\"/>"))},
    });
    HTTPTransformationEngine engine;
    ASSERT_EQ(engine.loadRules(stanza.list()), 0u);
    transformation_test::EngineInUse inUse(&engine);

    EXPECT_EQ(run("/a/move/x"), 0u);
    EXPECT_EQ(a->calls, 0);
    EXPECT_EQ(b->calls, 1);
    EXPECT_EQ(b->lastPath, "/b/moved");
    EXPECT_EQ(h_.flags & (H_FLAG_DISPATCH_1 | H_FLAG_DISPATCH_2), 0u);
    EXPECT_EQ(info_->getResponseJunction(), b);
    EXPECT_EQ(a->getWorkerThreadCount(), 0u) << "the first pass's junction was given back";
    EXPECT_EQ(b->getWorkerThreadCount(), 1u);

    // A rule that generates the response itself: nothing goes to the
    // junction. The first "Request=" value of the policy is the rule.
    EXPECT_EQ(run("/a/answer/x"), 0u);
    EXPECT_EQ(a->calls, 0);
    EXPECT_EQ(b->calls, 1);
    EXPECT_NE(h_.flags & H_FLAG_TRANSFORMED, 0u);
    EXPECT_EQ(response_.statusCode, 200u);

    // A failing response rule fails the request after the junction answered.
    h_.flags &= ~H_FLAG_TRANSFORMED;
    EXPECT_EQ(run("/a/fail/x"), QNFNS1202E);
    EXPECT_EQ(a->calls, 1);
    EXPECT_NE(h_.flags & H_FLAG_TRANSFORMED, 0u);
}

}  // namespace

namespace {

TEST(DispatchObjectName, JunctionPathsBecomeObjectsBelowTheServer) {
    KxConfig saved = kxcfg;
    struct Case {
        const char* server;
        const char* path;
        const char* object;  // null: not a well-formed name
    };
    const std::vector<Case> cases = {
        {"web1", "/app/x", "/Vortane/web1/app/x"}, {"web1", "./app/x", "/Vortane/web1/app/x"},
        {"web1", ".app", "/Vortane/web1/app"},     {"web1", "app", "/Vortane/web1/app"},
        {"web1", "//app", "/Vortane/web1/app"},    {"web1", "", "/Vortane/web1"},
        {"web1", "/", "/Vortane/web1"},            {"", "/app", "/Vortane/app"},
        {nullptr, "/app", "/Vortane/app"},         {"web1/", "/app", "/Vortane/web1/app"},
        {"web1", "/jct/", "/Vortane/web1/jct"},    {"web1", "/a b/c", "/Vortane/web1/a b/c"},
        {"web1", "/a\tb", "/Vortane/web1/a b"},    {"web1", "/a /b", "/Vortane/web1/a/b"},
        {"web1", "/a/ b", "/Vortane/web1/a/b"},    {"web1", "/a//b", nullptr},
        {"web1", "/a/ /b", nullptr},               {"web1", "/a\r\nb", nullptr},
    };
    for (const Case& c : cases) {
        kxcfg.server_server_name = const_cast<char*>(c.server);
        std::string name;
        const bool valid = acl_object_name(c.path, &name);
        EXPECT_EQ(valid, c.object != nullptr) << c.path;
        if (c.object != nullptr) {
            EXPECT_EQ(name, c.object) << (c.server ? c.server : "(none)") << " " << c.path;
        }
    }
    kxcfg = saved;
}

}  // namespace

namespace {

std::atomic<time_t> sessionClock{1'000'000};
// The reads of the clock by threads other than the test's own: the cache's
// time-out thread reads it once at the start of each pass.
std::thread::id testThread;
std::atomic<int> otherReads{0};
time_t session_now() {
    if (std::this_thread::get_id() != testThread) ++otherReads;
    return sessionClock.load();
}

// Requests of a session in a real local cache, on objects with and without
// the policy that preserves the session's inactivity time.
class DispatchSession : public DispatchAuthorization {
  protected:
    void SetUp() override {
        DispatchAuthorization::SetUp();
        ASSERT_EQ(ctl({"pop", "create", "keep", "--attribute", "preserve-inactivity-time=yes"}), 0);
        ASSERT_EQ(ctl({"pop", "attach", "/Vortane/app/keep", "keep"}), 0);
        // The store changed after the start: read it again.
        azn_shutdown();
        started_ = false;
        restartAzn();
        testThread = std::this_thread::get_id();  // before any thread reads the clock
        ses_cache_set_clock(session_now);
        // The cache reads its clock on each time-out pass: one a second.
        cache_.reset(session_test::make_local_cache(7200, 600, 1));
        ASSERT_NE(cache_, nullptr);
        authn_cache_use(cache_.get(), false);
        kxcfg.session_tcp_session_cookie_name = const_cast<char*>("KV-H-session-id");
        kxcfg.session_standard_junction_replica_set = const_cast<char*>("default");
        connector_ = session_test::connector(1, 1);
        h_.connector = connector_.get();
    }
    void TearDown() override {
        h_.connector = nullptr;
        authn_cache_use(nullptr, false);
        cache_.reset();
        ses_cache_set_clock(nullptr);
        DispatchAuthorization::TearDown();
    }
    void restartAzn() {
        const std::string conf = root_ + "/azn.conf";
        azn_attrlist_h_t init = 0, out = 0;
        azn_attrlist_create(&init);
        azn_attrlist_add_entry(init, azn_init_cfg_file, conf.c_str());
        azn_attrlist_add_entry(init, azn_init_set_perminfo_attrs, azn_perminfo_qop_ulong);
        azn_attrlist_add_entry(init, azn_init_set_perminfo_attrs, azn_perminfo_pop_ext_attrs);
        ASSERT_EQ(azn_initialize(init, &out), 0u);
        azn_attrlist_delete(&init);
        if (out != 0) azn_attrlist_delete(&out);
        started_ = true;
    }
    std::string addSession() { return session_test::add_session(cache_.get(), 4, 1); }
    // The session seen by a request's own look-up (which refreshes its
    // inactivity timer), then that request through dispatch.
    unsigned long visit(const std::string& cookie, const char* url) {
        unsigned long st = 0;
        KXLocalCacheKey key("default");
        key.initKeyFromCookie(cookie.c_str(), &st);
        KXCredsCacheEntry* entry = cache_entry_lookup(&key, KXCache::REFRESH_INACTIVITY, &st);
        if (entry != nullptr) cache_->unlockEntry(entry, nullptr, &st);
        request(url);
        auto* sent = new Cookie();
        sent->name = "KV-H-session-id";
        sent->value = cookie.c_str();
        request_.cookies.put(sent, byName);
        response_.clear();
        info_ = std::make_unique<ClientOutputInfo>();
        audit_ = KXAuditHttpReqData();
        st = 1;
        process_junction(&h_, &request_, &response_, info_.get(), eaiResults_, &st);
        return st;
    }
    // Moves the session clock and waits until a whole time-out pass has
    // used it: the pass that reads the clock second after the move starts
    // once the first has set the cache's clocks from it (unless the first
    // ended a session, whose end may read the clock too).
    static void advanceTo(time_t when) {
        sessionClock = when;
        const int before = otherReads.load();
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (otherReads.load() < before + 2 && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_GE(otherReads.load(), before + 2) << "the cache's time-out pass never read the clock";
    }
    bool alive(const std::string& cookie) {
        unsigned long st = 0;
        KXLocalCacheKey key("default");
        key.initKeyFromCookie(cookie.c_str(), &st);
        KXCredsCacheEntry* entry = cache_entry_lookup(&key, KXCache::EXTEND_NONE, &st);
        if (entry != nullptr) cache_->unlockEntry(entry, nullptr, &st);
        return entry != nullptr;
    }

    std::unique_ptr<KXLocalCache> cache_;
    std::unique_ptr<session_test::TestConnector> connector_;
};

TEST_F(DispatchSession, PreserveInactivityPolicyLeavesTheInactivityTimeUnchanged) {
    add("/app");
    const std::string kept = addSession();
    const std::string refreshed = addSession();
    advanceTo(1'000'300);
    EXPECT_EQ(visit(kept, "/app/keep/x"), 0u);
    EXPECT_EQ(info_->aclCheckFlags() & ACL_FLAG_PRESERVE_INACTIVITY, ACL_FLAG_PRESERVE_INACTIVITY);
    EXPECT_EQ(visit(refreshed, "/app/x"), 0u);
    // 700 s after the start: the session whose visit did not count has been
    // inactive for longer than 600 s; the other was active 400 s ago.
    advanceTo(1'000'700);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (alive(kept) && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_FALSE(alive(kept));
    EXPECT_TRUE(alive(refreshed));
}

}  // namespace
