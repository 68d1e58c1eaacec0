// TLS toolkit attributes from configuration: parsing the entries, the
// forbidden list, and applying them in order to a toolkit handle.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config_test_support.h"
#define KVTEST_MSG_CAPTURE_WEBCORE
#include "kvtest/msg_capture.h"
#include "tlk/tlk.h"
#include "webcore/DVWTLKAttr.h"
#include "wwa_msgs.h"
#include "wyt_msgs.h"

namespace {

const kvw_config_interface_s kFileInterface{kvw_load_entry, kvw_release_entry_data, kvw_load_stanza,
                                            kvw_release_stanza_data};

TEST(DvwTlkAttr, EntriesAreParsedCheckedAndApplied) {
    config_test::TempDir dir;
    // Both lists end with -1. The first forbids 201 and 438; the second holds nothing but the
    // terminator.
    const int32_t forbidden[] = {201, 438, -1};
    const int32_t none[] = {-1};
    // The count applies to loads that succeed. Only the number of entries is checked here; that
    // colons survive inside a value is shown by /db:with:colons in the next test.
    const struct Case {
        const char* what;
        std::vector<std::string> entries;
        const int32_t* forbidden;
        bool loads;
        size_t count;
    } cases[] = {
        {"string keeps every colon after the second", {"string:203:a:b:c"}, forbidden, true, 1},
        {"number and enum", {"number:302:7200", "enum:442:1"}, forbidden, true, 2},
        {"trailing blanks after the number", {"enum:442 :1"}, forbidden, false, 0},
        {"value that is not a number", {"number:302:soon"}, forbidden, false, 0},
        {"missing value part", {"enum:442"}, forbidden, false, 0},
        {"unknown kind", {"text:203:x"}, forbidden, false, 0},
        {"forbidden attribute", {"enum:438:1"}, forbidden, false, 0},
        {"empty forbidden list accepts anything", {"enum:438:1", "string:201:/x"}, none, true, 2},
        {"an error after good entries fails the load", {"enum:442:1", "enum:x:1"}, forbidden, false, 0},
        {"no entries", {}, forbidden, true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Repeats the same key once for each entry, so a case with two entries gives two
        // tlk-attr-name lines and the empty case leaves a bare stanza.
        std::string text = "[ssl]\n";
        for (const std::string& e : c.entries) text += "tlk-attr-name = " + e + "\n";
        const std::string path = dir.write("attrs.conf", text);
        const kvw_config_interface_data_t where{&kFileInterface, path.c_str(), "ssl", "tlk-attr-name", nullptr};
        kvtest::MessageCapture& capture = kvtest::MessageCapture::get();
        DVWTLKAttr* attrs = nullptr;
        const unsigned long status = DVWTLKAttr_initialize(&where, c.forbidden, &attrs);
        EXPECT_EQ(status == 0, c.loads);
        if (c.loads) {
            ASSERT_NE(attrs, nullptr);
            EXPECT_EQ(attrs->entries().size(), c.count);
        } else {
            EXPECT_EQ(status, QNFYT0166E);
            EXPECT_EQ(attrs, nullptr);
            // The message must quote the rejected entry, taken to be the last one: {"enum:442:1",
            // "enum:x:1"} expects 'enum:x:1'. A new failing case has to keep its bad entry at the
            // end.
            EXPECT_NE(capture.textOf(QNFWA2093E).find("'" + c.entries.back() + "'"), std::string::npos)
                << capture.textOf(QNFWA2093E);
        }
        // Also runs after a failed load, when attrs is already null, so shutdown must accept that
        // and leave it null.
        DVWTLKAttr_shutdown(&attrs);
        EXPECT_EQ(attrs, nullptr);
    }
}

TEST(DvwTlkAttr, LaterEntriesWinAndTheFirstFailureStops) {
    config_test::TempDir dir;
    // Traced in order: 438 becomes 0 and then 1, 201 gets the path, 9999 is refused, and 437 is
    // never reached.
    const std::string path = dir.write(
        "attrs.conf", "[ssl]\nattr = enum:438:0\nattr = enum:438:1\nattr = string:201:/db:with:colons\n"
                      "attr = number:9999:1\nattr = enum:437:0\n");
    const kvw_config_interface_data_t where{&kFileInterface, path.c_str(), "ssl", "attr", nullptr};
    // Has to be the empty list, because the file sets 438 and 201, which the first test's list
    // would refuse at load time.
    const int32_t none[] = {-1};
    DVWTLKAttr* attrs = nullptr;
    ASSERT_EQ(DVWTLKAttr_initialize(&where, none, &attrs), 0u);
    tlk_env_handle env = nullptr;
    ASSERT_EQ(tlk_environment_open(&env), 0);
    kvtest::MessageCapture& capture = kvtest::MessageCapture::get();
    // Loading accepted 9999; the error comes only when the toolkit is asked to set it. Nothing is
    // rolled back, so the attributes set before it can be read below.
    EXPECT_EQ(DVWTLKAttr_apply(attrs, env), QNFYT1219E);
    EXPECT_NE(capture.textOf(QNFYT1219E).find("tlk_attribute_set_numeric_value"), std::string::npos)
        << capture.textOf(QNFYT1219E);
    int value = -1;
    EXPECT_EQ(tlk_attribute_get_enum(env, TLK_PROTOCOL_TLSV12, &value), 0);
    EXPECT_EQ(value, 1);
    const char* text = nullptr;
    int length = 0;
    ASSERT_EQ(tlk_attribute_get_buffer(env, TLK_KEYRING_FILE, &text, &length), 0);
    EXPECT_EQ(std::string(text, static_cast<size_t>(length)), "/db:with:colons");
    // The entry after the failure was not applied.
    EXPECT_NE(tlk_attribute_get_enum(env, TLK_PROTOCOL_TLSV11, &value), 0);
    tlk_environment_close(&env);
    DVWTLKAttr_shutdown(&attrs);
    // With no attributes there is nothing to apply, which counts as success even without an
    // environment handle.
    EXPECT_EQ(DVWTLKAttr_apply(nullptr, nullptr), 0u);
}

}  // namespace
