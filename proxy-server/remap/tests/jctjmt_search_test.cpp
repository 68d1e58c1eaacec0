// The client-side junction search (mapping table, then junction cookie,
// then Referer), the rewrite of a found request into its junction's space,
// and the junction cookie script that pages carry.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "http/http_cookie.h"
#include "http/http_request.h"
#include "jctjmt_support.h"
#include "junctions/client_side_search.h"

namespace {

using jctjmt::MapTest;

class JmtSearch : public MapTest {
  protected:
    void SetUp() override {
        MapTest::SetUp();
        if (HasFatalFailure()) return;
        writeMap("/mapped /m/*\n");
        setup();
        for (const char* point : {"/app", "/other", "/mapped"}) addLocal(point, docs_.c_str());
    }

    void request(const char* url) {
        request_.clear();
        ASSERT_EQ(request_.url.buildUrl(url), 0u) << url;
        request_.method = "GET";
    }
    void cookie(const char* name, const char* value) {
        auto* c = new Cookie();
        c->name = name;
        c->value = value;
        request_.cookies.put(c, alwaysAppend);
    }

    // The point of the junction found ("" when none), its hold given back.
    std::string search() {
        unsigned long st = 1;
        Junction* found = client_side_junction_search(nullptr, &request_, &st);
        EXPECT_EQ(st, 0u);
        if (found == nullptr) return "";
        std::string point = found->point();
        jct_release(found);
        return point;
    }

    HTTPRequest request_;
};

TEST_F(JmtSearch, MappingTableBeatsCookieBeatsReferer) {
    struct Case {
        const char* name;
        const char* url;
        const char* cookieValue;  // of "YT_JCT"; null: no cookie
        const char* referer;      // null: no header
        const char* expected;
        bool cookieKept;
    };
    const std::vector<Case> cases = {
        {"table first", "/m/page", "/app", "http://proxy/other/p", "/mapped", true},
        {"cookie next", "/page", "/app", "http://proxy/other/p", "/app", true},
        {"cookie in its encoded form", "/page", "%2Fapp", nullptr, "/app", true},
        {"cookie without a slash is dropped", "/page", "app", "http://proxy/other/p", "/other", false},
        {"absolute referer with port and query", "/page", nullptr, "https://proxy:8443/other/p?x=1", "/other",
         true},
        {"referer with backslashes", "/page", nullptr, "http:\\\\proxy\\other\\p", "/other", true},
        {"referer cut at a blank", "/page", nullptr, "http://proxy/app/p /other/q", "/app", true},
        {"referer cut at =", "/page", nullptr, "http://proxy/app=/other/q", "/app", true},
        {"referer without a slash", "/page", nullptr, "nothing-here", "", true},
        {"no clue at all", "/page", nullptr, nullptr, "", true},
    };
    for (const Case& c : cases) {
        request(c.url);
        if (c.cookieValue != nullptr) cookie("YT_JCT", c.cookieValue);
        if (c.referer != nullptr) request_.headers.put("referer", c.referer);
        EXPECT_EQ(search(), c.expected) << c.name;
        if (c.cookieValue != nullptr) {
            EXPECT_EQ(request_.cookies.getByName("YT_JCT") != nullptr, c.cookieKept) << c.name;
        }
    }
}

TEST_F(JmtSearch, HostNameJunctionCookieIgnoresThePlainOne) {
    kxcfg.script_filtering_hostname_junction_cookie = 1;
    kxcfg.server_web_host_name = const_cast<char*>("www.example");
    EXPECT_EQ(jct_cookie_name(), "YT_JCT_www.example");

    request("/page");
    cookie("YT_JCT", "/app");
    EXPECT_EQ(search(), "");
    EXPECT_NE(request_.cookies.getByName("YT_JCT"), nullptr) << "another cookie is not ours to drop";

    cookie("YT_JCT_www.example", "/other");
    EXPECT_EQ(search(), "/other");
}

TEST_F(JmtSearch, FoundRequestIsMovedUnderTheJunctionPoint) {
    addLocal("/my app", docs_.c_str());
    struct Case {
        const char* point;
        const char* url;
        const char* decodedPath;
        const char* origPath;
    };
    const std::vector<Case> cases = {
        {"/app", "/page.html?q=1", "/app/page.html", "/app/page.html"},
        {"/my app", "/x%41.html", "/my app/xA.html", "/my%20app/x%41.html"},
    };
    for (const Case& c : cases) {
        request(c.url);
        Junction* junction = nullptr;
        unsigned long st = 1;
        jct_lookup(c.point, &junction, &st);
        ASSERT_EQ(st, 0u) << c.point;
        client_side_filter_rewrite_request(nullptr, &request_, junction, &st);
        jct_release(junction);
        EXPECT_EQ(st, 0u);
        EXPECT_EQ(request_.url.decodedPath(), c.decodedPath);
        EXPECT_EQ(request_.url.origPath(), c.origPath);
    }
}

TEST_F(JmtSearch, ScriptFollowsTheJunctionFlagsAndTheLegacySetting) {
    constexpr uint32_t kUseFocus = 0x00100000u;
    constexpr uint32_t kToSpec = 0x00400000u;
    const std::string plainValue = "YT_JCT=%2Fapp; path=/";
    struct Case {
        uint32_t flags;
        int legacy;
        std::string script;
    };
    const std::vector<Case> cases = {
        {kUseFocus | kToSpec, 1,
         "<HTML>\n<BODY onfocus=\"document.cookie='" + plainValue + "'\">\n</BODY>\n</HTML>\n"},
        {kToSpec, 1,
         "<script type=\"text/javascript\">\n<!-- \ndocument.cookie = \"" + plainValue +
             "\";\n//--> \n</script>\n"},
        {kToSpec, 0,
         "<script type=\"text/javascript\">\n/*<![CDATA[*/ \ndocument.cookie = \"" + plainValue +
             "\";\n/*]]>*/ \n</script>\n"},
        {0, 1,
         "<SCRIPT language=\"JavaScript\">\n<!-- \ndocument.cookie = \"" + plainValue +
             "\";\n//--> \n</SCRIPT>\n"},
        {0x100u, 0,
         "<SCRIPT type=\"text/javascript\">\n/*<![CDATA[*/ \ndocument.cookie = \"" + plainValue +
             "\";\n/*]]>*/ \n</SCRIPT>\n"},
    };
    kxcfg.junction_encode_cookie_slashes = 1;
    LocalJunction junction("/app");
    for (const Case& c : cases) {
        junction.setFlags(c.flags);
        kxcfg.junction_jct_use_legacy_javascript = c.legacy;
        char* script = nullptr;
        ASSERT_EQ(jct_cookie_get_script(&junction, &script), 0u);
        ASSERT_NE(script, nullptr);
        EXPECT_EQ(std::string(script), c.script) << "flags " << c.flags << " legacy " << c.legacy;
        std::free(script);
    }

    // What the script sets is what the search reads back.
    kxcfg.script_filtering_hostname_junction_cookie = 1;
    kxcfg.server_web_host_name = const_cast<char*>("proxy.example");
    junction.setFlags(0);
    char* script = nullptr;
    ASSERT_EQ(jct_cookie_get_script(&junction, &script), 0u);
    EXPECT_NE(std::string(script).find("\"YT_JCT_proxy.example=%2Fapp; path=/\""), std::string::npos) << script;
    std::free(script);
    request("/page");
    cookie("YT_JCT_proxy.example", "%2Fapp");
    EXPECT_EQ(search(), "/app");
}

TEST_F(JmtSearch, RedirectsAndErrorsGetNoScript) {
    for (int status : {301, 302, 304, 401, 403, 404, 405, 500}) {
        EXPECT_FALSE(jct_cookie_insert_cookie(status)) << status;
    }
    for (int status : {200, 201, 206, 303, 307, 400, 502, 503}) {
        EXPECT_TRUE(jct_cookie_insert_cookie(status)) << status;
    }
}

}  // namespace
