// The junction URL map over a real junction table: look-ups (delimiters,
// case, the current junction's preference, the root and transparent-path
// junctions, other schemes), the server-relative and absolute forms,
// rebuilds after changes of the table, and a table that cannot be listed
// or whose junction cannot be held.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "html_test_support.h"
#include "http/http_request.h"
#include "http/server/tarv_client_ident.h"
#include "junctions/jct_interface.h"
#include "wwa_msgs.h"

namespace {

using html_test::AliasJunction;
using html_test::MapFixture;

// Marks the junction /tp below, whose URLs map to an empty prefix: the back-end path is kept as
// the path on this server.
constexpr uint32_t kTransparentPath = 0x2000000u;

// Bundles the outcome of a look-up so that one EXPECT_EQ compares all three parts.
struct Mapped {
    bool found;
    std::string prefix;
    unsigned long length;
    bool operator==(const Mapped&) const = default;
};

// gtest finds this operator through the type's namespace and uses it to print readable values when
// a comparison fails.
std::ostream& operator<<(std::ostream& out, const Mapped& m) {
    return out << (m.found ? "" : "no match ") << "\"" << m.prefix << "\" " << m.length;
}

Mapped lookup(Junction* current, const std::string& url) {
    // Starts at 99, so the 0 expected for a miss proves that a failed look-up writes the length.
    unsigned long length = 99;
    char* prefix = nullptr;
    // Braced initialisers are evaluated from left to right, so mapURL has filled prefix and length
    // before the next two read them. Parenthesised arguments would not guarantee this order.
    Mapped m{URLMap::mapURL(current, url.data(), url.size(), &length, &prefix), prefix != nullptr ? prefix : "",
             length};
    // The prefix is the caller's to release with free; after a miss it may be null, which free
    // accepts.
    std::free(prefix);
    return m;
}

TEST(UrlMap, LookUps) {
    http_test::MessageCapture::get();
    MapFixture fx({"http://rootback"});
    AliasJunction* jct = fx.add("/jct", {"http://backend", "http://backend:80"});
    // /two and /three share one server, so a look-up there depends on the current junction: each
    // prefers itself, and any other junction, or none, gets the later entry, /three.
    AliasJunction* two = fx.add("/two", {"http://shared"});
    AliasJunction* three = fx.add("/three", {"http://shared"});
    fx.add("/tp", {"http://tpback"}, JCT_TYPE_TCP, kTransparentPath);
    // The space in the name must come back escaped, as /my%20app, because the prefix becomes part
    // of a URL.
    fx.add("/my app", {"https://spaced:8443"}, JCT_TYPE_SSL);
    fx.startMap();
    struct Case {
        Junction* current;
        const char* url;
        Mapped expected;
    } cases[] = {
        {jct, "http://backend", {true, "/jct", 14}},
        {jct, "http://backend:80/a", {true, "/jct", 17}},
        {jct, "http://backend:80?x", {true, "/jct", 17}},
        {jct, "http://backend:8080/a", {false, "", 0}},
        {jct, "HTTP://BackEnd/", {true, "/jct", 14}},
        {jct, "http://backend\"", {true, "/jct", 14}},
        {jct, "http://backendx/", {false, "", 0}},
        {jct, "http://backend\t", {false, "", 0}},  // a tab is no delimiter
        {two, "http://shared/x", {true, "/two", 13}},
        {three, "http://shared/x", {true, "/three", 13}},
        {jct, "http://shared/x", {true, "/three", 13}},  // the last in list order
        {nullptr, "http://shared/x", {true, "/three", 13}},
        {jct, "http://rootback/a/b", {true, "", 15}},
        {jct, "http://tpback/x", {true, "", 13}},
        {jct, "https://spaced:8443/x", {true, "/my%20app", 19}},
        {jct, "http://", {false, "", 0}},
        {jct, "ftp://backend/", {false, "", 0}},
        {jct, "https://backend/", {false, "", 0}},
        {jct, "//backend/", {false, "", 0}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(lookup(c.current, c.url), c.expected) << c.url;
    }
    // The in-place form.
    ZUTF8String_7_0_0 url("http://backend:80/a/b?c");
    // Replaces the 17 matched characters by "/jct" and keeps the path and the query; a miss leaves
    // the string untouched.
    EXPECT_TRUE(URLMap::mapURL(jct, &url));
    EXPECT_EQ(url.str(), "/jct/a/b?c");
    ZUTF8String_7_0_0 other("http://elsewhere/a");
    EXPECT_FALSE(URLMap::mapURL(jct, &other));
    EXPECT_EQ(other.str(), "http://elsewhere/a");
    // The junction layer's remap call builds the scheme itself.
    char* prefix = nullptr;
    int covered = -1;
    const char rest[] = "backend:80/a\"rest";
    // The length of 12 ends the text after "backend:80/a", so the quote and what follows are
    // outside the call.
    EXPECT_TRUE(jct_remap_url(jct, rest, 12, 98, &prefix, &covered));
    EXPECT_STREQ(prefix, "/jct");
    // Counted without the scheme, which the caller did not pass: "backend:80" is 10 characters.
    EXPECT_EQ(covered, 10);
    std::free(prefix);
    // Only the successful calls are followed by a free, since only they hand out a prefix here.
    EXPECT_FALSE(jct_remap_url(jct, rest, 12, 99, &prefix, &covered));
    EXPECT_TRUE(jct_remap_url(jct, "backend", 7, -1, &prefix, &covered));  // a tcp junction: http
    std::free(prefix);
}

TEST(UrlMap, ServerRelativeAndAbsoluteForms) {
    http_test::MessageCapture::get();
    MapFixture fx;
    AliasJunction* jct = fx.add("/app", {"http://backend"});
    fx.startMap();
    // Builds a request for the given path; a null host leaves the Host header out.
    auto request = [](const char* path, const char* host) {
        auto r = std::make_unique<HTTPRequest>();
        r->url.buildUrl(path);
        if (host != nullptr) r->headers.put("host", host);
        return r;
    };
    // A relative URL is resolved against the directory of the base: "page.html" under
    // "/app/dir/index.html" gives "/app/dir/page.html", and an empty one gives the base itself.
    // "/a" gains the junction's name, except at the root. Where the result is false the URL must
    // stay as it was.
    struct Relative {
        Junction* junction;
        const char* base;
        const char* url;
        bool result;
        const char* expected;
    } relatives[] = {
        {jct, "/app/dir/index.html", "page.html", true, "/app/dir/page.html"},
        {jct, "/app/dir/index.html", "", true, "/app/dir/index.html"},
        {nullptr, "noslash", "x", true, "/x"},
        {jct, "/app/x", "/a", true, "/app/a"},
        {fx.root(), "/x", "/a", true, "/a"},
        {jct, "/app/x", "http://backend/b", true, "/app/b"},
        {jct, "/app/x", "http://elsewhere/b", false, "http://elsewhere/b"},
        {jct, "/app/x", "mailto:me@example", false, "mailto:me@example"},
    };
    for (const Relative& c : relatives) {
        SCOPED_TRACE(c.url);
        auto r = request(c.base, nullptr);
        ZUTF8String_7_0_0 url(c.url);
        EXPECT_EQ(URLMap::makeServerRelative(c.junction, r->url, &url), c.result);
        EXPECT_EQ(url.str(), c.expected);
    }
    char fqHost[] = "proxy.example";
    char* savedHost = kxcfg.fq_host_name;
    // The configuration now points into a local array, so it has to be restored before the test
    // returns. The checks up to that point are EXPECTs, which do not leave the function early.
    kxcfg.fq_host_name = fqHost;
    // A Host header is used as it stands, without adding the port 4443. Without one, the
    // configured name is used, and the port is added unless it is the scheme's default: 443 for
    // SSL, 80 for TCP.
    struct Absolute {
        int kind;
        uint16_t port;
        const char* host;
        const char* expected;
    } absolutes[] = {
        {TARV_CLIENT_SSL, 4443, "front.example", "https://front.example/app/a"},
        {TARV_CLIENT_SSL, 443, nullptr, "https://proxy.example/app/a"},
        {TARV_CLIENT_SSL, 4443, nullptr, "https://proxy.example:4443/app/a"},
        {TARV_CLIENT_TCP, 80, nullptr, "http://proxy.example/app/a"},
        {TARV_CLIENT_TCP, 8080, nullptr, "http://proxy.example:8080/app/a"},
    };
    for (const Absolute& c : absolutes) {
        SCOPED_TRACE(c.expected);
        tarv_client_ident_s_t client{};
        client.kind = c.kind;
        client.port = c.port;
        auto r = request("/app/page", c.host);
        ZUTF8String_7_0_0 url("http://backend/a");
        EXPECT_TRUE(URLMap::makeAbsolute(&client, r.get(), jct, &url));
        EXPECT_EQ(url.str(), c.expected);
    }
    tarv_client_ident_s_t client{};
    auto r = request("/app/page", nullptr);
    ZUTF8String_7_0_0 unknown("http://elsewhere/a");
    // A server outside the table has no junction path to build on, so the URL must come back
    // unchanged.
    EXPECT_FALSE(URLMap::makeAbsolute(&client, r.get(), jct, &unknown));
    EXPECT_EQ(unknown.str(), "http://elsewhere/a");
    kxcfg.fq_host_name = savedHost;
}

TEST(UrlMap, FollowsChangesOfTheTable) {
    http_test::MessageCapture::get();
    MapFixture fx;
    fx.add("/a", {"http://one", "http://one:81"});
    fx.startMap();
    // The map holds one entry per server, not per junction: /a has two servers.
    EXPECT_EQ(fx.map()->entries().size(), 2u);
    EXPECT_FALSE(lookup(nullptr, "http://two/").found);
    fx.add("/b", {"http://two"});
    // No restart of the map comes between the add and this look-up, so the map must have followed
    // the change by itself.
    EXPECT_EQ(lookup(nullptr, "http://two/"), (Mapped{true, "/b", 10}));
    // Entries of one junction stay together, junctions in table order.
    std::vector<std::string> order;
    for (const URLMapEntry& e : fx.map()->entries()) order.push_back(e.junctionName + " " + e.serverURL);
    EXPECT_EQ(order, (std::vector<std::string>{"/a http://one", "/a http://one:81", "/b http://two"}));
    fx.remove("/a");
    EXPECT_FALSE(lookup(nullptr, "http://one/").found);
    // Removing /a drops both of its entries at once and leaves the one of /b.
    EXPECT_EQ(fx.map()->entries().size(), 1u);
}

// The readers look up /a, which stays in the table throughout, while the main thread adds and
// removes /b. A miss on /a would mean that a reader saw a map in the middle of a rebuild.
TEST(UrlMap, LookUpsRunWhileTheTableChanges) {
    http_test::MessageCapture::get();
    MapFixture fx;
    fx.add("/a", {"http://one"});
    fx.startMap();
    std::atomic<bool> stop{false};
    std::atomic<int> misses{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 4; ++t) {
        readers.emplace_back([&] {
            while (!stop.load()) {
                const Mapped m = lookup(nullptr, "http://one/x");
                if (!m.found || m.prefix != "/a") misses.fetch_add(1);
                // The result is ignored because /b comes and goes; the call only adds look-ups of
                // the entry that is changing.
                lookup(nullptr, "http://two/x");
            }
        });
    }
    for (int i = 0; i < 20; ++i) {
        fx.add("/b", {"http://two"});
        fx.remove("/b");
    }
    // Must come before the joins, since the readers loop until they see it. The miss count is
    // final only once they have ended.
    stop.store(true);
    for (std::thread& t : readers) t.join();
    EXPECT_EQ(misses.load(), 0);
}

// A table whose listing or one of whose holds fails.
class FailingTable : public JunctionTable {
  public:
    using JunctionTable::JunctionTable;
    // A non-zero listStatus fails the listing and leaves the caller's list untouched.
    unsigned long listJunctions(std::vector<std::string>* list) override {
        if (listStatus != 0) return listStatus;
        return JunctionTable::listJunctions(list);
    }
    // Fails the hold of just the junction named in refused, with a null result; other names go to
    // the real table.
    unsigned long getJunctionShared(const char* name, Junction** junction) override {
        if (refused == name) {
            *junction = nullptr;
            return QNFWA1201E;
        }
        return JunctionTable::getJunctionShared(name, junction);
    }
    unsigned long listStatus = 0;
    std::string refused;
};

TEST(UrlMap, TablesThatFail) {
    auto& capture = http_test::MessageCapture::get();
    // A writable array, because mkdtemp replaces the X characters in place.
    char tmpl[] = "/tmp/kv_htmlmapf.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    auto* table = new FailingTable(tmpl, false);
    {
        // The inner block ends the fixture's life before the directory under its table is removed.
        MapFixture fx({}, table);
        fx.add("/a", {"http://one"});
        Junction* b = fx.add("/b", {"http://two"});
        // Set after both junctions are added, so that only the map's own holds meet the refusal.
        table->refused = "/a";
        // Drops earlier messages, so the exact list below holds only what starting the map
        // reports.
        capture.clear();
        fx.startMap();
        EXPECT_EQ(capture.codes(), std::vector<unsigned long>{QNFWA1219E});
        EXPECT_FALSE(lookup(nullptr, "http://one/").found);
        // One junction that cannot be held costs only its own entries: /a is missing, while /b
        // still maps.
        EXPECT_TRUE(lookup(nullptr, "http://two/").found);

        capture.clear();
        table->listStatus = QNFWA1201E;
        // The table itself has not changed, so the notification that triggers a rebuild is given
        // by hand.
        fx.map()->junctionTableChanged(table);
        EXPECT_EQ(capture.codes(), std::vector<unsigned long>{QNFWA1219E});
        EXPECT_NE(capture.textOf(QNFWA1219E).find("38cf04b1"), std::string::npos) << capture.textOf(QNFWA1219E);
        // A failed listing empties the map instead of keeping the old entries, so /b, found a
        // moment ago, is now missed as well.
        EXPECT_TRUE(fx.map()->entries().empty());
        EXPECT_FALSE(lookup(nullptr, "http://two/").found);
        // Responses still flow: only absolute back-end URLs stay as they are.
        html_test::FilterConfig config;
        html_test::Options run;
        run.junction = b;
        // "/y" needs only the current junction's name and still becomes "/b/y"; the absolute URL
        // needs the map, which is empty.
        EXPECT_EQ(html_test::rewrite(run, "<a href=\"http://two/x\"><a href=\"/y\">").body,
                  "<a href=\"http://two/x\"><a href=\"/b/y\">");
    }
    std::filesystem::remove_all(tmpl);
}

}  // namespace
