// Request handling of a remote junction over scripted servers: which server
// gets a request (offline, throttled by session age, health, round robin,
// the stateful server), fail-over to the next server and when it must not
// happen, the translation of statuses on the way out, the second exchange a
// response asks for, and the body bytes the client request learns about.
#include <algorithm>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "http/server/h_s_t.h"
#include "junctions/tarv_dirlist.h"
#include "jctremote_junction_support.h"
#include "server/config/kx_config.h"
#include "server/config/kx_config_options.h"
#include "jctremote_oneshot_body.h"

using namespace jctjunction_test;

namespace {

class FailoverTest : public ::testing::Test {
  protected:
    void TearDown() override {
        delete kx_disabled_remote_methods;
        kx_disabled_remote_methods = nullptr;
    }

    // A junction "/jct" over `count` fake servers named a, b, c, ...
    std::unique_ptr<FakeJunction> build(int count, uint32_t flags = JCT_BASICAUTH_IGNORE) {
        Record record("/jct", JCT_TYPE_TCP, flags);
        ids_.clear();
        for (int i = 0; i < count; ++i) {
            const std::string host(1, static_cast<char>('a' + i));
            ids_.push_back(record.addServer(host.c_str(), 80, JCT_TYPE_TCP));
        }
        auto junction = std::make_unique<FakeJunction>("/jct");
        EXPECT_EQ(0ul, junction->buildFrom(&record.r));
        return junction;
    }

    unsigned long handle(FakeJunction* junction, const std::string& extraHeaders = "",
                         int64_t sessionCreated = 0, const char* method = "GET") {
        auto request = parseRequest(std::string(method) + " /jct/page HTTP/1.1\r\nhost: proxy\r\n" +
                                    extraHeaders + "\r\n");
        request->clearMessageBody();
        h_.session_created = static_cast<uint32_t>(sessionCreated);
        response_ = std::make_unique<HTTPResponse>(0);
        return junction->handleRequest(&h_, nullptr, &h_.client_ident, request.get(), response_.get());
    }

    // Makes a server running (health 3) through one good exchange.
    static void makeRunning(JunctionServer* server) {
        auto request = parseRequest("GET / HTTP/1.1\r\n\r\n");
        request->clearMessageBody();
        HTTPResponse answer(0);
        ASSERT_EQ(0ul, server->dispatchRequest(request.get(), &answer));
    }

    // A stateful cookie naming server i, valued with the junction's cookie
    // form of its point.
    std::string statefulCookie(const FakeJunction* junction, size_t i) const {
        return "cookie: KV_STATEFUL_" + ids_[i] + "=" + junction->cookieEncodedLocation() + "\r\n";
    }

    std::string servedBy() const {
        const char* by = response_->headers.get("x-served-by");
        return by != nullptr ? by : "";
    }

    ConfigRestore config_;
    h_s_t h_;
    std::unique_ptr<HTTPResponse> response_;
    std::vector<std::string> ids_;
};

TEST_F(FailoverTest, AllServersOfflineSendNothing) {
    auto junction = build(2);
    junction->server(0)->setServerOp(SERVER_OP_OFFLINE);
    junction->server(1)->setServerOp(SERVER_OP_OFFLINE);
    EXPECT_EQ(QNFNS1200W, handle(junction.get()));
    EXPECT_EQ(0, junction->server(0)->calls() + junction->server(1)->calls());
}

TEST_F(FailoverTest, ThrottledServerKeepsOnlyOlderSessions) {
    auto junction = build(2);
    junction->server(1)->setServerOp(SERVER_OP_OFFLINE);
    junction->server(0)->setServerOp(SERVER_OP_THROTTLED);
    const int64_t now = std::time(nullptr);
    struct Case {
        int64_t created;
        unsigned long status;
    };
    const Case cases[] = {
        {0, QNFNS1200W},           // no session
        {now - 3600, 0},           // created before the throttle
        {now + 3600, QNFNS1200W},  // created after it
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.status, handle(junction.get(), "", c.created)) << c.created;
    }
    EXPECT_EQ(1, junction->server(0)->calls());
}

TEST_F(FailoverTest, EqualServersAlternate) {
    auto junction = build(2);
    makeRunning(junction->server(0));
    makeRunning(junction->server(1));
    std::map<std::string, int> served;
    for (int i = 0; i < 6; ++i) {
        ASSERT_EQ(0ul, handle(junction.get()));
        ++served[servedBy()];
    }
    EXPECT_EQ(3, served["a"]);
    EXPECT_EQ(3, served["b"]);
}

TEST_F(FailoverTest, FailedServerIsExcludedAndNextOneAnswers) {
    auto junction = build(3);
    // Three equal servers: the first choice is the first one. It and the
    // second fail; the request is answered by the third, and no server is
    // tried twice.
    junction->server(0)->script({QNFWA1222E});
    junction->server(1)->script({QNFWA1222E});
    ASSERT_EQ(0ul, handle(junction.get()));
    EXPECT_EQ("c", servedBy());
    EXPECT_EQ(1, junction->server(0)->calls());
    EXPECT_LE(junction->server(1)->calls(), 1);
    EXPECT_EQ(1, junction->server(2)->calls());
}

// More servers than a request keeps on its stack: the schedule lives in
// the request's pool, and fail-over still tries no server twice and ends
// at the one that answers.
TEST_F(FailoverTest, ManyServersFailOverToTheLastOne) {
    for (int count : {8, 9, 12}) {
        SCOPED_TRACE(count);
        auto junction = build(count);
        for (int i = 0; i + 1 < count; ++i) junction->server(i)->script({QNFWA1222E});
        ASSERT_EQ(0ul, handle(junction.get()));
        EXPECT_EQ(std::string(1, static_cast<char>('a' + count - 1)), servedBy());
        for (int i = 0; i < count; ++i) EXPECT_LE(junction->server(i)->calls(), 1) << i;
        EXPECT_EQ(1, junction->server(count - 1)->calls());
        hfreeall(&h_);
    }
}

TEST_F(FailoverTest, ReadFailuresFailOverOnlyWhenAllowed) {
    for (int allowed : {1, 0}) {
        kxcfg.junction_failover_on_read = allowed;
        auto junction = build(2);
        junction->server(0)->script({QNFWA1083E});
        junction->server(1)->script({QNFWA1083E});
        const unsigned long st = handle(junction.get());
        const int total = junction->server(0)->calls() + junction->server(1)->calls();
        if (allowed) {
            EXPECT_EQ(2, total);
            EXPECT_EQ(QNFWA1083E, st);  // the last failure
        } else {
            EXPECT_EQ(1, total);
            EXPECT_EQ(QNFWA1083E, st);
        }
    }
}

TEST_F(FailoverTest, StatusesTheClientMustNotSeeAreTranslated) {
    struct Case {
        unsigned long fromServer;
        unsigned long toClient;
    };
    const Case cases[] = {
        {QNFWA1222E, QNFWA1074E},  // not responding -> Service Unavailable
        {QNFYT1213E, QNFWA1090I},  // certificate statuses -> mutual authentication failed
        {QNFYT1214E, QNFWA1090I},
        {QNFYT1218E, QNFWA1090I},
        {QNFWA1082E, QNFWA1082E},  // others pass unchanged
    };
    for (const Case& c : cases) {
        auto junction = build(1);
        junction->server(0)->script({c.fromServer});
        EXPECT_EQ(c.toClient, handle(junction.get())) << std::hex << c.fromServer;
    }
}

TEST_F(FailoverTest, ClientBodyReadFailureIsNotRetried) {
    auto junction = build(2);
    junction->server(0)->script({QNFWA1972E});
    junction->server(1)->script({QNFWA1972E});
    EXPECT_EQ(QNFWA1972E, handle(junction.get()));
    EXPECT_EQ(1, junction->server(0)->calls() + junction->server(1)->calls());
}

TEST_F(FailoverTest, StatefulCookieChoosesItsServer) {
    auto junction = build(2, JCT_BASICAUTH_IGNORE | JCT_FLAG_STATEFUL);
    const std::string cookie = statefulCookie(junction.get(), 1);
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(0ul, handle(junction.get(), cookie));
        EXPECT_EQ("b", servedBy());
    }
    EXPECT_TRUE(junction->seenInfo.statefulMatch);
    EXPECT_FALSE(junction->seenInfo.statefulStale);

    // A cookie of another junction's point is not ours: ordinary choice.
    const std::string foreign = "cookie: KV_STATEFUL_" + ids_[1] + "=/other\r\n";
    ASSERT_EQ(0ul, handle(junction.get(), foreign));
    EXPECT_FALSE(junction->seenInfo.statefulMatch);
}

TEST_F(FailoverTest, UnusableStatefulServerFailsOrIsReplaced) {
    for (int replace : {0, 1}) {
        kxcfg.junction_use_new_stateful_on_error = replace;
        auto junction = build(2, JCT_BASICAUTH_IGNORE | JCT_FLAG_STATEFUL);
        const std::string header = statefulCookie(junction.get(), 1);

        // Offline stateful server.
        junction->server(1)->setServerOp(SERVER_OP_OFFLINE);
        unsigned long st = handle(junction.get(), header);
        if (replace) {
            EXPECT_EQ(0ul, st);
            EXPECT_EQ("a", servedBy());
            EXPECT_TRUE(junction->seenInfo.statefulStale);
        } else {
            EXPECT_EQ(QNFNS1200W, st);
            EXPECT_EQ(0, junction->server(0)->calls());
        }

        // A running stateful server that fails the request.
        junction->server(1)->setServerOp(SERVER_OP_ONLINE);
        makeRunning(junction->server(1));
        junction->server(1)->script({QNFWA1222E});
        const int before = junction->server(0)->calls();
        st = handle(junction.get(), header);
        if (replace) {
            EXPECT_EQ(0ul, st);
            EXPECT_EQ("a", servedBy());
            EXPECT_EQ(before + 1, junction->server(0)->calls());
            EXPECT_TRUE(junction->seenInfo.statefulStale);
        } else {
            EXPECT_EQ(QNFWA1074E, st);
            EXPECT_EQ(before, junction->server(0)->calls());
        }
    }
}

TEST_F(FailoverTest, DisabledMethodIsRefusedBeforeAnyServer) {
    kx_disabled_remote_methods = new kx_method_set(true, 29);
    parse_string_into_hash_table("PUT,DELETE", kx_disabled_remote_methods);
    auto junction = build(1);
    EXPECT_EQ(QNFWA1072E, handle(junction.get(), "", 0, "PUT"));
    EXPECT_EQ(0, junction->server(0)->calls());
    EXPECT_EQ(0ul, handle(junction.get(), "", 0, "GET"));
}

TEST_F(FailoverTest, SecondExchangeReplacesTheFirstAndKeepsItsCookies) {
    auto junction = build(1);
    junction->askReprocess = true;
    junction->hook = [](int pass, HTTPResponse* response) {
        // Both answers set "shared"; only the first sets "first".
        auto set = [response](const char* name, const char* value) {
            auto* cookie = new Cookie();
            cookie->name = name;
            cookie->value = value;
            response->cookies.put(cookie, alwaysAppend);
        };
        if (pass == 1) {
            set("first", "1");
            set("shared", "old");
        } else {
            set("shared", "new");
            response->headers.put("x-pass", "2");
        }
    };
    ASSERT_EQ(0ul, handle(junction.get()));
    EXPECT_EQ(2, junction->server(0)->calls());
    EXPECT_STREQ("2", response_->headers.get("x-pass"));
    ASSERT_NE(nullptr, response_->cookies.getByName("first"));
    ASSERT_NE(nullptr, response_->cookies.getByName("shared"));
    EXPECT_STREQ("new", response_->cookies.getByName("shared")->value.getChars());
}

TEST_F(FailoverTest, BodyIsSentWholeToEachServerAndCountedOnTheClientRequest) {
    auto junction = build(2);
    junction->server(0)->script({QNFWA1222E});
    junction->server(1)->script({QNFWA1222E});
    auto request = parseRequest(
        "POST /jct/form HTTP/1.1\r\nhost: proxy\r\ncontent-length: 11\r\n\r\nhello world");
    response_ = std::make_unique<HTTPResponse>(0);
    // Both servers fail once; the first retry goes to the other server,
    // which now fails too: the status is the last failure. Each got the
    // whole body.
    const unsigned long st =
        junction->handleRequest(&h_, nullptr, &h_.client_ident, request.get(), response_.get());
    EXPECT_EQ(QNFWA1074E, st);
    EXPECT_EQ("hello world", junction->server(0)->lastBody());
    EXPECT_EQ("hello world", junction->server(1)->lastBody());
    EXPECT_EQ(11u, request->body.getBytesRead());
}

TEST_F(FailoverTest, BodyThatCannotBeSentAgainEndsFailOver) {
    auto junction = build(2);
    junction->server(0)->script({QNFWA1222E});
    junction->server(1)->script({QNFWA1222E});
    auto request = parseRequest("POST /jct/form HTTP/1.1\r\nhost: proxy\r\ncontent-length: 5\r\n\r\n");
    request->setMessageBody(new jctremote_test::OneShotBody("hello"), true);
    response_ = std::make_unique<HTTPResponse>(0);
    EXPECT_EQ(QNFWA1217E,
              junction->handleRequest(&h_, nullptr, &h_.client_ident, request.get(), response_.get()));
    EXPECT_EQ(1, junction->server(0)->calls() + junction->server(1)->calls());
}

// The request to the back end is one the thread kept from an earlier
// request: what a server did to the earlier one (the failure marks that
// end fail-over, headers, cookies, URL) must not reach the next. A
// next request that inherited "delivery uncertain" would not fail over.
TEST_F(FailoverTest, NextRequestStartsFromNothingTheLastOneLeft) {
    auto junction = build(2);
    struct Seen {
        int uncertain = 0, staleRetried = 0, dropped = 0, timedOut = 0, cookies = 0;
        std::string leftOver, url;
    };
    std::vector<Seen> seen;
    bool first = true;
    for (size_t i = 0; i < 2; ++i) {
        junction->server(i)->onRequest = [&](HTTPRequest* request) {
            Seen s;
            s.uncertain = request->deliveryUncertain;
            s.staleRetried = request->staleRetried;
            s.dropped = request->connectionDropped;
            s.timedOut = request->backendTimedOut;
            s.cookies = request->cookies.count();
            const char* leftOver = request->headers.get("x-left-over");
            s.leftOver = leftOver != nullptr ? leftOver : "";
            s.url = request->url.origUrl();
            seen.push_back(s);
            if (!first) return;
            // The first request leaves everything behind it can.
            request->deliveryUncertain = 1;
            request->staleRetried = 1;
            request->connectionDropped = HTTPRequest::DROPPED_POOLED;
            request->backendTimedOut = 1;
            request->headers.put("x-left-over", "yes");
            request->headers.put(HDR_ACCEPT, "left/over");
            request->url.buildUrl("/left?over=1");
        };
    }
    junction->server(0)->script({QNFWA1222E});
    junction->server(1)->script({QNFWA1222E});
    EXPECT_EQ(QNFWA1074E, handle(junction.get(), "cookie: a=1; b=2\r\n"));
    ASSERT_EQ(1u, seen.size());  // marked uncertain: not sent to the other server
    EXPECT_EQ(2, seen[0].cookies);

    first = false;
    seen.clear();
    junction->server(0)->script({QNFWA1222E});
    junction->server(1)->script({QNFWA1222E});
    EXPECT_EQ(QNFWA1074E, handle(junction.get()));
    ASSERT_EQ(2u, seen.size());  // failed over: each server once
    for (const Seen& s : seen) {
        EXPECT_EQ(0, s.uncertain);
        EXPECT_EQ(0, s.staleRetried);
        EXPECT_EQ(0, s.dropped);
        EXPECT_EQ(0, s.timedOut);
        EXPECT_EQ(0, s.cookies);
        EXPECT_EQ("", s.leftOver);
        EXPECT_EQ("/page", s.url);
    }

    // A request that carried a body is made again before it is kept: the
    // next one sends no body of it.
    auto post = parseRequest("POST /jct/form HTTP/1.1\r\nhost: proxy\r\ncontent-length: 5\r\n\r\nhello");
    response_ = std::make_unique<HTTPResponse>(0);
    ASSERT_EQ(0ul, junction->handleRequest(&h_, nullptr, &h_.client_ident, post.get(), response_.get()));
    ASSERT_EQ(0ul, handle(junction.get()));
    const size_t served = servedBy() == "a" ? 0 : 1;
    EXPECT_EQ("", junction->server(served)->lastBody());
    EXPECT_EQ("/page", seen.back().url);
}

TEST_F(FailoverTest, ListingSkipsOfflineServers) {
    auto junction = build(2);
    tarv_dirlist_s_t listing{};
    junction->server(0)->setServerOp(SERVER_OP_OFFLINE);
    EXPECT_EQ(0ul, junction->listDir("/", &listing));
    EXPECT_EQ(QNFWA1202E, junction->listDir("/missing", &listing));
    junction->server(1)->setServerOp(SERVER_OP_OFFLINE);
    EXPECT_EQ(QNFNS1200W, junction->listDir("/", &listing));
}

}  // namespace
