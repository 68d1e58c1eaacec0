// Canonical form and full decoding of request URLs.
#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "http/url_decode.h"
#include "http/url_settings.h"
#include "url_test_support.h"
#include "wwa_msgs.h"

using url_test::MessageCapture;
using url_test::SettingsScope;
using url_test::take;

namespace {

// A null result is compared as this text, so one string column in a table can hold both the
// expected output and the expected failure.
const char* const kFail = "<NULL>";

struct CanonCase {
    const char* in;
    const char* want;
};

TEST(UrlCanon, ResolvesSegmentsAndKeepsEncodings) {
    const std::vector<CanonCase> cases = {
        {"/a//b/./c/../d", "/a/b/d"},
        {"http://host:81/a/%2e%2e/b", "/b"},
        {"HTTPS://host/a/b", "/a/b"},
        {"http://host", "/"},
        {"http:/a/./b", "/a/b"},
        {"/a%2fb", "/a%2fb"},
        {"/a/%2fb", "/a/b"},
        {"a/b", "/a/b"},
        {"", "/"},
        {"/a/.", "/a/."},
        {"/a/..", "/"},
        {"/a/b/../", "/a/"},
        {"/a/..x/b", "/a/..x/b"},
        {"/a/.b/c", "/a/.b/c"},
        {"/a/...", "/a/..."},
        // Full-width aliases in every spelling, %u forms and references.
        {"/a/%ef%bc%8e%ef%bc%8e/b", "/b"},
        {"/a/\xef\xbc\x8e\xef\xbc\x8e/b", "/b"},
        {"/a/%ef\xbc\x8e%EF%BC%8E/b", "/b"},
        {"/a%ef%bc%8fb/..", "/a%ef%bc%8f"},
        {"/a/%uff0e%UFF0E/b", "/b"},
        {"/a/%u002e%u002e/b", "/b"},
        {"/a/&#46;&#x2e;/b", "/b"},
        {"/a&#47;b", "/a&#47;b"},
        // Other %u escapes stay whole and are decoded later.
        {"/a/%u3042/..", "/a/"},
        {"/%%/x", "/%%/x"},
        {"/&#256;/&#0;", "/&#256;/&#0;"},
    };
    for (const CanonCase& c : cases) {
        EXPECT_EQ(take(canon(c.in)), c.want) << c.in;
    }
}

// Two kinds of input are refused. One climbs above the root, in whatever spelling the dots have
// and also without a leading slash. The other holds a NUL escape or an escape that is cut short or
// not hexadecimal. The last entry fails for its lone % at the end, as the reference &#0; alone is
// accepted in the table above.
TEST(UrlCanon, RefusesEscapesFromTheRootAndBrokenEscapes) {
    for (const char* in : {"/..", "/a/../..", "/%2e%2e", "/a/%uff0e%uff0e/%2e./x", "..", "%2e%2e",
                           "/a%00b", "/a%u0000", "/a%u00zz", "/a%4", "/a%zz", "/a%u12", "/a&#0;%"}) {
        EXPECT_EQ(take(canon(in)), kFail) << in;
    }
}

// With the setting off, a full-width dot or slash is an ordinary character and no longer moves
// between segments, while %2e%2e still does. Full decoding then yields the three UTF-8 bytes of
// the full-width character instead of its ASCII counterpart.
TEST(UrlCanon, AliasesCountOnlyWhileUnaliasingIsOn) {
    SettingsScope scope([](UrlCodingSettings& s) { s.unaliasDirectoryTraversal = false; });
    EXPECT_EQ(take(canon("/a/%ef%bc%8e%ef%bc%8e/b")), "/a/%ef%bc%8e%ef%bc%8e/b");
    EXPECT_EQ(take(canon("/a/%uff0e%uff0e/b")), "/a/%uff0e%uff0e/b");
    EXPECT_EQ(take(canon("/a/%2e%2e/b")), "/b");
    EXPECT_EQ(take(uridecode_full("%ef%bc%8e%uFF0F", 2, 0, 0, nullptr)), "\xef\xbc\x8e\xef\xbc\x8f");
}

// Two neighbouring escapes form one 16-bit character here, so %00%2f is a slash and %00%2e a dot.
// That makes /a%00%2f%00%2e%00%2e/b read as /a/../b, which gives /b. A single %41 lacks its
// partner and fails, and %00%00 is a NUL and fails as well.
TEST(UrlCanon, DoubleByteEncodingTakesEscapesInPairs) {
    SettingsScope scope([](UrlCodingSettings& s) { s.doubleByteEncoding = true; });
    EXPECT_EQ(take(canon("/%82%A0/x")), "/%82%A0/x");
    EXPECT_EQ(take(canon("/a%00%2f%00%2e%00%2e/b")), "/b");
    EXPECT_EQ(take(canon("/a%41")), kFail);
    EXPECT_EQ(take(canon("/a%00%00")), kFail);
    EXPECT_EQ(take(canon("/a%00%zz")), kFail);
}

struct DecodeCase {
    const char* in;
    // The rows, together with the locale tests below, show the meaning: 1 takes UTF-8 only, 2
    // tries UTF-8 first and then the local code page, and 0 reads the local code page unless a %u
    // escape forces UTF-8.
    int option;
    int doubleByte;
    // When set, an escape or character cut off at the end of the text is dropped instead of
    // failing the call. It excuses only truncation: %4 gives an empty text, but %4g and %00 still
    // fail.
    int ignoreTrailing;
    const char* want;  // kFail for a failed call
};

// Cases whose result does not depend on the local code page (the test
// process runs in the C locale, whose code page is ASCII).
TEST(UrlDecode, FullDecodingTable) {
    // A numeric reference outside 1 to 255, or one that is malformed, is copied unchanged, whereas
    // a malformed percent escape fails the call. In double-byte mode %82%A0 is the character
    // U+82A0, whose UTF-8 form is E8 8A A0.
    const std::vector<DecodeCase> cases = {
        {"%41%42", 2, 0, 0, "AB"},
        {"%%41", 2, 0, 0, "%%41"},
        {"a+b", 2, 0, 0, "a+b"},
        {"%4", 2, 0, 0, kFail},
        {"%4", 2, 0, 1, ""},
        {"ab%", 2, 0, 1, "ab"},
        {"%00", 2, 0, 0, kFail},
        {"%00", 2, 0, 1, kFail},
        {"%zz", 2, 0, 0, kFail},
        {"%4g", 2, 0, 1, kFail},
        {"&#47;&#x2F;&#X2f;", 0, 0, 0, "///"},
        {"&#256;&#0;&#x0;&#;&#x2;&#1234;&#x2F", 0, 0, 0, "&#256;&#0;&#x0;&#;&#x2;&#1234;&#x2F"},
        {"&#65;&#066;", 0, 0, 0, "AB"},
        {"%ef%bc%8e\xef\xbc\x8f", 0, 0, 0, "./"},
        {"%uFF0E%uff0f", 0, 0, 0, "./"},
        {"%u00e9", 2, 0, 0, "\xc3\xa9"},
        {"%u00e9", 0, 0, 0, "\xc3\xa9"},
        {"%u3042", 1, 0, 0, "\xe3\x81\x82"},
        {"%u0041", 0, 0, 0, "A"},
        {"%u0000", 2, 0, 0, kFail},
        {"%uzz41", 2, 0, 0, kFail},
        {"%uD800", 2, 0, 0, kFail},
        {"%u00", 2, 0, 0, kFail},
        {"ab%u00", 2, 0, 1, "ab"},
        // A %u escape makes the UTF-8 check mandatory for the whole text.
        {"%u00e9%E9", 2, 0, 0, kFail},
        {"%u00e9%E9", 0, 0, 0, kFail},
        {"%C3%A9", 1, 0, 0, "\xc3\xa9"},
        {"%C3%A9", 2, 0, 0, "\xc3\xa9"},
        {"abc%C3", 1, 0, 1, "abc"},
        {"abc%C3", 2, 0, 1, "abc"},
        {"abc%E3%81", 1, 0, 1, "abc"},
        {"abc%C3", 1, 0, 0, kFail},
        // Overlong forms, stray trail bytes and bytes that lead nothing.
        {"%C0%AF", 1, 0, 0, kFail},
        {"%E0%80%AF", 1, 0, 0, kFail},
        {"%80", 1, 0, 0, kFail},
        {"%FE", 1, 0, 0, kFail},
        {"%C3A", 1, 0, 0, kFail},
        {"%F8%88%80%80%80", 1, 0, 0, "\xf8\x88\x80\x80\x80"},
        // Double-byte pairs are one 16-bit character.
        {"%82%A0", 2, 1, 0, "\xe8\x8a\xa0"},
        {"%41%42", 2, 1, 0, "\xe4\x85\x82"},
        {"%82%A0%41", 2, 1, 0, kFail},
        {"%82%A0%4", 2, 1, 1, "\xe8\x8a\xa0"},
        {"%41x%C3%A9", 2, 1, 0, "Ax\xc3\xa9"},
        {"%00%00", 2, 1, 0, kFail},
        {"%zz%41", 2, 1, 0, kFail},
    };
    for (const DecodeCase& c : cases) {
        // The odd starting value shows that a successful call really writes the length. After a
        // failure the length is not examined.
        std::size_t length = 12345;
        char* out = uridecode_full(c.in, c.option, c.doubleByte, c.ignoreTrailing, &length);
        if (out != nullptr) {
            EXPECT_EQ(length, strlen(out)) << c.in;
        }
        EXPECT_EQ(take(out), c.want) << c.in << " option " << c.option << " double " << c.doubleByte
                                     << " ignore " << c.ignoreTrailing;
    }
}

// The double-byte setting reaches uridecode but not uridecode_utf8: with it on, %41%42 is the
// single character U+4142 for the first and still AB for the second.
TEST(UrlDecode, WrappersUseTheirSettings) {
    EXPECT_EQ(take(uridecode_utf8("%C3%A9")), "\xc3\xa9");
    EXPECT_EQ(take(uridecode_utf8("%E9")), kFail);
    EXPECT_EQ(take(uridecode("%41%42", 2)), "AB");
    SettingsScope scope([](UrlCodingSettings& s) { s.doubleByteEncoding = true; });
    EXPECT_EQ(take(uridecode("%41%42", 2)), "\xe4\x85\x82");
    EXPECT_EQ(take(uridecode_utf8("%41%42")), "AB");
}

// The result of match_utf8_alias is 0 for a dot, 1 for a slash and 2 for no match. The length
// counts source characters, so it depends on the spelling: 9 when all three bytes are escaped, 5
// when only the first is, 3 when all are raw.
TEST(UrlDecode, AliasHelpers) {
    int length = 0;
    EXPECT_EQ(match_utf8_alias("%EF%bc%8Ex", &length), 0);
    EXPECT_EQ(length, 9);
    EXPECT_EQ(match_utf8_alias("%ef\xbc\x8f", &length), 1);
    EXPECT_EQ(length, 5);
    EXPECT_EQ(match_utf8_alias("\xef\xbc\x8f", &length), 1);
    EXPECT_EQ(length, 3);
    EXPECT_EQ(match_utf8_alias("%ef%bc%8", &length), 2);
    EXPECT_EQ(match_utf8_alias("\xef\xbc\x90", &length), 2);
    decoded_t element{};
    // The return value is the number of source characters used, and 0 means no reference was
    // recognised, as for &#0047; with its four digits. The element records the source as a start
    // and a length, so the text after it is not part of it.
    EXPECT_EQ(decode_htmlascii("&#x2F;rest", &element), 6);
    EXPECT_EQ(element.character, '/');
    EXPECT_EQ(std::string(element.source, static_cast<std::size_t>(element.sourceLength)), "&#x2F;");
    EXPECT_EQ(decode_htmlascii("&#255;", &element), 6);
    EXPECT_EQ(element.character, 255);
    EXPECT_EQ(decode_htmlascii("&#0047;", &element), 0);
    const char* in = "&#9;x";
    char buffer[4] = {};
    char* out = buffer;
    // Both pointers move on success: the input past the four characters of the reference, the
    // output past the one byte written.
    EXPECT_EQ(xlate_html_ascii(&in, &out), 1);
    EXPECT_STREQ(in, "x");
    EXPECT_EQ(out, buffer + 1);
    EXPECT_EQ(buffer[0], '\t');
    EXPECT_EQ(atod('7'), 7);
    EXPECT_EQ(atod('a'), -1);
    EXPECT_EQ(encoded_len(nullptr), 0u);
}

// Runs body in a child process under the locale; the local code page is
// fixed the first time it is used, so every locale needs a fresh process.
void inLocale(const char* locale, const std::function<std::string()>& body) {
    // A locale that is not installed skips the test instead of failing it. The skip returns from
    // this function only, so a caller should have nothing after it that depends on the child
    // having run.
    locale_t probe = newlocale(LC_ALL_MASK, locale, static_cast<locale_t>(0));
    if (probe == static_cast<locale_t>(0)) GTEST_SKIP() << "locale " << locale << " missing";
    freelocale(probe);
    // In this style the child starts the test program anew instead of merely forking, so it does
    // not inherit a code page that earlier tests have already fixed.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The locale must be in place before finduri_init and the body run. The exit code carries the
    // verdict, and the error text goes to stderr, where the failure report can show it.
    EXPECT_EXIT(
        {
            setenv("LC_ALL", locale, 1);
            setlocale(LC_ALL, locale);
            finduri_init();
            std::string error = body();
            if (!error.empty()) fprintf(stderr, "%s\n", error.c_str());
            _exit(error.empty() ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "")
        << locale;
}

// Mismatches are returned as text because a failed EXPECT inside the child process would not reach
// the parent; only the exit code does.
std::string runCases(const std::vector<DecodeCase>& cases) {
    std::string errors;
    for (const DecodeCase& c : cases) {
        std::string got = take(uridecode_full(c.in, c.option, c.doubleByte, c.ignoreTrailing, nullptr));
        if (got != c.want)
            errors += std::string(c.in) + " option " + std::to_string(c.option) + " ignore " +
                      std::to_string(c.ignoreTrailing) + ": got '" + got + "' want '" + c.want + "'\n";
    }
    return errors;
}

// The same bytes read differently by option: %C3%A9 is one character under option 2, which finds
// valid UTF-8, and two characters under option 0. With trailing errors ignored, a final %E9 looks
// like the start of a cut-off UTF-8 character and is dropped, but in %E9x it falls back to
// Latin-1.
TEST(UrlDecode, Latin1TextIsAcceptedAsLocalCodePage) {
    inLocale("en_US.ISO-8859-1", [] {
        std::string errors = runCases({
            {"%E9", 2, 0, 0, "\xc3\xa9"},
            {"caf%E9", 0, 0, 0, "caf\xc3\xa9"},
            {"caf\xe9", 0, 0, 0, "caf\xc3\xa9"},
            {"%C3%A9", 2, 0, 0, "\xc3\xa9"},
            {"%C3%A9", 0, 0, 0, "\xc3\x83\xc2\xa9"},
            {"%E9", 1, 0, 0, kFail},
            {"%u00e9%E9", 2, 0, 0, kFail},
            {"%E9", 2, 0, 1, ""},
            {"%E9x", 2, 0, 1, "\xc3\xa9x"},
        });
        char* utf8 = nullptr;
        std::size_t length = 0;
        // The result is 1 for plain ASCII, 2 for text in the local code page and 3 for neither.
        // The length is that of the UTF-8 form: three Latin-1 bytes become four.
        if (is_local_code_page("ab\xe9", 3, &utf8, &length, 0) != 2 || take(utf8) != "ab\xc3\xa9" || length != 4)
            errors += "is_local_code_page of Latin-1 text\n";
        if (is_local_code_page("abc", 3, nullptr, nullptr, 0) != 1) errors += "ASCII\n";
        // The setting is changed without being put back, which is fine here because the child
        // process ends after this body.
        url_coding_settings_set([] {
            UrlCodingSettings s;
            s.roundTripTestLcp = false;
            return s;
        }());
        errors += runCases({{"%E9%FC", 0, 0, 0, "\xc3\xa9\xc3\xbc"}});
        return errors;
    });
}

// Here the local code page is UTF-8 itself, so a stray %E9 has no second reading and fails.
// Ignoring trailing errors forgives a broken character only near the end: abc%C3x gives abc, but
// a%C3bcdef fails.
TEST(UrlDecode, Utf8LocaleRefusesWhatIsNeitherUtf8NorItsCodePage) {
    inLocale("en_US.UTF-8", [] {
        std::string errors = runCases({
            {"%E9", 2, 0, 0, kFail},
            {"%E9", 0, 0, 0, kFail},
            {"%C3%A9", 0, 0, 0, "\xc3\xa9"},
            {"abc%C3", 0, 0, 1, "abc"},
            {"abc%C3x", 0, 0, 1, "abc"},
            {"a%C3bcdef", 0, 0, 1, kFail},
            {"%C0%AF", 2, 0, 0, kFail},
        });
        // The literal is split because b to f are hexadecimal digits and would otherwise be taken
        // into the \xe9 escape.
        if (is_local_code_page("a\xe9" "bcdef", 7, nullptr, nullptr, 1) != 3)
            errors += "a broken character far from the end must fail\n";
        return errors;
    });
}

// Diagnostics go to the URL trace component only.
TEST(UrlDecode, FailureReasonsReachTheUrlTrace) {
    kv_trace_component_public* component = nullptr;
    ASSERT_EQ(kv_trace_register_component("test.urlcoding", &component), 0u);
    ASSERT_EQ(kv_trace_set_level(component, 9), 0u);
    // The list is static because the writer is a plain function pointer, so its lambda cannot
    // capture a local variable. It is cleared first in case the test runs more than once in a
    // process.
    static std::vector<std::string> lines;
    lines.clear();
    kv_trace_set_writer(
        [](const char* name, const char*, int, int, const char* text, void*) {
            if (std::string(name) == "test.urlcoding") lines.emplace_back(text);
        },
        nullptr);
    url_trace_component_set(component);
    EXPECT_EQ(take(uridecode_full("%82%A0%41", 2, 1, 0, nullptr)), kFail);
    EXPECT_EQ(take(canon("/a/../..")), kFail);
    // The component is detached before the writer is removed, so later tests neither trace through
    // it nor add to the list.
    url_trace_component_set(nullptr);
    kv_trace_set_writer(nullptr, nullptr);
    auto seen = [](const std::string& what) {
        for (const std::string& line : lines)
            if (line.find(what) != std::string::npos) return true;
        return false;
    };
    EXPECT_TRUE(seen("Can't consume %xx after %xx%xx as double-byte"));
    EXPECT_TRUE(seen("Only '/..', failure"));
}

// The columns whole, query and path hold decoded text, while rawQuery and canonical keep the
// escapes of the request. For c%2fd the path therefore has c/d and the canonical form c%2fd.
struct FindCase {
    const char* url;
    const char* whole;
    const char* query;     // nullptr: none
    const char* rawQuery;  // nullptr: none
    const char* path;
    const char* canonical;
};

struct FindResult {
    std::string whole, query, rawQuery, path, canonical;
    unsigned long status = 0;
};

// The URL is copied because finduri takes a writable buffer. The outputs start as null, so one
// that the call leaves alone shows up as kFail in the result.
FindResult runFinduri(const char* url) {
    std::string copy(url);
    char* whole = nullptr;
    char* query = nullptr;
    char* rawQuery = nullptr;
    char* path = nullptr;
    char* canonical = nullptr;
    FindResult r;
    finduri(copy.data(), &whole, &query, &rawQuery, &path, &canonical, &r.status);
    r.whole = take(whole);
    r.query = take(query);
    r.rawQuery = take(rawQuery);
    r.path = take(path);
    r.canonical = take(canonical);
    return r;
}

// The first question mark splits the URL, and a later one belongs to the query. An absent query is
// null, but /p? has an empty one. The plus sign is not turned into a space.
TEST(UrlFinduri, SplitsDecodesAndJoins) {
    MessageCapture::get();
    const std::vector<FindCase> cases = {
        {"/a/b?x=1&y=2", "/a/b?x=1&y=2", "x=1&y=2", "x=1&y=2", "/a/b", "/a/b"},
        {"/p", "/p", nullptr, nullptr, "/p", "/p"},
        {"/p?", "/p?", "", "", "/p", "/p"},
        {"/a%20b/../c%2fd?q=%41+b?c", "/c/d?q=A+b?c", "q=A+b?c", "q=%41+b?c", "/c/d", "/c%2fd"},
        {"http://h/x/&#0;", "/x/&#0;", nullptr, nullptr, "/x/&#0;", "/x/&#0;"},
    };
    for (const FindCase& c : cases) {
        FindResult r = runFinduri(c.url);
        EXPECT_EQ(r.status, 0u) << c.url;
        EXPECT_EQ(r.whole, c.whole) << c.url;
        EXPECT_EQ(r.query, c.query ? c.query : kFail) << c.url;
        EXPECT_EQ(r.rawQuery, c.rawQuery ? c.rawQuery : kFail) << c.url;
        EXPECT_EQ(r.path, c.path) << c.url;
        EXPECT_EQ(r.canonical, c.canonical) << c.url;
    }
    EXPECT_TRUE(MessageCapture::get().codes().empty());
}

// A bad query refuses the whole request just as a bad path does, and no partial output is handed
// back. The status returned to the caller and the code of the one message logged are different
// numbers.
TEST(UrlFinduri, IllegalSequencesAreBadRequests) {
    for (const char* url : {"/a%00", "/a%u0000", "/..", "/a%zz", "/a?q=%00", "/a?q=%u0000", "/a?%4",
                            "/%C0%AF"}) {
        MessageCapture& capture = MessageCapture::get();
        FindResult r = runFinduri(url);
        EXPECT_EQ(r.status, QNFWA1060E) << url;
        // The number is checked beside the name so that a change of the message's value is
        // noticed, not only a change of which message is used.
        EXPECT_EQ(r.status, 0x38cf0424u) << url;
        EXPECT_EQ(capture.codes(), std::vector<unsigned long>{0x38cf045bu}) << url;
        EXPECT_EQ(r.whole, kFail) << url;
        EXPECT_EQ(r.path, kFail) << url;
        EXPECT_EQ(r.canonical, kFail) << url;
        EXPECT_EQ(r.rawQuery, kFail) << url;
    }
}

// The path and the whole URL come out in UTF-8, whether a byte was escaped or raw in the request.
// The canonical form keeps both spellings, so it may hold raw bytes that are not valid UTF-8.
TEST(UrlFinduri, Latin1RequestTargetUnderLatin1Locale) {
    inLocale("en_US.ISO-8859-1", [] {
        FindResult r = runFinduri("/caf%E9/\xe9t\xe9?q=%E9");
        std::string errors;
        if (r.status != 0) errors += "status " + std::to_string(r.status) + "\n";
        if (r.path != "/caf\xc3\xa9/\xc3\xa9t\xc3\xa9") errors += "path " + r.path + "\n";
        if (r.canonical != "/caf%E9/\xe9t\xe9") errors += "canonical " + r.canonical + "\n";
        if (r.whole != "/caf\xc3\xa9/\xc3\xa9t\xc3\xa9?q=\xc3\xa9") errors += "whole " + r.whole + "\n";
        return errors;
    });
}

// The first two settings let a request through although its query holds %00: the decoded query is
// null, the raw one is kept, and whole is the path alone. With UTF-8 required, the Latin-1 byte
// %E9 is refused.
TEST(UrlFinduri, QuerySettings) {
    MessageCapture& capture = MessageCapture::get();
    {
        SettingsScope scope([](UrlCodingSettings& s) { s.validateQueryAsGa = true; });
        FindResult r = runFinduri("/a?q=%00");
        EXPECT_EQ(r.status, 0u);
        EXPECT_EQ(r.query, kFail);
        EXPECT_EQ(r.rawQuery, "q=%00");
        EXPECT_EQ(r.whole, "/a");
    }
    {
        SettingsScope scope([](UrlCodingSettings& s) { s.decodeQuery = false; });
        FindResult r = runFinduri("/a%41?q=%00");
        EXPECT_EQ(r.status, 0u);
        EXPECT_EQ(r.query, kFail);
        EXPECT_EQ(r.rawQuery, "q=%00");
        EXPECT_EQ(r.whole, "/aA");
    }
    {
        SettingsScope scope([](UrlCodingSettings& s) { s.utf8QstringSupport = URL_UTF8_YES; });
        EXPECT_EQ(runFinduri("/a?q=%E9").status, 0x38cf0424u);
    }
    // Exactly one message for the three requests shows that the two tolerated queries were not
    // logged as errors.
    EXPECT_EQ(capture.codes(), std::vector<unsigned long>{0x38cf045bu});
}

}  // namespace
