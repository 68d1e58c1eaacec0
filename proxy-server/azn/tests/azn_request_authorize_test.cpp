// Request authorization over a real policy store and an authorization-service
// plug-in: dynamic URLs, rule data and its second decision, rule-failure
// reasons, responses and headers from the decision, step-up, privacy, time
// of day and reauthentication.
#include <gtest/gtest.h>

#include <ctime>
#include <cstring>
#include <filesystem>
#include <memory>
#include <fstream>
#include <string>
#include <vector>

#include "azn/acl_check.h"
#include "azn/azn_decision_info.h"
#include "azn/dynurl.h"
#include "azn/request_authorize.h"
#include "../../authn/framework/tests/session_fakes.h"
#include "authn/authn_cache.h"
#include "authn/authn_levels.h"
#include "authn/last_url.h"
#include "azn_test_request.h"
#include "http/http_response.h"
#include "http/server/KxHost.h"
#include "http/server/h_s_t.h"
#include "junctions/Junction.h"
#include "kv/kv_stats.h"
#include "kvtest/msg_capture.h"
#include "kvtest/policy_store.h"
#include "kx_stats.h"
#include "server/config/kx_config.h"
#include "wad_msgs.h"
#include "wns_msgs.h"
#include "wwa_msgs.h"

namespace {

using azn_test::make_request;

// A junction of the tests: only its flags matter here.
class PlainJunction : public Junction {
public:
    // The flags passed here are what sets one test junction apart from another: 0 for the
    // fixture's default, JCT_FLAG_FORWARD_RULE_REASON for the one that forwards rule reasons.
    explicit PlainJunction(uint32_t flags) : Junction("/jct") { setFlags(flags); }
    uint32_t getType() const override { return 1; }
    bool filterHTML() const override { return false; }
    bool isCaseSensitive() const override { return true; }
    const char* getVhVirtualHostname(HTTPRequest*) const override { return nullptr; }
    unsigned long setServerOp(const char*, int) override { return 0; }
    uint32_t getProtocolFlag() const override { return 2; }
    // Reports success without writing an object or a permission, so a test that has the junction
    // name the object needs the override in PathJunction.
    unsigned long doGetAuthznInfo(ResourceInfo*, HTTPRequest*, std::string*, uint32_t*) override { return 0; }
    unsigned long doHandleRequest(h_s_t*, ResourceInfo*, tarv_client_ident_s_t*, HTTPRequest*,
                                  HTTPResponse*) override {
        return 0;
    }
    unsigned long doConvert(tarv_jct_s_t*) override { return 0; }
};

// Gives each test its own policy store, a started authorization service with the plug-in, and a
// handle logged in as erin. Tests build a request with make_request, call authorize, then read
// status_, response_, the request headers and h_.
class RequestAuthorize : public ::testing::Test {
protected:
    void SetUp() override {
        // Taken before the first assertion, because TearDown also runs when SetUp fails and copies
        // saved_ back over the global configuration.
        saved_ = kxcfg;
        // The policies below are attached under a node of this same name, which is how a relative
        // object such as /hd/x comes under the policy on the hd node.
        kxcfg.server_server_name = const_cast<char*>("web1");
        // Small on purpose of the body tests: their 213-byte forms pass this limit, while the
        // short forms such as item=pen&n=1 stay below it.
        kxcfg.server_request_body_max_read = 64;
        capture_ = &kvtest::MessageCapture::get();
        capture_->route({"NOTICE"});
        ASSERT_TRUE(policy_.created());
        ASSERT_TRUE(policy_.addUser("erin"));
        // The commands run in this order, so an ACL, rule or policy has to be created before the
        // row that attaches it. The open ACL covers the whole tree and the closed one replaces it
        // at two nodes, where even erin lacks read permission.
        const std::vector<std::vector<std::string>> setup = {
            {"acl", "create", "open"},
            {"acl", "set", "open", "user", "erin", "Trmd"},
            {"acl", "set", "open", "any-other", "Tr"},
            {"acl", "set", "open", "unauthenticated", "Tr"},
            {"acl", "attach", "/Vortane", "open"},
            {"acl", "create", "closed"},
            {"acl", "set", "closed", "any-other", "T"},
            {"acl", "set", "closed", "user", "erin", "T"},
            {"acl", "attach", "/Vortane/web1/dyn/closed", "closed"},
            {"acl", "attach", "/Vortane/web1/closedruled", "closed"},
            {"rule", "create", "header-rule", "--require", "DVKX_hd_x-colour", "--match",
             "DVKX_hd_x-colour=a\"&'<>b"},
            {"rule", "create", "query-rule", "--require", "DVKX_qs_x", "--match", "DVKX_qs_x=2"},
            {"rule", "create", "body-rule", "--require", "DVKX_pb_item", "--match", "DVKX_pb_item=pen"},
            {"rule", "create", "whole-body-rule", "--require", "DVKX_pb_*", "--match", "DVKX_pb_*=a=1&b=2"},
            {"rule", "create", "reason-rule", "--match", "never=true", "--reason", "colour is wrong"},
            {"pop", "create", "p-header", "--rule", "header-rule"},
            {"pop", "attach", "/Vortane/web1/hd", "p-header"},
            {"pop", "create", "p-query", "--rule", "query-rule"},
            {"pop", "attach", "/Vortane/web1/qs", "p-query"},
            {"pop", "create", "p-body", "--rule", "body-rule"},
            {"pop", "attach", "/Vortane/web1/pb", "p-body"},
            {"pop", "create", "p-whole", "--rule", "whole-body-rule"},
            {"pop", "attach", "/Vortane/web1/whole", "p-whole"},
            {"pop", "create", "p-reason", "--rule", "reason-rule"},
            {"pop", "attach", "/Vortane/web1/reason", "p-reason"},
            {"pop", "attach", "/Vortane/web1/closedruled", "p-reason"},
            {"pop", "create", "p-svc", "--authzn-service", "reqauthz"},
            {"pop", "attach", "/Vortane/web1/svc", "p-svc"},
            {"pop", "create", "p-private", "--qop", "privacy"},
            {"pop", "attach", "/Vortane/web1/private", "p-private"},
            {"pop", "create", "p-level2", "--auth-level", "2"},
            {"pop", "attach", "/Vortane/web1/level2", "p-level2"},
            {"pop", "create", "p-level7", "--auth-level", "7"},
            {"pop", "attach", "/Vortane/web1/level7", "p-level7"},
            {"pop", "create", "p-hours", "--tod", azn_test::closed_window()},
            {"pop", "attach", "/Vortane/web1/hours", "p-hours"},
            {"pop", "create", "p-again", "--attribute", "reauth=yes"},
            {"pop", "attach", "/Vortane/web1/again", "p-again"},
        };
        // The failure text reads the first three words of a row, so a row needs at least three.
        for (const auto& args : setup) ASSERT_EQ(policy_.ctl(args), 0) << args[0] << " " << args[1] << " " << args[2];
        // Quality of protection, failure reason, step-up level and extended attributes are
        // requested at start. They correspond to the private, reason, level2 and again policies,
        // whose tests expect more than a plain refusal.
        std::vector<std::pair<std::string, std::string>> init;
        for (const char* name : {azn_perminfo_qop_ulong, azn_perminfo_fail_reason, azn_perminfo_stepup_level,
                                 azn_perminfo_pop_ext_attrs}) {
            init.emplace_back(azn_init_set_perminfo_attrs, name);
        }
        azn_attrlist_h_t info = 0;
        // Started after the policy commands. The attributes returned in info are where
        // isDynADILoaded looks for the plug-in, so the list is deleted after that call and not
        // before.
        ASSERT_EQ(policy_.start(init, "\n[aznapi-authzn-services]\nreqauthz = " KX_REQAUTHZ_TEST_PLUGIN "\n", &info),
                  0u);
        isDynADILoaded(info);
        azn_attrlist_delete(&info);
        ASSERT_TRUE(dyn_adi_loaded());
        // Levels 0 (unauthenticated), 1 and 2.
        levels_[0] = {const_cast<char*>("level"), const_cast<char*>("unauthenticated"), 5, 15};
        // The array index is the level number: with a count of 3, level 2 is the highest one
        // configured and the level 7 policy points past the end.
        levels_[1] = {const_cast<char*>("level"), const_cast<char*>("password"), 5, 8};
        levels_[2] = {const_cast<char*>("level"), const_cast<char*>("token-card"), 5, 10};
        kxcfg.authentication_levels_stanza.count = 3;
        // The configuration points into this fixture object, one more reason why TearDown has to
        // restore it.
        kxcfg.authentication_levels_stanza.entries = levels_;
        asUser("erin");
        // Turns on the counters that decisions() reads.
        kx_stats_authz_on(nullptr);
    }
    // Stops the counters, releases what the handle gathered, and puts the global configuration
    // back so that no option or pointer set by a test reaches the next one.
    void TearDown() override {
        kx_stats_authz_off(nullptr);
        hfreeall(&h_);
        kxcfg = saved_;
    }

    // Switches the client for the calls that follow. The credentials are stored first and the
    // client identity is built from the filled structure last.
    void asUser(const char* user) {
        if (std::strcmp(user, "unauthenticated") == 0) {
            h_.client_ident.creds = policy_.unauthCreds();
        } else {
            h_.client_ident.creds = policy_.userCreds(user);
        }
        // The pointer itself is stored, not a copy, so callers pass string literals.
        h_.user_name = const_cast<char*>(user);
        tcp_client_ident_build(&h_.client_ident, 80, "127.0.0.1", 0);
    }

    // requestAuthorize on the prepared request for the object path.
    bool authorize(const char* object, uint32_t permission = ACL_PERM_READ, Junction* junction = nullptr) {
        // Results of the previous call are wiped so that whatever a test sees came from this one.
        // The request, h_.stepup_level and h_.auth_type_this_request are left alone; a test that
        // depends on them sets them itself.
        response_.clear();
        response_.statusCode = 0;
        // Without this reset decisions() would add up the checks of earlier calls.
        kx_stats_authz_reset(nullptr);
        stepup_ = 0;
        flags_ = 0;
        // Starts at a non-zero value, so an expected status of 0 proves that requestAuthorize
        // wrote it.
        status_ = 1;
        h_.failure_reason = nullptr;
        h_.rule_redirect_url = nullptr;
        return requestAuthorize(&h_, &h_.client_ident, junction != nullptr ? junction : &junction_, &request_,
                                &response_, nullptr, object, permission, &stepup_, &flags_, &status_);
    }
    // How many ACL checks the last authorization ran.
    static long decisions() {
        // The counters come back as two records, and their values are added to give the total
        // number of checks.
        kv_stats_record_t lines[2]{};
        int count = 0;
        kx_stats_authz_get(nullptr, lines, &count);
        return lines[0].value + lines[1].value;
    }

    // Declared before h_, so it is destroyed after it; the handle holds credentials obtained from
    // this store.
    kvtest::PolicyStore policy_;
    KxConfig saved_;
    config_stanza_entry_t levels_[3]{};
    kvtest::MessageCapture* capture_ = nullptr;
    PlainJunction junction_{0};
    h_s_t h_;
    HTTPRequest request_;
    HTTPResponse response_{0};
    uint32_t stepup_ = 0;
    uint32_t flags_ = 0;
    unsigned long status_ = 0;
};

// A rule that requires data is first decided without it. If the request can supply the data, a
// second decision follows with it and is final; if it cannot, the first refusal stands. Hence 2
// checks when the data is found, whether or not it matches, and 1 when it is missing or no rule
// applies.
TEST_F(RequestAuthorize, RuleDataIsDecidedExactlyTwice) {
    struct Case {
        const char* label;
        const char* method;
        const char* url;
        std::vector<std::pair<std::string, std::string>> headers;
        const char* body;
        // The policy is chosen by this object and not by url, which here supplies rule data. The
        // whole-body case shows it: the URL is /w, the object /whole/x.
        const char* object;
        bool allowed;
        unsigned long status;
        long decisions;
    };
    // Some rows mark borders. Of x=1&x=2 the second value satisfies the rule for 2, so repeated
    // parameters all count. A content type with a charset suffix yields no form data, and item=pen
    // in the query of a GET does not stand in for a body field; both end after 1 check.
    const std::vector<Case> cases = {
        {"escaped header", "GET", "/hd", {{"x-colour", "a\"&'<>b"}}, nullptr, "/hd/x", true, 0, 2},
        {"other header", "GET", "/hd", {{"x-colour", "green"}}, nullptr, "/hd/x", false, QNFWA1063E, 2},
        {"missing header", "GET", "/hd", {}, nullptr, "/hd/x", false, QNFWA1063E, 1},
        {"query twice", "GET", "/qs?x=1&x=2", {}, nullptr, "/qs/x", true, 0, 2},
        {"query other", "GET", "/qs?x=1", {}, nullptr, "/qs/x", false, QNFWA1063E, 2},
        {"form body", "POST", "/pb", {{"content-type", "application/x-www-form-urlencoded"}}, "item=pen&n=1",
         "/pb/x", true, 0, 2},
        {"form with charset", "POST", "/pb", {{"content-type", "application/x-www-form-urlencoded; charset=utf-8"}},
         "item=pen", "/pb/x", false, QNFWA1063E, 1},
        {"form on GET", "GET", "/pb?item=pen", {}, nullptr, "/pb/x", false, QNFWA1063E, 1},
        {"whole body", "POST", "/w", {{"content-type", "application/x-www-form-urlencoded"}}, "a=1&b=2",
         "/whole/x", true, 0, 2},
        {"no rule data", "GET", "/plain", {}, nullptr, "/plain", true, 0, 1},
    };
    for (const Case& c : cases) {
        // Built anew for each row, so that headers and body of the row before cannot supply the
        // data.
        make_request(request_, c.method, c.url, c.headers, c.body);
        EXPECT_EQ(authorize(c.object), c.allowed) << c.label;
        EXPECT_EQ(status_, c.status) << c.label;
        EXPECT_EQ(decisions(), c.decisions) << c.label;
    }
}

// The body is 13 + 200 = 213 bytes against a limit of 64. By default its fields are not used, a
// warning is logged and the rule refuses; with large posts allowed, item=pen at the start of the
// body is enough to satisfy it.
TEST_F(RequestAuthorize, LargeFormBodiesForRuleData) {
    const std::string big = "item=pen&pad=" + std::string(200, 'x');
    make_request(request_, "POST", "/pb", {{"content-type", "application/x-www-form-urlencoded"}}, big.c_str());
    EXPECT_FALSE(authorize("/pb/x"));
    EXPECT_EQ(status_, QNFWA1063E);
    EXPECT_EQ(capture_->textOf(QNFWA1100W).empty(), false);
    kxcfg.server_azn_rule_allow_large_posts = 1;
    // The same request is made again so that the second call gets an unread body.
    make_request(request_, "POST", "/pb", {{"content-type", "application/x-www-form-urlencoded"}}, big.c_str());
    EXPECT_TRUE(authorize("/pb/x")) << std::hex << status_;
}

// One failing rule, two outcomes. On a forwarding junction the request passes and carries the
// reason in a header; on an ordinary one it is refused and the reason stays in the handle.
TEST_F(RequestAuthorize, RuleFailureReasonsAreForwardedOrKept) {
    PlainJunction forwarding(JCT_FLAG_FORWARD_RULE_REASON);
    make_request(request_, "GET", "/reason");
    EXPECT_TRUE(authorize("/reason/x", ACL_PERM_READ, &forwarding));
    // The return value and the status are separate answers: the request is allowed although the
    // status is not 0.
    EXPECT_EQ(status_, QNFWA1109I);
    ASSERT_NE(request_.headers.get("DV_AZN_FAILURE"), nullptr);
    EXPECT_STREQ(request_.headers.get("DV_AZN_FAILURE"), "colour is wrong");

    // Clears the DV_AZN_FAILURE header left by the first half, without which the check for its
    // absence would fail.
    make_request(request_, "GET", "/reason");
    EXPECT_FALSE(authorize("/reason/x"));
    EXPECT_EQ(status_, QNFWA1063E);
    EXPECT_EQ(request_.headers.get("DV_AZN_FAILURE"), nullptr);
    ASSERT_NE(h_.failure_reason, nullptr);
    EXPECT_STREQ(h_.failure_reason, "colour is wrong");

    // The store gives a rule's reason only once ACL and policy allowed: an
    // ACL refusal stays a refusal on a forwarding junction.
    make_request(request_, "GET", "/closedruled");
    EXPECT_FALSE(authorize("/closedruled/x", ACL_PERM_READ, &forwarding));
    EXPECT_EQ(status_, QNFWA1063E);
    EXPECT_EQ(request_.headers.get("DV_AZN_FAILURE"), nullptr);
}

// The plug-in picks its behaviour from the last component of the object, so /svc/respond,
// /svc/headers and the others each exercise one kind of answer.
TEST_F(RequestAuthorize, ResponsesAndHeadersOfTheDecision) {
    make_request(request_, "GET", "/svc/respond");
    EXPECT_FALSE(authorize("/svc/respond"));
    EXPECT_EQ(status_, QNFAD0414I);
    EXPECT_EQ(response_.statusCode, 418u);
    // The plug-in sent three blanks after the colon; they are not part of the value.
    EXPECT_STREQ(response_.headers.get("X-Reason"), "plug-in");
    EXPECT_STREQ(response_.headers.get("X-Second"), "two");
    // The length is computed from the plug-in's body text: "refused by the plug-in" has 22
    // characters.
    EXPECT_STREQ(response_.headers.get("content-length"), "22");
    char buffer[64] = {};
    size_t got = 0;
    ASSERT_EQ(response_.body.doRead(buffer, sizeof buffer, &got), 0u);
    EXPECT_EQ(std::string(buffer, got), "refused by the plug-in");

    // Without a response object nothing is prepared.
    make_request(request_, "GET", "/svc/respond");
    // Called directly because authorize() passes a response object each time. The same refusal now
    // has the ordinary status instead of the one that announces a prepared response.
    EXPECT_FALSE(requestAuthorize(&h_, &h_.client_ident, &junction_, &request_, nullptr, nullptr, "/svc/respond",
                                  ACL_PERM_READ, &stepup_, &flags_, &status_));
    EXPECT_EQ(status_, QNFWA1063E);

    // Keeping the request needs a session store: without one the store's
    // failure is the answer.
    make_request(request_, "GET", "/svc/save");
    EXPECT_FALSE(authorize("/svc/save"));
    EXPECT_EQ(status_, QNFNS1201E);

    make_request(request_, "GET", "/svc/headers");
    EXPECT_TRUE(authorize("/svc/headers"));
    EXPECT_EQ(status_, 0u);
    EXPECT_STREQ(request_.headers.get("X-Checked-By"), "plug-in");
    EXPECT_STREQ(request_.headers.get("X-Spaced "), "value") << "the name keeps its blanks";

    // Drops earlier messages, so the text found at the end of this step belongs to the bad header.
    capture_->clear();
    make_request(request_, "GET", "/svc/badheader");
    // Headers are applied in order up to the first entry without a colon: X-Good is set and
    // X-After is not. The plug-in's permission still holds, and the status reports the problem.
    EXPECT_TRUE(authorize("/svc/badheader"));
    EXPECT_EQ(status_, QNFWA1952E);
    EXPECT_STREQ(request_.headers.get("X-Good"), "1");
    EXPECT_EQ(request_.headers.get("X-After"), nullptr);
    EXPECT_FALSE(capture_->textOf(QNFWA1952E).empty());

    make_request(request_, "GET", "/svc/provider");
    // A refusal that names a provider is told apart by its own status, and the URL is left in the
    // handle.
    EXPECT_FALSE(authorize("/svc/provider"));
    EXPECT_EQ(status_, QNFWA1106I);
    ASSERT_NE(h_.rule_redirect_url, nullptr);
    EXPECT_STREQ(h_.rule_redirect_url, "https://provider.example/adi");
}

// A plug-in that answers and asks for the request to be saved: the request
// is kept for replay after the login in a session made for it, whose cookie
// goes to the client, with its URL as the session's last URL.
TEST_F(RequestAuthorize, ASavedRequestIsKeptInANewSession) {
    // With cookie names, a replica set, a session cache and a connector in place, the save that
    // failed in the previous test can create its session.
    kxcfg.session_tcp_session_cookie_name = const_cast<char*>("KV-H-session-id");
    kxcfg.session_ssl_session_cookie_name = const_cast<char*>("KV-S-session-id");
    kxcfg.session_standard_junction_replica_set = const_cast<char*>("default");
    kxcfg.server_request_max_cache = 8192;
    std::unique_ptr<KXLocalCache> cache(session_test::make_local_cache(3600, 600));
    ASSERT_NE(cache, nullptr);
    const std::unique_ptr<session_test::TestConnector> connector = session_test::connector(1, 1);
    // Installs the cache and the connector, and removes both on any way out, including a failed
    // ASSERT. Declared after the objects it points to, it is destroyed before them, so neither the
    // global cache nor the handle keeps a dangling pointer.
    struct Use {
        Use(KXLocalCache* cache, h_s_t* h, KxConnector* connector) : h_(h) {
            authn_cache_use(cache, false);
            h->connector = connector;
        }
        ~Use() {
            h_->connector = nullptr;
            authn_cache_use(nullptr, false);
        }
        h_s_t* h_;
    } use(cache.get(), &h_, connector.get());

    make_request(request_, "POST", "/svc/save?item=pen", {}, "note=kept");
    EXPECT_FALSE(authorize("/svc/save"));
    EXPECT_EQ(status_, QNFAD0414I);
    // The plug-in's code for save is 200, where respond uses 418.
    EXPECT_EQ(response_.statusCode, 200u);
    ASSERT_NE(h_.session_key_text, nullptr);
    EXPECT_STRNE(h_.session_key_text, "");

    unsigned long st = 0;
    // Finds the session as a returning client would: the text left in the handle is turned into a
    // key under the replica set name configured above, and that key is looked up.
    std::unique_ptr<KXCacheKey> key(cache->getNewKey("default", &st));
    ASSERT_NE(key, nullptr);
    key->initKeyFromCookie(h_.session_key_text, &st);
    ASSERT_EQ(st, 0u);
    KXCredsCacheEntry* entry = cache_entry_lookup(key.get(), KXCache::EXTEND_NONE, &st);
    ASSERT_NE(entry, nullptr) << std::hex << st;
    ASSERT_TRUE(entry->hasReqCacheRequest()) << std::hex << entry->getReqCacheStatus();
    EXPECT_EQ(std::string(entry->getReqCacheRequestNoCopy()->method.getChars()), "POST");
    std::string last;
    EXPECT_NE(get_last_url(entry, 0, &last), 0);
    // Scheme, the default host from make_request, and the URL with its query are joined; the body
    // is not part of it.
    EXPECT_EQ(last, "http://proxy.example/svc/save?item=pen");
    // The entry goes back while the cache is still installed; the guard removes the cache only
    // when the test ends.
    cache_entry_release(entry, nullptr, &st);
}

// A junction whose object names are the request paths, read permission.
class PathJunction : public PlainJunction {
public:
    PathJunction() : PlainJunction(0) {}
    unsigned long doGetAuthznInfo(ResourceInfo*, HTTPRequest* request, std::string* object,
                                  uint32_t* permission) override {
        *object = request->url.decodedPath();
        *permission = ACL_PERM_READ;
        return 0;
    }
};

// What an unauthenticated user would be answered, for the level a login
// page shows: the request's own results in the handle stay as they were.
TEST_F(RequestAuthorize, TheUnauthenticatedDecisionLeavesTheHandleAlone) {
    // unauthAccessDecision takes no object argument, so the junction has to name it. It is reached
    // through the handle's virtual host.
    PathJunction junction;
    KxHost host;
    host.junction = &junction;
    h_.vhost_junction = &host;
    struct Case {
        const char* path;
        int decision;
        unsigned level;
    };
    // Level 2 refuses and reports the level needed. The plain path is open to unauthenticated
    // clients. The closed ACL refuses with level 0, since a higher level would not help.
    for (const Case c : {Case{"/level2/x", 0, 2}, Case{"/plain/x", 1, 0}, Case{"/closedruled/x", 0, 0}}) {
        SCOPED_TRACE(c.path);
        make_request(request_, "GET", c.path);
        // A marker that must survive: the /level2/x case computes 2 for the caller, yet the handle
        // has to keep 7.
        h_.stepup_level = 7;
        // Neither -1 nor 99 is an expected result, so an output left unwritten makes the case
        // fail.
        int decision = -1;
        unsigned level = 99;
        EXPECT_EQ(unauthAccessDecision(&h_, &request_, &decision, &level), 0u);
        EXPECT_EQ(decision, c.decision);
        EXPECT_EQ(level, c.level);
        EXPECT_EQ(h_.stepup_level, 7u);
        EXPECT_STREQ(h_.user_name, "erin");
    }
    // Both links are cut before the local host and junction go out of scope, since TearDown still
    // passes the handle to hfreeall.
    host.junction = nullptr;
    h_.vhost_junction = nullptr;
    // Without a virtual host the junction table answers, and there is none.
    make_request(request_, "GET", "/plain/x");
    int decision = -1;
    unsigned level = 0;
    EXPECT_EQ(unauthAccessDecision(&h_, &request_, &decision, &level), QNFWA1201E);
}

// The target URL is seen indirectly: the plug-in returns each application-context string as a
// request header starting with X-Ctx-, and the test reads it there.
TEST_F(RequestAuthorize, TargetUrlReachesTheDynamicService) {
    make_request(request_, "GET", "/svc/context?a=1", {{"host", "www.example:8443"}});
    ASSERT_TRUE(authorize("/svc/context"));
    EXPECT_STREQ(request_.headers.get("X-Ctx-azn_dynadi_target_url"), "http://www.example:8443/svc/context?a=1");
    // Without a host header the server's own name; with neither, refused.
    make_request(request_, "GET", "/svc/context");
    // make_request puts in a default host, so it has to be removed to reach the fallback.
    request_.headers.remove("host");
    kxcfg.server_web_host_name = const_cast<char*>("proxy.web1.example");
    ASSERT_TRUE(authorize("/svc/context"));
    EXPECT_STREQ(request_.headers.get("X-Ctx-azn_dynadi_target_url"), "http://proxy.web1.example/svc/context");
    make_request(request_, "GET", "/svc/context");
    request_.headers.remove("host");
    kxcfg.server_web_host_name = nullptr;
    EXPECT_FALSE(authorize("/svc/context"));
    EXPECT_EQ(status_, QNFWA1110E);
}

TEST_F(RequestAuthorize, StatusesOfRefusals) {
    // One request serves the calls below, because the object passed to authorize selects the
    // policy.
    make_request(request_, "GET", "/x");
    EXPECT_FALSE(authorize("/private/x"));
    EXPECT_EQ(status_, QNFWA1076E);

    EXPECT_FALSE(authorize("/level2/x"));
    EXPECT_EQ(status_, AZN_MINOR_STEPUP_REQUIRED);
    EXPECT_EQ(h_.stepup_level, 2u);
    EXPECT_FALSE(authorize("/level7/x"));
    EXPECT_EQ(status_, AZN_MINOR_INVALID_AUTH_LEVEL) << "past the [authentication-levels] entries";

    EXPECT_FALSE(authorize("/hours/x"));
    EXPECT_EQ(status_, QNFWA1063E);
    // The decision is the same with this option; what changes is that the status now names the
    // time of day as the cause.
    kxcfg.acnt_mgt_client_notify_tod = 1;
    EXPECT_FALSE(authorize("/hours/x"));
    EXPECT_EQ(status_, QNFWA2252E);

    EXPECT_FALSE(authorize("/plain", ACL_PERM_CONTROL));
    EXPECT_EQ(status_, QNFWA1063E);

    // An unauthenticated client asked for step-up gets the ordinary login.
    asUser("unauthenticated");
    // The earlier calls as erin left a level behind. Clearing it proves that the 2 checked below
    // was set by the unauthenticated call.
    h_.stepup_level = 0;
    EXPECT_FALSE(authorize("/level2/x"));
    EXPECT_EQ(status_, QNFWA1063E);
    EXPECT_EQ(h_.stepup_level, 2u);
}

TEST_F(RequestAuthorize, ReauthenticationPolicyAsksAgainUnlessThisRequestLoggedIn) {
    make_request(request_, "GET", "/again");
    EXPECT_FALSE(authorize("/again/x"));
    EXPECT_EQ(status_, QNFWA1103I);
    EXPECT_NE(flags_ & ACL_FLAG_REAUTH, 0u);
    // A non-zero value marks the client as having authenticated in this very request, which
    // satisfies the policy without asking again.
    h_.auth_type_this_request = 0x10;
    EXPECT_TRUE(authorize("/again/x"));
    EXPECT_EQ(status_, 0u);
    h_.auth_type_this_request = 0;
}

TEST_F(RequestAuthorize, DynamicUrlsNameTheObject) {
    // Order matters in the map. A search containing "secret" matches both lines, and the closed
    // object wins because its line comes first; other /app URLs fall through to the open one.
    const std::string map = policy_.writeFile("dynurl.conf", "/dyn/closed /app/search?*secret*\n/dyn/open /app/*\n");
    std::string mapPath = map;
    kxcfg.server_dynurl_map = mapPath.data();
    ASSERT_EQ(dynurl_update(), 0u);
    struct Case {
        const char* method;
        const char* url;
        std::vector<std::pair<std::string, std::string>> headers;
        const char* body;
        bool allowed;
        unsigned long status;
    };
    // Matching ignores case and works on decoded text: SECRET matches, and so does %73ecret, as
    // %73 is "s". Body text after a line break takes no part, so the last row is allowed.
    const std::vector<Case> cases = {
        {"GET", "/app/search?q=top%20SECRET", {}, nullptr, false, QNFWA1063E},
        {"GET", "/app/search?q=x", {}, nullptr, true, 0},
        {"POST", "/app/search", {{"content-type", "application/x-www-form-urlencoded"}}, "q=secret", false,
         QNFWA1063E},
        {"POST", "/app/search", {{"content-type", "application/x-www-form-urlencoded"}}, "q=%73ecret", false,
         QNFWA1063E},
        {"POST", "/app/search", {{"content-type", "application/x-www-form-urlencoded"}}, "q=x\r\nsecret", true, 0},
    };
    for (const Case& c : cases) {
        make_request(request_, c.method, c.url, c.headers, c.body);
        EXPECT_EQ(authorize("/app/search"), c.allowed) << c.url << " " << (c.body ? c.body : "");
        EXPECT_EQ(status_, c.status) << c.url << " " << (c.body ? c.body : "");
    }
    // Bodies past request-body-max-read.
    const std::string big = "q=secret&pad=" + std::string(200, 'x');
    // 213 bytes against the limit of 64: by default the request is refused outright with the size
    // warning as its status, not decided on part of the body.
    make_request(request_, "POST", "/app/search", {}, big.c_str());
    EXPECT_FALSE(authorize("/app/search"));
    EXPECT_EQ(status_, QNFWA1100W);
    kxcfg.server_dynurl_allow_large_posts = 1;
    make_request(request_, "POST", "/app/search", {}, big.c_str());
    EXPECT_FALSE(authorize("/app/search"));
    EXPECT_EQ(status_, QNFWA1063E) << "the buffered part named the closed object";
    kxcfg.server_suppress_dynurl_parsing_of_posts = 1;
    make_request(request_, "POST", "/app/search", {}, big.c_str());
    EXPECT_TRUE(authorize("/app/search")) << "the URL alone matched";
    kxcfg.server_suppress_dynurl_parsing_of_posts = 0;
    // A body that does not decode.
    kxcfg.utf8_qstring_option = UTF8_DECODE_YES;
    // C3 opens a two-byte UTF-8 sequence, but 28 is not a continuation byte, so decoding fails and
    // the request is refused.
    make_request(request_, "POST", "/app/search", {}, "q=%C3%28");
    EXPECT_FALSE(authorize("/app/search"));
    EXPECT_EQ(status_, QNFWA1060E);
    EXPECT_FALSE(capture_->textOf(QNFWA1115E).empty());

    // The loaded table is not part of kxcfg, so TearDown would not undo it. It is emptied here,
    // while the configuration still points to this file.
    policy_.writeFile("dynurl.conf", "");
    ASSERT_EQ(dynurl_update(), 0u);
}

}  // namespace
