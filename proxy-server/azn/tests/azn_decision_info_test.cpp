// Decision information: the [azn-decision-info] entries at start-up and the
// request data each kind puts into the application context.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "azn/azn_decision_info.h"
#include "azn_test_request.h"
#include "http/server/h_s_t.h"
#include "kvtest/msg_capture.h"
#include "server/config/kx_config.h"
#include "wad_msgs.h"
#include "wcf_msgs.h"

namespace {

using azn_test::values_of;

// The fixture writes a configuration file, loads its entries, and then turns a request into an
// attribute list, the application context, whose values the tests read by entry name. The loaded
// entries live outside the fixture, so both load() and TearDown clean them up. The request, the
// connection state h_ and the list belong to one test.
class DecisionInfo : public ::testing::Test {
protected:
    void SetUp() override {
        saved_ = kxcfg;
        kxcfg.server_request_body_max_read = 4096;
        // A writable array is needed, because mkdtemp replaces the X's in place.
        char pattern[] = "/tmp/adi-test-XXXXXX";
        dir_ = mkdtemp(pattern);
        capture_ = &kvtest::MessageCapture::get();
    }
    void TearDown() override {
        cleanup_azn_decision_info();
        if (context_ != 0) azn_attrlist_delete(&context_);
        hfreeall(&h_);
        kxcfg = saved_;
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }
    // Cleaning up first makes each load stand alone, without entries from the one before.
    unsigned long load(const std::string& stanza) {
        cleanup_azn_decision_info();
        const std::string path = dir_ + "/vortaned.conf";
        // The stream is a temporary that closes at the end of this statement, so the file is
        // complete before it is read.
        std::ofstream(path, std::ios::trunc) << "[server]\nserver-name = web1\n\n[azn-decision-info]\n" << stanza;
        return load_azn_decision_info(path.c_str());
    }
    // Drops the list of an earlier call, so the values seen come from the latest request only.
    unsigned long prepare() {
        if (context_ != 0) azn_attrlist_delete(&context_);
        return prepare_azn_decision_info(&request_, &h_, &context_);
    }

    KxConfig saved_;
    std::string dir_;
    kvtest::MessageCapture* capture_ = nullptr;
    HTTPRequest request_;
    h_s_t h_;
    azn_attrlist_h_t context_ = 0;
};

TEST_F(DecisionInfo, BadEntriesStopTheStart) {
    struct Case {
        const char* stanza;
        const char* reported;  // part of the QNFAD0412E text; null: valid
    };
    // An entry is refused when it has no value, repeats a name, has an unknown kind, or leaves out
    // the name after the colon. Kinds are case-sensitive, hence the refusal of "Cookie:c". For a
    // repeated name the second line is the one reported.
    const Case cases[] = {
        {"m = method\nu = uri\nh = header:x-a\nc = cookie:c\np = post-data:a.b\ns = scheme\n"
         "ip = client_ip\nq = query-arg:q\n",
         nullptr},
        {"m =\n", "m = ."},
        {"m = method\nm = uri\n", "m = uri"},
        {"x = body\n", "x = body"},
        {"h = header:\n", "h = header:"},
        {"q = query-arg:\n", "q = query-arg:"},
        {"c = Cookie:c\n", "c = Cookie:c"},
    };
    for (const Case& c : cases) {
        capture_->clear();
        const unsigned long st = load(c.stanza);
        EXPECT_EQ(st, c.reported == nullptr ? 0u : QNFCF0528W) << c.stanza;
        if (c.reported != nullptr) {
            const std::string text = capture_->textOf(QNFAD0412E);
            EXPECT_NE(text.find("azn-decision-info"), std::string::npos) << text;
            EXPECT_NE(text.find(c.reported), std::string::npos) << c.stanza << ": " << text;
        }
    }
    // A file that is not there is an error too, and is not treated like a file without entries,
    // which gives 0.
    EXPECT_EQ(load_azn_decision_info((dir_ + "/missing.conf").c_str()), 0x38cfc193u);
}

TEST_F(DecisionInfo, EachKindReachesTheApplicationContext) {
    ASSERT_EQ(load("m = method\nu = uri\nh = header:x-colour\nc = cookie:session-pref\np = post-data:item\n"
                   "s = scheme\nip = client_ip\nq = query-arg:q\nabsent = header:x-none\n"),
              0u);
    // The encoded characters show which sources are decoded: form data arrives as "book!", while
    // the URI and the query argument keep their %20. Rules that compare these values have to allow
    // for that.
    azn_test::make_request(request_, "POST", "/app/buy?q=a%20b&z=1",
                           {{"x-colour", "blue"},
                            {"cookie", "session-pref=dark"},
                            {"content-type", "application/x-www-form-urlencoded"}},
                           "item=book%21&n=2");
    // Scheme and client address come from the connection's identity and not from the request: an
    // SSL identity gives https.
    ssl_client_ident_build(&h_.client_ident, 443, "192.0.2.7", 0);
    ASSERT_EQ(prepare(), 0u);
    EXPECT_EQ(values_of(context_, "m"), std::vector<std::string>{"POST"});
    EXPECT_EQ(values_of(context_, "u"), std::vector<std::string>{"/app/buy?q=a%20b&z=1"});
    EXPECT_EQ(values_of(context_, "h"), std::vector<std::string>{"blue"});
    EXPECT_EQ(values_of(context_, "c"), std::vector<std::string>{"dark"});
    EXPECT_EQ(values_of(context_, "p"), std::vector<std::string>{"book!"});
    EXPECT_EQ(values_of(context_, "s"), std::vector<std::string>{"https"});
    EXPECT_EQ(values_of(context_, "ip"), std::vector<std::string>{"192.0.2.7"});
    EXPECT_EQ(values_of(context_, "q"), std::vector<std::string>{"a%20b"}) << "as it stands in the URL";
    // A header the request lacks adds no value, and the call still succeeds.
    EXPECT_TRUE(values_of(context_, "absent").empty());

    // Form data only for POST; plain HTTP.
    azn_test::make_request(request_, "GET", "/app/buy?item=x");
    tcp_client_ident_build(&h_.client_ident, 80, "192.0.2.7", 0);
    // The same entries serve the second request. Its "item" is in the query string, which does not
    // count as post data, so p stays empty.
    ASSERT_EQ(prepare(), 0u);
    EXPECT_TRUE(values_of(context_, "p").empty());
    EXPECT_EQ(values_of(context_, "s"), std::vector<std::string>{"http"});
}

TEST_F(DecisionInfo, JsonBodiesAreReadByDottedName) {
    // Each dot goes one object deeper: order.item finds "pen" inside "order", without its quotes.
    // A member that is missing gives no value and no error.
    ASSERT_EQ(load("deep = post-data:order.item\nmissing = post-data:order.none\n"), 0u);
    azn_test::make_request(request_, "POST", "/app/api", {{"content-type", "application/json; charset=utf-8"}},
                           "{\"order\": {\"item\": \"pen\", \"n\": 3}}");
    ASSERT_EQ(prepare(), 0u);
    EXPECT_EQ(values_of(context_, "deep"), std::vector<std::string>{"pen"});
    EXPECT_TRUE(values_of(context_, "missing").empty());
}

TEST_F(DecisionInfo, NoEntriesNoList) {
    ASSERT_EQ(load(""), 0u);
    azn_test::make_request(request_, "GET", "/x");
    ASSERT_EQ(prepare(), 0u);
    // Without entries no list is created, so users of the context must accept a handle of 0.
    EXPECT_EQ(context_, 0u);
}

// The type has to end at the end of the text or at a semicolon, so "application/jsonx" is no match
// although it begins the same way. A null header is no match.
TEST(DecisionInfoContentType, MediaTypeAloneOrWithParameters) {
    EXPECT_TRUE(isContentType("application/json", "application/json"));
    EXPECT_TRUE(isContentType("application/json;charset=utf-8", "application/json"));
    EXPECT_FALSE(isContentType("application/jsonx", "application/json"));
    EXPECT_FALSE(isContentType(nullptr, "application/json"));
}

}  // namespace
