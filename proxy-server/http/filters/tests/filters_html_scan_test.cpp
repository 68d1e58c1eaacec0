// The tag scanner and the tag/attribute tables: located values of tags
// (quoting, blanks, value-less and unknown attributes, order, growth of the
// record array), META refresh URLs, the configured URL table with its
// conditional entries and first-definition rule, the schemes and content
// types of the configuration, and the helpers for callers outside the
// filters.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "html_test_support.h"
#include "wwa_msgs.h"

namespace {

using html_test::FilterConfig;
using html_test::Pairs;

struct Located {
    std::string name;
    std::string value;
    int quote;
    bool hasData;

    bool operator==(const Located&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Located& l) {
    return out << "{" << l.name << "=" << l.value << " q" << l.quote << (l.hasData ? "" : " nodata") << "}";
}

std::vector<Located> locate(html_tag_attribute_t table, const std::string& html, int stopAtClosing = 0,
                            int* stopped = nullptr) {
    expbuf_s_t buffer;
    expbuf_new(&buffer, 0);
    expbuf_set(&buffer, html.data(), html.size());
    html_attr_loc_t* locs = nullptr;
    int count = 0;
    html_locate_tag_attrs(table, &buffer, &locs, &count, stopAtClosing, stopped);
    std::vector<Located> out;
    for (int i = 0; i < count; ++i) {
        out.push_back({locs[i].name, std::string(buffer.data + locs[i].offset, static_cast<size_t>(locs[i].length)),
                       locs[i].quote, locs[i].data != nullptr});
    }
    EXPECT_EQ(buffer.cursor, 0u);
    std::free(locs);
    expbuf_free(&buffer);
    return out;
}

TEST(HtmlScan, LocatesConfiguredValuesOfTags) {
    FilterConfig config(Pairs{{"A", "HREF"}, {"A", "TARGET"}, {"IMG", "SRC"}});
    struct Case {
        const char* label;
        const char* html;
        std::vector<Located> expected;
    } cases[] = {
        {"double quotes", "<a href=\"x\">", {{"href", "x", 2, true}}},
        {"single quotes and case", "<A HREF='/a b'>", {{"href", "/a b", 1, true}}},
        {"unquoted up to a blank, = kept", "<a href=/a?b=c target=_top>", {{"href", "/a?b=c", 0, true}, {"target", "_top", 0, true}}},
        {"blanks around =", "<a href \n=\t \"/x\">", {{"href", "/x", 2, true}}},
        {"no value, next attribute found", "<a href target=t>", {{"target", "t", 0, true}}},
        {"unknown attribute with an escaped quote skipped whole",
         "<a title=\"say \\\" href=no\" href=\"/yes\">", {{"href", "/yes", 2, true}}},
        {"two attributes in tag order", "<a target=\"t\" href=\"/h\">", {{"target", "t", 2, true}, {"href", "/h", 2, true}}},
        {"unknown tag", "<b href=\"/x\">", {}},
        {"quoted value cut by the end of the tag", "<a href=\"/x>", {{"href", "/x", 2, true}}},
        {"empty quoted value", "<a href=\"\">", {{"href", "", 2, true}}},
        {"several tags of a buffer", "<img src=a.png>text<a href=b>", {{"src", "a.png", 0, true}, {"href", "b", 0, true}}},
        {"a < inside a tag starts none", "<a title=\"<a href=evil>\" href=/ok>", {}},
        {"no complete tag", "<a href=\"/x\"", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(locate(gFilterAttributes, c.html), c.expected);
    }
}

TEST(HtmlScan, MetaRefreshUrls) {
    FilterConfig config;
    struct Case {
        const char* html;
        const char* url;  // null: no record
    } cases[] = {
        {"<META HTTP-EQUIV=Refresh CONTENT='5; URL=/next'>", "/next"},
        {"<meta http-equiv=\"refresh\" content=\"5;url='/next'\">", "/next"},
        {"<meta http-equiv=\"refresh\" content=\"0,http://backend/x\">", "http://backend/x"},
        {"<meta http-equiv=refresh content=5>", nullptr},
        {"<meta http-equiv=\"refresh\" content=\"5\">", nullptr},
        {"<meta http-equiv=\"refresh-x\" content=\"1; url=/n\">", "/n"},
        {"<meta http-equiv=\"Content-Type\" content=\"text/html; url=/n\">", nullptr},
        {"<meta http-equiv=\"refresh\" content=\"1; uxl=/n\">", "uxl"},  // no "URL=": the URL starts there
        {"<meta http-equiv=\"refresh\">", nullptr},
        {"<meta content=\"1;url=/n\" http-equiv=\"refresh\">", "/n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.html);
        const std::vector<Located> found = locate(gFilterAttributes, c.html);
        if (c.url == nullptr) {
            EXPECT_TRUE(found.empty());
            continue;
        }
        ASSERT_EQ(found.size(), 1u);
        EXPECT_EQ(found[0].value, c.url);
        EXPECT_EQ(found[0].name, "content");
        EXPECT_FALSE(found[0].hasData);
    }
}

TEST(HtmlScan, TwentyFirstValueGrowsTheArray) {
    FilterConfig config;
    std::string tag = "<a";
    for (int i = 0; i < 45; ++i) tag += " href=/" + std::to_string(i);
    tag += ">";
    const std::vector<Located> found = locate(gFilterAttributes, tag);
    ASSERT_EQ(found.size(), 45u);
    EXPECT_EQ(found[20].value, "/20");
    EXPECT_EQ(found[44].value, "/44");
}

TEST(HtmlScan, ConfiguredUrlTable) {
    FilterConfig config(Pairs{{"PARAM", "<NAME=movie>VALUE"},
                         {"A", "HREF"},
                         {"A", "HREF"},          // again: the first definition stays
                         {"IMG", "<ALT=x>SRC"},  // conditional first ...
                         {"IMG", "SRC"},         // ... then plain: unconditional
                         {"X", "<NAME=>VALUE"},
                         {"X", "<=movie>VALUE"},
                         {"X", "<NAME=movie>"}},
                        {{"A", "HREF"}, {"A", "ONCLICK"}});
    auto data = [](const char* tag, const char* attr) {
        return html_tag_attribute_locate_data(&gFilterAttributes, tag, attr);
    };
    ASSERT_NE(data("PARAM", "VALUE"), nullptr);
    EXPECT_EQ(data("PARAM", "VALUE")->kind, URL_ATTR_CONDITIONAL);
    ASSERT_EQ(data("PARAM", "VALUE")->conditionCount, 1);
    EXPECT_STREQ(data("PARAM", "value")->conditions[0].name, "NAME");
    EXPECT_STREQ(data("param", "VALUE")->conditions[0].value, "movie");
    EXPECT_EQ(data("PARAM", "VALUE")->conditions[0].valueLength, 5);
    EXPECT_EQ(data("PARAM", "VALUE")->conditions[0].kind, URL_ATTR_URL);
    ASSERT_NE(data("PARAM", "NAME"), nullptr);
    EXPECT_EQ(data("PARAM", "NAME")->kind, URL_ATTR_CONDITION);
    EXPECT_EQ(data("A", "HREF")->kind, URL_ATTR_URL);  // [filter-events] does not change it
    EXPECT_EQ(data("A", "ONCLICK")->kind, URL_ATTR_SCRIPT);
    EXPECT_EQ(data("IMG", "SRC")->kind, URL_ATTR_URL);
    EXPECT_EQ(data("IMG", "SRC")->conditionCount, 1);
    // Malformed conditional forms name an attribute, whole.
    for (const char* name : {"<NAME=>VALUE", "<=movie>VALUE", "<NAME=movie>"}) {
        ASSERT_NE(data("X", name), nullptr) << name;
        EXPECT_EQ(data("X", name)->kind, URL_ATTR_URL) << name;
    }
    EXPECT_EQ(data("X", "VALUE"), nullptr);
    EXPECT_EQ(data("NOSUCH", "HREF"), nullptr);
}

TEST(HtmlScan, SchemesAndContentTypesOfTheConfiguration) {
    auto& capture = http_test::MessageCapture::get();
    FilterConfig config(html_test::defaultUrls(), {}, {{"scheme", "ftp"}, {"scheme", "news:"}, {"protocol", "gopher"}},
                        {{"type", "text/html"}, {"mime", "text/x-special"}});
    ASSERT_EQ(html_filter_scheme_count(), 3);
    EXPECT_STREQ(html_filter_scheme(0)->text, "ftp:");
    EXPECT_EQ(html_filter_scheme(0)->length, 4);
    EXPECT_STREQ(html_filter_scheme(1)->text, "news:");
    EXPECT_STREQ(html_filter_scheme(2)->text, "gopher:");  // badly keyed, still used
    EXPECT_EQ(html_filter_scheme_match("FTP://host/", 11), 0);
    EXPECT_EQ(html_filter_scheme_match("ftp", 3), -1);
    const std::string schemeText = capture.textOf(QNFWA0306E);
    EXPECT_NE(schemeText.find("Invalid supported-schemes entry"), std::string::npos) << schemeText;
    bool typeMessage = false;
    for (const auto& r : capture.records()) {
        typeMessage |= r.code == QNFWA0306E && r.text.find("Invalid filter-content-types entry") != std::string::npos;
    }
    EXPECT_TRUE(typeMessage);
    struct {
        const char* type;
        int filtered;
    } types[] = {{"text/html", 1}, {"TEXT/HTML; charset=utf-8", 1}, {"text/htm", 0}, {"text/x-special", 1},
                 {"text/plain", 0}, {"", 0}};
    for (const auto& t : types) EXPECT_EQ(html_filter_filter_content_type(t.type), t.filtered) << t.type;
}

TEST(HtmlScan, SmallHelpers) {
    char text[] = "ab<tag x>rest<b>";
    char* p = text;
    EXPECT_EQ(next_HTML_tag(&p, sizeof text - 1), 6u);
    EXPECT_EQ(p, text + 3);
    p = text;
    EXPECT_EQ(next_HTML_tag(&p, 7), 0u);  // the ">" lies beyond the limit
    EXPECT_EQ(p, nullptr);
    char second[] = "<a <b>";
    p = second;
    EXPECT_EQ(next_HTML_tag(&p, 6), 5u);  // a second "<" does not restart the tag
    for (int c : {'\t', '\n', '\r', ' ', '>'}) EXPECT_TRUE(isHTMLws(c, 0)) << c;
    for (int c : {'\f', '\v', 'a', '='}) EXPECT_FALSE(isHTMLws(c, 0)) << c;
    EXPECT_TRUE(isHTMLws('=', 1));
    unsigned long len = 5;
    EXPECT_STREQ(html_skip_ws(" =>\tx", &len), "x");
    EXPECT_EQ(len, 1u);
    len = 3;
    EXPECT_EQ(html_skip_ws(" = ", &len), nullptr);
    EXPECT_TRUE(caseEQtoken("META", "meta http", 9));
    EXPECT_TRUE(caseEQtoken("META", "Meta>", 5));
    EXPECT_FALSE(caseEQtoken("META", "META", 4));
    EXPECT_FALSE(caseEQtoken("META", "METAX ", 6));
}

TEST(HtmlScan, StartOfHtml) {
    struct Case {
        const char* html;
        long offset;  // of the tag *p moves to, -1 when it stays
        unsigned long result;
    } cases[] = {
        {"<html><head></head><body class=x><p>hi", 33, 33},
        {"<html><head><title>t</title></head><div>x", 35, 35},
        {"text <p>x", 5, 5},
        {"no tags at all", -1, 14},
        {"<html><body>", -1, 5},  // from the BODY tag text to the end
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.html);
        std::string text = c.html;
        char* p = text.data();
        const unsigned long result = start_of_HTML(&p, text.size());
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(p - text.data(), c.offset < 0 ? 0 : c.offset);
    }
}

TEST(HtmlScan, HttpIsHeader) {
    struct Case {
        const char* text;
        const char* name;
        int found;
        unsigned long valueOffset;
    } cases[] = {
        {"  Content-Type:  text/html", "content-type", 1, 17},
        {"Location:/x", "location", 1, 9},
        {"Location /x", "location", 0, 0},
        {"Loc", "location", 0, 0},
    };
    for (const Case& c : cases) {
        expbuf_s_t buffer;
        expbuf_new(&buffer, 0);
        expbuf_set(&buffer, c.text, std::strlen(c.text));
        int found = -1;
        unsigned long offset = 99;
        unsigned long reserved = 7;
        EXPECT_EQ(http_is_header(&buffer, c.name, &found, &offset, &reserved), c.found) << c.text;
        EXPECT_EQ(found, c.found) << c.text;
        EXPECT_EQ(offset, c.valueOffset) << c.text;
        EXPECT_EQ(reserved, 0u);
        expbuf_free(&buffer);
    }
}

}  // namespace
