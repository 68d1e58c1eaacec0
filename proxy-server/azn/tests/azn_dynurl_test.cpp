// The dynamic-URL table: the map file's syntax, matching, reloads that fail,
// and the objects the junction listing shows.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "azn/dynurl.h"
#include "junctions/tarv_dirlist.h"
#include "server/config/kx_config.h"
#include "wad_msgs.h"
#include "wwm_msgs.h"

namespace {

// The fixture points the configuration at a map file of its own; load() rewrites that file and has
// the table read again, and resolve() asks which object a request maps to. The table is shared by
// the process and outlives a test, so each test leaves it empty.
class Dynurl : public ::testing::Test {
protected:
    void SetUp() override {
        saved_ = kxcfg;
        char pattern[] = "/tmp/dynurl-test-XXXXXX";
        dir_ = mkdtemp(pattern);
        path_ = dir_ + "/dynurl.conf";
        // The configuration only borrows the text of path_, so the string must not be changed
        // while the setting is in use.
        kxcfg.server_dynurl_map = path_.data();
        kxcfg.server_request_body_max_read = 4096;
    }
    // A test may have left the setting on another path, so it is set again before the load. The
    // table is emptied while the file and the setting still exist.
    void TearDown() override {
        // An empty table for the tests that follow.
        kxcfg.server_dynurl_map = path_.data();
        load("");
        kxcfg = saved_;
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }
    unsigned long load(const std::string& text) {
        std::ofstream(path_, std::ios::trunc) << text;
        return dynurl_update();
    }
    // The object of a request, or "" when no rule matches.
    static std::string resolve(const char* method, const char* url, const char* body = nullptr) {
        char* object = nullptr;
        unsigned long st = 1;
        // The status must be 0 whether or not a rule matches, as finding no object is not an
        // error. The object is allocated for the caller, who frees it.
        const int found = dynurl_object_resolve(method, url, body, body != nullptr ? std::strlen(body) : 0, &object, &st);
        EXPECT_EQ(st, 0u);
        std::string out = found != 0 && object != nullptr ? object : "";
        std::free(object);
        return out;
    }

    KxConfig saved_;
    std::string dir_;
    std::string path_;
};

TEST_F(Dynurl, RulesMapRequestsToObjects) {
    // The text mixes what the parser has to accept: comments, blank lines, leading tabs, trailing
    // blanks, and both kinds of line ending.
    ASSERT_EQ(load("# objects of the shop\r\n"
                   "   \n"
                   "/Shop/Orders   /app/orders?*ID=*\t \r\n"
                   "\t/Shop/Any /APP/ORDERS*\n"
                   "/Shop/Forms /app/form?action=buy*\n"
                   "/Shop/Two   /app/two?a=[0-9]\n"),
              0u);
    EXPECT_NE(dynurl_enabled(), 0);
    struct Case {
        const char* method;
        const char* url;
        const char* body;
        const char* object;
    };
    // The order of lines matters: the first request fits both /app/orders patterns and gets the
    // object of the earlier line. A POST body is matched as if it were the query string, so
    // "/app/form" with "action=buy&n=1" is compared as "/app/form?action=buy&n=1".
    const Case cases[] = {
        {"GET", "/app/orders?x=1&id=7", nullptr, "/Shop/Orders"},
        {"GET", "/App/Orders?ID=7", nullptr, "/Shop/Orders"},  // case ignored, object keeps its case
        {"GET", "/app/orders/list", nullptr, "/Shop/Any"},     // the earlier line wins where both match
        {"GET", "/app/other", nullptr, ""},
        {"POST", "/app/form", "action=buy&n=1", "/Shop/Forms"},
        {"PUT", "/app/form", "action=buy", ""},  // bodies take part for POST only
        {"GET", "/app/two?a=5", nullptr, "/Shop/Two"},
        {"GET", "/app/two?a=x", nullptr, ""},
    };
    for (const Case& c : cases) EXPECT_EQ(resolve(c.method, c.url, c.body), c.object) << c.method << " " << c.url;
}

TEST_F(Dynurl, OnlyRequestBodyMaxReadOfTheBodyIsMatched) {
    ASSERT_EQ(load("/Long /form?abc\n"), 0u);
    kxcfg.server_request_body_max_read = 3;
    // With a limit of 3, "abcdef" is cut to "abc" and the text compared is "/form?abc". The
    // pattern has no star at its end, so the full body would not match.
    EXPECT_EQ(resolve("POST", "/form", "abcdef"), "/Long");
    kxcfg.server_request_body_max_read = 0;
    EXPECT_EQ(resolve("POST", "/form", "abc"), "");
    // With a limit of 0 the question mark is still added, so "/form?" alone matches.
    ASSERT_EQ(load("/Empty /form?\n"), 0u);
    EXPECT_EQ(resolve("POST", "/form", "abc"), "/Empty");
}

TEST_F(Dynurl, BadFilesLeaveTheRunningTable) {
    ASSERT_EQ(load("/Keep /keep*\n"), 0u);
    struct Case {
        const char* text;
        unsigned long status;
    };
    // A reload takes effect as a whole or not at all. The first two files begin with a good line,
    // yet the earlier table stays in force. An object without a leading slash and a line without a
    // pattern have different statuses.
    const Case cases[] = {
        {"/Good /g*\nnot-an-object /x*\n", QNFAD0311I},
        {"/Good /g*\n/NoPattern   \t\n", QNFWM1510E},
        {"/NoPattern\n", QNFWM1510E},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(load(c.text), c.status) << c.text;
        EXPECT_EQ(resolve("GET", "/keep/1"), "/Keep") << c.text;
    }
    kxcfg.server_dynurl_map = dir_.data();  // a directory is no map file
    EXPECT_EQ(dynurl_update(), QNFWM1490E);
    kxcfg.server_dynurl_map = const_cast<char*>("/nonexistent/dynurl.conf");
    EXPECT_EQ(dynurl_update(), QNFWM1490E);
    EXPECT_EQ(resolve("GET", "/keep/1"), "/Keep");
}

TEST_F(Dynurl, CommentsOnlyOrEmptyFileEmptiesTheTable) {
    ASSERT_EQ(load("/Keep /keep*\n"), 0u);
    // A file without rules is valid, unlike a broken one: it returns 0 and replaces the table with
    // an empty one.
    ASSERT_EQ(load("# nothing\n\n   # more\n"), 0u);
    EXPECT_EQ(dynurl_enabled(), 0);
    EXPECT_EQ(resolve("GET", "/keep/1"), "");
    ASSERT_EQ(load("/Keep /keep*\n"), 0u);
    ASSERT_EQ(load(""), 0u);
    EXPECT_EQ(dynurl_enabled(), 0);
}

TEST_F(Dynurl, ListingShowsTheObjectsBelowThePath) {
    ASSERT_EQ(load("/Shop/Orders /o*\n/Shop/Carts/Open /c*\n/Other /x*\n"), 0u);
    tarv_dirlist_s_t listing{};
    unsigned long st = 1;
    // Only the next level below the path is listed. /Shop/Carts/Open shows up as the directory
    // "Carts", /Shop/Orders as a file, and /Other lies outside.
    dynurl_query_contents("/Shop/", &listing, &st);
    EXPECT_EQ(st, 0u);
    std::map<std::string, int32_t> names;
    // The names are copied into the map, so the comparison does not depend on the order of the
    // listing.
    for (int32_t i = 0; i < listing.count; ++i) names[listing.entries[i].name] = listing.entries[i].kind;
    EXPECT_EQ(names, (std::map<std::string, int32_t>{{"Carts", TARV_DIRLIST_DIRECTORY}, {"Orders", TARV_DIRLIST_FILE}}));
    tarv_dirlist_free(&listing);
}

}  // namespace
