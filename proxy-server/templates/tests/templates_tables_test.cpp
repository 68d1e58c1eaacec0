// The macro list, the status and reason tables, the error-file cache, the
// response operations and the file-name check of management pages.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

#include "kvtest/msg_capture.h"
#include "server/config/kx_config.h"
#include "templates/MacroList.h"
#include "templates/custom_redirect.h"
#include "templates/error_pages.h"
#include "templates/page_templates.h"
#include "zfc/ZUTF8String.h"

namespace {

// The loop goes from id to name and back for 1 to 28, so two ids that shared one name would fail
// here. Names are matched by case: "URL" gives 7, while "url" gives 0, the answer for a name that
// is not in the list.
TEST(MacroList, NamesAndIds) {
    // A non-zero start value, so that the check for 0 proves init wrote the status.
    unsigned long status = 1;
    MacroList::init(&status);
    EXPECT_EQ(status, 0u);
    EXPECT_EQ(MacroList::nameToId("URL"), 7);
    EXPECT_EQ(MacroList::nameToId("url"), 0);
    EXPECT_EQ(MacroList::nameToId("ZEL_OP"), 28);
    EXPECT_EQ(MacroList::nameToId(""), 0);
    for (int id = 1; id < 29; ++id) EXPECT_EQ(MacroList::nameToId(MacroList::IdToName(id)), id);
    // The ids next to either end of the range 1 to 28 have no name and give null.
    EXPECT_EQ(MacroList::IdToName(0), nullptr);
    EXPECT_EQ(MacroList::IdToName(29), nullptr);
}

TEST(MacroList, ValuesPerList) {
    MacroList list;
    // The old text shows that get empties its output for an id out of range; without it, a get
    // that left the output alone would pass too.
    ZUTF8String_7_0_0 out("stale");
    list.set(0, "x");
    list.set(29, "x");
    list.get(29, out);
    EXPECT_STREQ(out.getChars(), "");
    EXPECT_FALSE(list.contains(0));
    list.set(MACRO_LOCATION, "/a");
    list.set(MACRO_LOCATION, "/b");
    list.get(MACRO_LOCATION, out);
    EXPECT_STREQ(out.getChars(), "/b");
    list.getByName("LOCATION", out);
    EXPECT_STREQ(out.getChars(), "/b");
    list.getByName("NOPE", out);
    EXPECT_STREQ(out.getChars(), "");
    // Null takes the value away, while an empty string is a value of its own: contains is false
    // after the first and true after the second.
    list.set(MACRO_LOCATION, nullptr);
    EXPECT_FALSE(list.contains(MACRO_LOCATION));
    list.set(MACRO_LOCATION, "");
    EXPECT_TRUE(list.contains(MACRO_LOCATION));
    list.get(MACRO_LOCATION, out);
    EXPECT_STREQ(out.getChars(), "");
    // A copy is independent of its source.
    MacroList copy = list;
    // The source holds "" at this point. If the copy shared its storage, the source would now read
    // "/c".
    copy.set(MACRO_LOCATION, "/c");
    EXPECT_STREQ(list.value(MACRO_LOCATION), "");
}

// Several statuses share one HTTP code: 0x38cf0434 and 0x38cf08cc both give 403. A status the
// mapping does not know, such as 0x12345678, becomes 500.
TEST(StatusTables, StatusToHttp) {
    struct Case {
        unsigned long status;
        int http;
    };
    for (const Case& c : {Case{0x38cf041a, 200}, Case{0x38cf0420, 301}, Case{0x38cf0428, 404},
                          Case{0x38cf0433, 504}, Case{0x38cf0434, 403}, Case{0x38cf07aa, 500},
                          Case{0x38cf0442, 503}, Case{0x38cf0467, 413}, Case{0x38cf08cc, 403},
                          Case{0x38b9a41f, 200}, Case{0x38b9a4b0, 503}, Case{0x12345678, 500},
                          // Malformed requests and unserved URLs are the client's.
                          Case{0x38cf043e, 400}, Case{0x38cf045d, 400}, Case{0x38cf04b1, 404}}) {
        EXPECT_EQ(map_status_to_code(c.status), c.http) << std::hex << c.status;
    }
    // The way back has one status for each code, so a round trip may change the status: 0x38cf0434
    // maps to 403, and 403 maps to 0x38cf0427. A code without a status of its own, such as 418,
    // gives 0x38cf042f.
    EXPECT_EQ(map_code_to_status(403), 0x38cf0427u);
    EXPECT_EQ(map_code_to_status(400), 0x38cf0424u);
    EXPECT_EQ(map_code_to_status(404), 0x38cf0428u);
    EXPECT_EQ(map_code_to_status(418), 0x38cf042fu);
}

TEST(StatusTables, ReasonPhrases) {
    const std::vector<std::pair<int, const char*>> phrases = {
        {100, "Continue"}, {200, "OK"}, {201, "Created"}, {202, "Accepted"},
        {203, "Non-Authoritative Information"}, {204, "No Content"}, {205, "Reset Content"},
        {206, "Partial Content"}, {300, "Multiple Choices"}, {301, "Moved Permanently"},
        {302, "Moved Temporarily"}, {303, "See Other"}, {304, "Not Modified"}, {305, "Use Proxy"},
        {400, "Bad Request"}, {401, "Unauthorized"}, {402, "Payment Required"}, {403, "Forbidden"},
        {404, "Not Found"}, {405, "Method Not Allowed"}, {406, "Not Acceptable"},
        {407, "Proxy Authentication Required"}, {408, "Request Timeout"}, {409, "Conflict"},
        {410, "Gone"}, {411, "Length Required"}, {412, "Precondition Failed"},
        {413, "Request Entity Too Large"}, {414, "Request-URI Too Long"},
        {415, "Unsupported Media Type"}, {500, "Internal Server Error"}, {501, "Not Implemented"},
        {503, "Service Unavailable"}};
    // The phrase for 503 depends on a configuration switch, so a value left over from another test
    // would break that row of the table.
    kx_config_reset();
    for (const auto& [http, phrase] : phrases) {
        ASSERT_NE(map_status_to_message(http), nullptr) << http;
        EXPECT_STREQ(map_status_to_message(http), phrase) << http;
    }
    // Null is a normal answer that a caller has to expect: 504 has no phrase here, although
    // map_status_to_code returns it for 0x38cf0433.
    for (int none : {502, 504, 418, 0}) EXPECT_EQ(map_status_to_message(none), nullptr) << none;
    // The switch takes the 503 phrase away even though the code is in the table above. The reset
    // that follows keeps it from reaching later tests.
    kxcfg.server_internalerror_for_serviceunavailable = 1;
    EXPECT_EQ(map_status_to_message(503), nullptr);
    kx_config_reset();
}

TEST(StatusTables, ErrorFileNamesAreSharedAcrossThreads) {
    EXPECT_STREQ(get_error_file(0x38cf0428), "38cf0428.html");
    // Fifteen threads asking at once for a handful of codes get one name
    // per code, each stable.
    std::vector<std::thread> threads;
    // Sized before a thread starts, and each thread appends to its own inner vector only, so the
    // threads need no lock for their results.
    std::vector<std::vector<const char*>> seen(15);
    for (int t = 0; t < 15; ++t) {
        threads.emplace_back([t, &seen] {
            for (int round = 0; round < 200; ++round) {
                // The codes run round from 0x38cf0400 to 0x38cf0406, so the first seven names a
                // thread stores belong to codes 0 to 6 in that order. The comparison after the
                // join relies on this.
                seen[t].push_back(get_error_file(0x38cf0400 + static_cast<unsigned long>(round % 7)));
            }
        });
    }
    for (auto& th : threads) th.join();
    for (int code = 0; code < 7; ++code) {
        const char* name = get_error_file(0x38cf0400 + static_cast<unsigned long>(code));
        char expected[32];
        std::snprintf(expected, sizeof expected, "38cf04%02x.html", code);
        EXPECT_STREQ(name, expected);
        // This compares pointers, not text: a thread that got its own copy of the right name would
        // fail. The index works because round number and code agree for the first seven rounds.
        for (const auto& s : seen) EXPECT_EQ(s[code], name);
    }
}

TEST(ResponseOperations, NamesAndFiles) {
    kvtest::MessageCapture& capture = kvtest::MessageCapture::get();
    kx_config_reset();
    kxcfg.acnt_mgt_login = strdup("login.html");
    EXPECT_STREQ(map_operation_to_template_file(RSP_OP_LOGIN), "login.html");
    EXPECT_EQ(map_operation_to_template_file(RSP_OP_LOGOUT), nullptr);  // key not set
    EXPECT_EQ(map_operation_to_template_file(RSP_OP_ERROR), nullptr);   // no key
    EXPECT_STREQ(custom_redirect_operation_map(RSP_OP_LOGOUT), "logout");
    EXPECT_STREQ(custom_redirect_operation_map(RSP_OP_ERROR), "error");
    EXPECT_STREQ(custom_redirect_operation_map(RSP_OP_ACCT_INACTIVATED), "acct_inactivated");
    // A key that is not set and an operation that has no key both give null without a message. The
    // message checked at the end must therefore come from the two calls below.
    EXPECT_TRUE(capture.records().empty());
    EXPECT_EQ(map_operation_to_template_file(23), nullptr);
    EXPECT_EQ(custom_redirect_operation_map(RSP_OP_HTML_REDIRECT), nullptr);
    EXPECT_FALSE(capture.textOf(0x38ad50c8).empty());  // QNFYT0200E
    kx_config_reset();
}

TEST(ValidateFilename, NormalAndRestrictive) {
    struct Case {
        const char* name;
        bool normal;
        bool restrictive;
    };
    // Both modes refuse a leading dot, slashes, backslashes, control characters and bytes beyond
    // ASCII. The restrictive mode also refuses a space at either end, "%" and "?", but not a space
    // inside the name. The check does not decode: "%2e%2e%2f" passes the normal mode as plain
    // characters. An empty name passes both.
    const Case cases[] = {
        {"", true, true},
        {"page.html", true, true},
        {".hidden", false, false},
        {" lead.html", true, false},
        {"trail.html ", true, false},
        {"a b;c@d^e_f`g-1.html", true, true},
        {"%2e%2e%2fetc%2fpasswd", true, false},
        {"a/b.html", false, false},
        {"a\\b.html", false, false},
        {"tab\there", false, false},
        {"caf\xc3\xa9.html", false, false},
        {"q?.html", true, false},
    };
    kx_config_reset();
    // The switch changes between two calls for the same name, so validate_filename has to read the
    // setting at each call; a value kept from the first call would fail " lead.html".
    for (const Case& c : cases) {
        kxcfg.acnt_mgt_use_restrictive_logout_filenames = 0;
        EXPECT_EQ(validate_filename(c.name), c.normal) << "normal: " << c.name;
        kxcfg.acnt_mgt_use_restrictive_logout_filenames = 1;
        EXPECT_EQ(validate_filename(c.name), c.restrictive) << "restrictive: " << c.name;
    }
    kx_config_reset();
}

}  // namespace
