// The portal map: loading [portal-map], its keys, and the "KV_PORTAL"
// header that lists only the objects the user may use, decided by the
// authorization runtime over a real policy store.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "http/http_header_set.h"
#include "kvtest/msg_capture.h"
#include "userinfo/PortalSvc.h"
#include "userinfo_test_support.h"
#include "wwa_msgs.h"

namespace {

using userinfo_test::IdentityJunction;
using userinfo_test::PolicyStoreTest;

// Loading is tested on PortalSvc objects local to each test, fed with small configuration files
// and then searched by key. The header tests take the other path: a policy store is filled and
// started, portalSvc_init loads the map that portalSvc_get returns, and portalSvc_addHeaders
// matches a request path against it and writes the result into a header set. A fixture must
// therefore load its own map before it asks for headers.
class PortalMapLoad : public PolicyStoreTest {
  protected:
    // The entries end up in the last stanza, so they need their own line ends. The name is the
    // same on each call: load one text before writing the next.
    std::string config(const std::string& entries) {
        return writeFile("portal.conf", "[server]\nserver-name = web1\n\n[portal-map]\n" + entries);
    }
};

// Four entries make three keys, because "/portal/" and "/portal" both become the path "/portal".
// The repeated key does not fail the load, which still returns 0.
TEST_F(PortalMapLoad, EntriesBecomeRelativeAndAbsoluteKeys) {
    PortalSvc svc;
    ASSERT_EQ(svc.loadPortalObjs(config("/portal/ =  /Vortane/portal : r \n"
                                        "HTTPS://Portal.Example/apps/ = /Vortane/apps:rx:ignored\n"
                                        "http://www.example:8080/ = /Vortane/www:r\n"
                                        "/portal = /Vortane/second:r\n")
                                     .c_str()),
              0u);
    EXPECT_EQ(svc.count(), 3u) << "the second entry of /portal is not added";

    // The search key loses its trailing slash just as the loaded one did, so either spelling finds
    // the entry.
    const PortalHashEntry* relative = svc.find(PortalHashEntry("/portal/"));
    ASSERT_NE(relative, nullptr);
    EXPECT_FALSE(relative->isAbsolute());
    EXPECT_EQ(relative->path(), "/portal");
    EXPECT_EQ(relative->protectedObject(), "/Vortane/portal") << "the first entry of a key wins";
    EXPECT_EQ(relative->actions(), "r");

    // Hosts meet in any case; the https default port applies.
    const PortalHashEntry* https = svc.find(PortalHashEntry(false, "portal.example", 443, "/apps"));
    ASSERT_NE(https, nullptr);
    EXPECT_EQ(https->protectedObject(), "/Vortane/apps");
    // A further colon ends the actions: "rx:ignored" leaves "rx".
    EXPECT_EQ(https->actions(), "rx");
    // The first argument is true for http and false for https. Scheme, host, port and path must
    // all agree, so each of these lookups changes one part of a key that is present.
    EXPECT_EQ(svc.find(PortalHashEntry(true, "portal.example", 443, "/apps")), nullptr) << "scheme";
    EXPECT_EQ(svc.find(PortalHashEntry(false, "portal.example", 8443, "/apps")), nullptr) << "port";
    EXPECT_EQ(svc.find(PortalHashEntry("/apps")), nullptr) << "absolute keys are not relative ones";
    EXPECT_NE(svc.find(PortalHashEntry(true, "WWW.example", 8080, "/")), nullptr) << "a lone / stays";
}

// Each bad line stands between two good ones: "/a" must survive, and "/c" must never be reached.
TEST_F(PortalMapLoad, BadEntriesEndTheLoadAndKeepWhatCameBefore) {
    struct Case {
        const char* entry;
        unsigned long status;
    };
    // An empty object, missing or blank actions, and an object without a leading slash or with a
    // doubled one have a status each. A URL without a path or with port 0 counts as one that does
    // not split.
    const std::vector<Case> cases = {
        {"/b =  : r", QNFWA1095E},
        {"/b = /Vortane/b", QNFWA1096E},
        {"/b = /Vortane/b:  ", QNFWA1096E},
        {"/b = Vortane/b:r", QNFWA1097E},
        {"/b = /Vortane//b:r", QNFWA1097E},
        {"http://nopath.example = /Vortane/b:r", QNFWA1131W},
        {"https://host.example:0/x = /Vortane/b:r", QNFWA1131W},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entry);
        kvtest::MessageCapture& capture = kvtest::MessageCapture::get();
        PortalSvc svc;
        EXPECT_EQ(svc.loadPortalObjs(config(std::string("/a = /Vortane/a:r\n") + c.entry + "\n/c = /Vortane/c:r\n").c_str()),
                  c.status);
        EXPECT_EQ(svc.count(), 1u);
        EXPECT_NE(svc.find(PortalHashEntry("/a")), nullptr);
        EXPECT_EQ(svc.find(PortalHashEntry("/c")), nullptr);
        // Only a URL that does not split names the entry in the log.
        const std::string logged = capture.textOf(QNFWA1132W);
        EXPECT_EQ(!logged.empty(), c.status == QNFWA1131W) << logged;
    }
}

// An unreadable file and a file without the stanza give different statuses, and neither leaves an
// entry behind.
TEST_F(PortalMapLoad, MissingFileOrStanza) {
    PortalSvc svc;
    EXPECT_EQ(svc.loadPortalObjs((root_ + "/absent.conf").c_str()), QNFWA1092E);
    EXPECT_EQ(svc.loadPortalObjs(writeFile("plain.conf", "[server]\nserver-name = web1\n").c_str()),
              QNFWA1093W);
    EXPECT_EQ(svc.count(), 0u);
}

TEST_F(PortalMapLoad, InitLogsFailuresButNotAMissingStanza) {
    kvtest::MessageCapture& capture = kvtest::MessageCapture::get();
    EXPECT_EQ(portalSvc_init(writeFile("plain.conf", "[server]\n").c_str()), QNFWA1093W);
    EXPECT_NE(portalSvc_get(), nullptr);
    // Checked before the failing load below, which does log this message.
    EXPECT_TRUE(capture.textOf(QNFWA1091W).empty());

    EXPECT_EQ(portalSvc_init(config("/a = /Vortane/a:r\n/b = /Vortane/b\n").c_str()), QNFWA1096E);
    ASSERT_NE(portalSvc_get(), nullptr);
    // "/b" has no actions and ends the load, yet the service stays installed with "/a" in it.
    EXPECT_EQ(portalSvc_get()->count(), 1u);
    EXPECT_NE(capture.textOf(QNFWA1091W).find("38cf0448"), std::string::npos)
        << capture.textOf(QNFWA1091W);
}

// Policy: alice may read /Vortane/portal/a and /b but not /c; bob only
// traverses. /Vortane/portalx is next to the portal, not below it.
class PortalHeader : public PolicyStoreTest {
  protected:
    void SetUp() override {
        PolicyStoreTest::SetUp();
        addUser("alice");
        addUser("bob");
        ASSERT_EQ(ctl({"acl", "create", "portal-open"}), 0);
        ASSERT_EQ(ctl({"acl", "set", "portal-open", "user", "alice", "Tr"}), 0);
        // Bob has no entry of his own and falls under any-other, which gives him T without r.
        ASSERT_EQ(ctl({"acl", "set", "portal-open", "any-other", "T"}), 0);
        ASSERT_EQ(ctl({"acl", "create", "portal-closed"}), 0);
        ASSERT_EQ(ctl({"acl", "set", "portal-closed", "user", "alice", "T"}), 0);
        ASSERT_EQ(ctl({"acl", "set", "portal-closed", "any-other", "T"}), 0);
        ASSERT_EQ(ctl({"acl", "attach", "/Vortane/portal", "portal-open"}), 0);
        // Alice could read below this object too, so only its place outside "/Vortane/portal"
        // keeps it off the list. Matching by bare text prefix would let it in.
        ASSERT_EQ(ctl({"acl", "attach", "/Vortane/portalx", "portal-open"}), 0);
        // The ACL attached here takes the place of the one inherited from "/Vortane/portal", which
        // would let alice read it.
        ASSERT_EQ(ctl({"acl", "attach", "/Vortane/portal/c", "portal-closed"}), 0);
        ASSERT_EQ(ctl({"object", "create", "/Vortane/portal/a", "0"}), 0);
        ASSERT_EQ(ctl({"object", "create", "/Vortane/portal/b", "0"}), 0);
        ASSERT_EQ(ctl({"object", "create", "/Vortane/portalx/z", "0"}), 0);
        start();
        const std::string conf = writeFile("portal.conf",
                                           "[portal-map]\n"
                                           "/portal/ = /Vortane/portal:r\n"
                                           "https://Portal.Example/home = /Vortane/portal:r\n"
                                           "/write = /Vortane/portal:rm\n");
        ASSERT_EQ(portalSvc_init(conf.c_str()), 0u);
    }

    // The "KV_PORTAL" header the request would carry, or "(none)".
    static std::string header(Junction* junction, azn_creds_h_t creds, const char* path) {
        // A new set for each call, so a value can't be left over from an earlier one.
        HTTPHeaderSet headers;
        EXPECT_EQ(portalSvc_addHeaders(junction, creds, path, &headers), 0u);
        const char* value = headers.get("KV_PORTAL");
        return value != nullptr ? value : "(none)";
    }
};

TEST_F(PortalHeader, ListsOnlyTheObjectsTheUserMayUse) {
    IdentityJunction jct("/jct", JCT_TYPE_TCP);
    const azn_creds_h_t alice = userCreds("alice");
    const azn_creds_h_t bob = userCreds("bob");
    EXPECT_EQ(header(&jct, alice, "/portal"), "/Vortane/portal/a, /Vortane/portal/b");
    EXPECT_EQ(header(&jct, alice, "/portal/"), "/Vortane/portal/a, /Vortane/portal/b");
    EXPECT_EQ(header(&jct, bob, "/portal"), "(none)");
    EXPECT_EQ(header(&jct, alice, "/portal/a"), "(none)") << "only the mapped path";
    // Alice holds r on the objects but no ACL here grants m, so "rm" matches none of them.
    EXPECT_EQ(header(&jct, alice, "/write"), "(none)") << "every action is required";
    EXPECT_EQ(header(&jct, unauthCreds(), "/portal"), "(none)");
}

TEST_F(PortalHeader, AbsoluteEntriesMatchOnlyTheirVirtualHost) {
    const azn_creds_h_t alice = userCreds("alice");
    struct Case {
        const char* host;
        uint32_t protocol;  // 2 http, 1 https
        bool matches;
    };
    // The map entry names no port and so means 443. "portal.example" over https gets the same
    // default and matches, while "portal.example:443" over http agrees on the port and fails on
    // the scheme.
    const std::vector<Case> cases = {
        {"portal.example", 1, true},        {"PORTAL.EXAMPLE:443", 1, true},
        {"portal.example:8443", 1, false},  {"portal.example:443", 2, false},
        {"other.example", 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.host) + (c.protocol == 2 ? " http" : " https"));
        // The junction type is SSL even in the http case: the protocol argument decides the
        // scheme.
        IdentityJunction vhost("portal-label", JCT_TYPE_SSL, c.protocol);
        vhost.makeVirtualHost(c.host);
        EXPECT_EQ(header(&vhost, alice, "/home"),
                  c.matches ? "/Vortane/portal/a, /Vortane/portal/b" : "(none)");
        EXPECT_EQ(header(&vhost, alice, "/portal"), "(none)") << "relative entries need a junction point";
    }
}

// Request threads read the map and ask the runtime at the same time; each
// gets the answer for its own user.
TEST_F(PortalHeader, ManyThreadsAtOnce) {
    IdentityJunction jct("/jct", JCT_TYPE_TCP);
    const azn_creds_h_t users[] = {userCreds("alice"), userCreds("bob")};
    const std::string expected[] = {"/Vortane/portal/a, /Vortane/portal/b", "(none)"};
    // Threads only count mismatches here, and the counter is atomic because all twelve may raise
    // it.
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 12; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i) {
                // Neighbouring threads start with different users and each thread alternates:
                // thread 0 begins with alice, thread 1 with bob. As the path spelling follows i %
                // 3, both users ask with both spellings.
                const int who = (t + i) % 2;
                if (header(&jct, users[who], i % 3 == 0 ? "/portal/" : "/portal") != expected[who]) ++wrong;
            }
        });
    }
    // The threads use the junction, credentials and counter by reference, so they must end before
    // the count is read and those locals go away.
    for (auto& th : threads) th.join();
    EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
