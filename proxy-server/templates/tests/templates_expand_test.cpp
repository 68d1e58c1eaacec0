// The escaping of macro values and the expansion of templates.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "http/http_request.h"
#include "azn.h"
#include "templates/MacroList.h"
#include "templates/macro_escape.h"
#include "templates/template_expand.h"

namespace {

// The second argument selects strict mode. Without it just the two angle brackets become entities;
// with it the quotes, ampersand, colon, backslash and line feed are written as decimal entities
// too. A null pointer gives an empty string.
TEST(MacroEscape, EntityEncode) {
    EXPECT_EQ(entity_encode_macro("<b>\"x\" & 'y':\\\n", false), "&lt;b&gt;\"x\" & 'y':\\\n");
    EXPECT_EQ(entity_encode_macro("<b>\"x\" & 'y':\\\n", true),
              "&lt;b&gt;&#34;x&#34; &#38; &#39;y&#39;&#58;&#92;&#10;");
    EXPECT_EQ(entity_encode_macro(nullptr, true), "");
}

TEST(MacroEscape, SkipSchemeHostPort) {
    struct Case {
        const char* text;
        size_t skipped;
    };
    // The first count works out at 20: 7 for the scheme with its slashes, 12 for the host and 1
    // for the colon, so the port digits are not part of it. The scheme matches in either case, and
    // text that does not start with http or https skips nothing.
    for (const Case& c : {Case{"http://host.example:8080/x", 25 - 5}, Case{"HTTPS://a-b.c/x", 13},
                          Case{"/path", 0}, Case{"ftp://x/", 0}, Case{"http://h/x", 8}}) {
        EXPECT_EQ(skip_scheme_host_port(c.text), c.skipped) << c.text;
    }
}

// Normal mode percent-encodes double quotes and angle brackets. Strict mode adds the apostrophe,
// colon and backslash, but leaves the colons of a leading scheme, host and port alone. Strict text
// that starts with neither a slash nor an http scheme is replaced by a single slash.
TEST(MacroEscape, QuoteHtmlInUrl) {
    struct Case {
        const char* text;
        const char* normal;
        const char* strict;
    };
    const Case cases[] = {
        {"/a\"b<c>'d:e\\", "/a%22b%3Cc%3E'd:e\\", "/a%22b%3Cc%3E%27d%3Ae%5C"},
        {"http://h.example:81/x'y", "http://h.example:81/x'y", "http://h.example:81/x%27y"},
        {"javascript:alert(1)", "javascript:alert(1)", "/"},
        {"relative/page", "relative/page", "/"},
        {"//evil.example/", "//evil.example/", "//evil.example/"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(quote_html_in_url(c.text, false), c.normal) << c.text;
        EXPECT_EQ(quote_html_in_url(c.text, true), c.strict) << c.text;
    }
}

TEST(MacroEscape, QuoteUrlMacro) {
    // Strict: the path only, and the apostrophe escaped like the rest.
    EXPECT_EQ(quote_url_macro("/a b'c?d=1", true), "/a%20b%27c%3Fd%3D1");
    // Normal mode leaves the apostrophe, while the space, question mark and equals sign are
    // encoded in both modes.
    EXPECT_EQ(quote_url_macro("/a b'c?d=1", false), "/a%20b'c%3Fd%3D1");
    EXPECT_EQ(quote_url_macro("http://h.example/p", true), "/p");
    // With no leading slash and no scheme there is no path to keep, so strict mode answers with
    // the root.
    EXPECT_EQ(quote_url_macro("other", true), "/");
}

struct ExpandCase {
    const char* name;
    const char* text;
    const char* expected;
};

TEST(TemplateExpand, Cases) {
    MacroList list;
    list.set(MACRO_URL, "/docs/x");
    list.set(MACRO_USERNAME, "alice");
    // An empty value and one that was not set, such as STEPUP below, both expand to nothing.
    list.set(MACRO_ERROR, "");
    HTTPRequest request;
    request.headers.put("user-agent", "Agent <script>'1'");
    template_values_t values;
    values.macros = &list;
    values.request = &request;
    // Percent signs are taken in pairs within one line. In "100% of %URL%" the first pair encloses
    // " of ", which is no macro name, so it is copied; URL is then plain text and the last percent
    // sign has no partner. A line feed ends the search for a partner, which is why the second
    // USERNAME still expands.
    const ExpandCase cases[] = {
        {"plain", "no macros here\n", "no macros here\n"},
        {"known", "<a href=\"%URL%\">%USERNAME%</a>", "<a href=\"/docs/x\">alice</a>"},
        {"not a name", "Total: 100% of %URL%\n", "Total: 100% of %URL%\n"},
        {"double percent", "a %% b", "a %% b"},
        {"open at line end", "%USERNAME\n%USERNAME%", "%USERNAME\nalice"},
        {"open at text end", "x %USERNAME", "x %USERNAME"},
        {"unset macro", "[%STEPUP%]", "[]"},
        {"empty macro", "[%ERROR%]", "[]"},
        {"header", "%HTTPHDR{user-agent}%", "Agent &lt;script&gt;&#39;1&#39;"},
        {"header any case", "%HTTPHDR{User-Agent}%", "Agent &lt;script&gt;&#39;1&#39;"},
        {"missing header", "%HTTPHDR{x-none}%", "Unknown"},
        {"unbraced header", "%HTTPHDR%", ""},
        {"credential without one", "%CREDATTR{AZN_CRED_PRINCIPAL_NAME}%", "Unknown"},
        {"lower case", "%url%", "%url%"},
    };
    for (const ExpandCase& c : cases) {
        std::string out;
        expand_template(c.text, std::strlen(c.text), values, out);
        EXPECT_EQ(out, c.expected) << c.name;
    }
}

TEST(TemplateExpand, CredentialAttribute) {
    azn_creds_h_t creds = 0;
    ASSERT_EQ(azn_creds_create(&creds), 0u);
    ASSERT_EQ(azn_creds_set_attr_value_string(creds, 0, "tagvalue_dept", "R&D <lab>"), 0u);
    MacroList list;
    template_values_t values;
    values.macros = &list;
    // The values hold just the handle, so the credential has to stay alive until the expansion is
    // done.
    values.creds = creds;
    std::string out;
    const char* text = "[%CREDATTR{tagvalue_dept}%][%CREDATTR{absent}%]";
    expand_template(text, std::strlen(text), values, out);
    // A directory value is text, never markup of the page.
    EXPECT_EQ(out, "[R&#38;D &lt;lab&gt;][Unknown]");
    azn_creds_delete(&creds);
}

}  // namespace
