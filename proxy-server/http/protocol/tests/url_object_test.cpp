// The URL object: building, query rewriting and path prefixes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "http/url_decode.h"
#include "http/url_object.h"
#include "url_test_support.h"

using url_test::MessageCapture;
using url_test::SettingsScope;

namespace {

// Builds URL objects from request targets, changes them, and compares each text form they keep
// with the text expected. A Forms row holds the expected state of one object, and expectForms
// checks an object against it. The plain path test has no such rows and takes its expected values
// from finduri instead. Tests that change URL settings do so through a SettingsScope, which puts
// the earlier ones back when its block ends, and tests of rejected input read the logged codes
// from MessageCapture.
struct Forms {
    std::string raw, orig, decoded, origPath, decodedPath, origQuery, decodedQuery;
    bool hasEncodedQuery, hasDecodedQuery;
};

// A query text is compared only when its flag is expected to be true, so a row with false flags
// may hold any query text. EXPECT rather than ASSERT lets one run show every form that differs,
// with what naming the case.
void expectForms(const HTTPUrl& url, const Forms& want, const std::string& what) {
    EXPECT_EQ(url.rawUrl(), want.raw) << what;
    EXPECT_EQ(url.origUrl(), want.orig) << what;
    EXPECT_EQ(url.decodedUrl(), want.decoded) << what;
    EXPECT_EQ(url.origPath(), want.origPath) << what;
    EXPECT_EQ(url.decodedPath(), want.decodedPath) << what;
    EXPECT_EQ(url.hasEncodedQuery(), want.hasEncodedQuery) << what;
    EXPECT_EQ(url.hasDecodedQuery(), want.hasDecodedQuery) << what;
    if (want.hasEncodedQuery) {
        EXPECT_EQ(url.origQuery(), want.origQuery) << what;
    }
    if (want.hasDecodedQuery) {
        EXPECT_EQ(url.decodedQuery(), want.decodedQuery) << what;
    }
}

TEST(UrlObject, BuildFillsEveryForm) {
    // Each row's raw text is also the input. In the third row "/./" vanishes and "b/.." cancels
    // out, leaving "/a/%63%2fd", which decodes to "/a/c/d". In the last row the scheme and host
    // go, "//" becomes "/", and the bare "?" still counts as a query, so both flags are true with
    // empty texts.
    const std::vector<Forms> cases = {
        {"/a/b?x=1&y=2", "/a/b?x=1&y=2", "/a/b?x=1&y=2", "/a/b", "/a/b", "x=1&y=2", "x=1&y=2", true, true},
        {"/p", "/p", "/p", "/p", "/p", "", "", false, false},
        {"/a/./b/../%63%2fd?q=%41%20b", "/a/%63%2fd?q=%41%20b", "/a/c/d?q=A b", "/a/%63%2fd", "/a/c/d",
         "q=%41%20b", "q=A b", true, true},
        {"http://host:8080//x?", "/x?", "/x?", "/x", "/x", "", "", true, true},
    };
    for (const Forms& c : cases) {
        HTTPUrl url;
        ASSERT_EQ(url.buildUrl(c.raw.c_str()), 0u) << c.raw;
        EXPECT_TRUE(url.initDone());
        EXPECT_TRUE(url.hasRawUrl());
        expectForms(url, c, c.raw);
        // The size is that of the text as received, not of a cleaned form: the last row gives 20,
        // although its origUrl has 3 characters.
        EXPECT_EQ(url.getSize(), c.raw.size());
    }
}

// A plain path (with or without a plain query) is taken as it is, without
// the decoders: every form is what the decoders make of it, and anything not
// plain still goes through them, also in an object that held a URL before.
TEST(UrlObject, PlainPathsGetTheFormsTheDecodersGive) {
    // No expected values stand here: finduri, run below on the same text, supplies them, and its
    // status may be a failure. Names such as ".hidden" and "..." begin with dots without being dot
    // segments, so they appear beside real ones such as "/a/./b".
    const char* const targets[] = {
        "/", "/demo/1k.html", "/a-b_c~d.e/", "/x/.hidden/..more/", "/a//b", "/a/./b", "/a/../b", "/a/.",
        "/a/..", "/A%2e%2E/b", "/a/b/", "/caf\xc3\xa9", "/a&#47;b", "/a\\b", "/a+b", "/a;b",
        "/p?tab=home&lang=en", "/p?", "/p/?a=1?b=2", "/p?a+b=c,d;e:f@g!h$i'j(k)l*m/n", "/p?x=%41",
        "/p?x=&#65;", "/p?x=&y", "/p?x=1&#", "/p?a b", "/p?caf\xc3\xa9", "/p?\x7f", "/a//b?x=1",
        "/a/../b?x=1", "/a/..?x", "/a%2fb?x=1", "/a/?x=1", "/?", "/p??", "/a/.../b", "/.", "/..", "//",
        "/.a/b..", "/a/..b?x=.", "/a#b",
    };
    for (const bool decodeQuery : {true, false}) {
        SettingsScope scope([&](UrlCodingSettings& s) { s.decodeQuery = decodeQuery; });
        for (const char* target : targets) {
            const std::string what = std::string(target) + (decodeQuery ? " (decoded query)" : "");
            // finduri takes a writable char*, so it gets a copy of its own; the + 1 brings the
            // terminating zero along.
            std::vector<char> copy(target, target + std::strlen(target) + 1);
            char* whole = nullptr;
            char* query = nullptr;
            char* rawQuery = nullptr;
            char* decodedPath = nullptr;
            char* canonical = nullptr;
            // Starts nonzero, so that a status finduri left unset could not pass for success.
            unsigned long status = 1;
            finduri(copy.data(), &whole, &query, &rawQuery, &decodedPath, &canonical, &status);
            HTTPUrl url;
            // The earlier URL has a query, so a query or path left over from it would show in the
            // forms of the next build.
            ASSERT_EQ(url.buildUrl("/old?old=1"), 0u);
            // The two must agree on failures too, down to the code; the forms are compared only
            // after success.
            ASSERT_EQ(url.buildUrl(target), status) << what;
            if (status == 0) {
                EXPECT_EQ(url.decodedUrl(), whole) << what;
                EXPECT_EQ(url.origPath(), canonical) << what;
                EXPECT_EQ(url.decodedPath(), decodedPath) << what;
                // A null rawQuery means there was no "?", while an empty one still adds it: "/p?"
                // must keep its "?" and "/p" must not gain one.
                EXPECT_EQ(url.origUrl(), std::string(canonical) + (rawQuery != nullptr ? std::string("?") + rawQuery : ""))
                    << what;
                EXPECT_EQ(url.hasEncodedQuery(), rawQuery != nullptr) << what;
                EXPECT_EQ(url.hasDecodedQuery(), query != nullptr) << what;
                if (rawQuery != nullptr) {
                    EXPECT_EQ(url.origQuery(), rawQuery) << what;
                }
                if (query != nullptr) {
                    EXPECT_EQ(url.decodedQuery(), query) << what;
                }
            }
            // The caller owns what finduri returned. free accepts null, so results that were not
            // set need no test.
            std::free(whole);
            std::free(query);
            std::free(rawQuery);
            std::free(decodedPath);
            std::free(canonical);
        }
    }
}

TEST(UrlObject, FailedBuildKeepsEarlierFormsAndReportsBadRequest) {
    // codes() counts from the last get(), so the capture is taken before the failing build.
    MessageCapture& capture = MessageCapture::get();
    HTTPUrl url;
    ASSERT_EQ(url.buildUrl("/ok?a=1"), 0u);
    // The encoded zero byte makes the build fail. The code returned differs from the one logged,
    // which is checked below.
    EXPECT_EQ(url.buildUrl("/x%00y"), 0x38cf0424u);
    EXPECT_FALSE(url.initDone());
    EXPECT_TRUE(url.hasRawUrl());
    // After the failure the object is mixed: the raw text is the new one, the query flag is off,
    // but the path is still "/ok". Callers have to ask initDone() before they use the forms
    // together.
    EXPECT_FALSE(url.hasEncodedQuery());
    EXPECT_EQ(url.rawUrl(), "/x%00y");
    EXPECT_EQ(url.origPath(), "/ok");
    EXPECT_EQ(capture.codes(), std::vector<unsigned long>{0x38cf045bu});
    // Without initDone a prefix reaches only the raw text.
    url.prependPath("/jct", "/jct");
    EXPECT_EQ(url.rawUrl(), "/jct/x%00y");
    EXPECT_EQ(url.origPath(), "/ok");
}

TEST(UrlObject, QueryArguments) {
    struct Case {
        const char* url;
        const char* name;
        bool found;
        const char* value;
    };
    // A name must match a whole argument name, case included: "ax" is not found in "bax=1". The
    // value comes back still encoded, as "%20" shows. "x=" is found with an empty value, but "x"
    // without "=" is not found.
    const std::vector<Case> cases = {
        {"/a?x=1&y=2", "y", true, "2"},
        {"/a?x=1&y=2", "x", true, "1"},
        {"/a?ax=1", "ax", true, "1"},
        {"/a?bax=1", "ax", false, ""},
        {"/a?x=1&y=2", "Y", false, ""},
        {"/a?xy&x=%20", "x", true, "%20"},
        {"/a?x=", "x", true, ""},
        {"/a?x", "x", false, ""},
        {"/a?x=1", "", false, ""},
        {"/a", "x", false, ""},
    };
    for (const Case& c : cases) {
        HTTPUrl url;
        ASSERT_EQ(url.buildUrl(c.url), 0u);
        // A miss must empty the output, not leave it alone; the old text would reveal that.
        std::string value = "stale";
        EXPECT_EQ(url.getEncodedQueryArg(c.name, value), c.found) << c.url << " " << c.name;
        EXPECT_EQ(value, c.value) << c.url << " " << c.name;
    }
    HTTPUrl url;
    std::string value = "stale";
    EXPECT_FALSE(url.getEncodedQueryArg(nullptr, value));
    EXPECT_EQ(value, "");
}

TEST(UrlObject, RemoveArgCutsEveryCountedOccurrence) {
    struct Case {
        const char* text;
        const char* name;
        const char* want;
    };
    // One "&" goes with each argument cut, so "x=1&y=2&x=3" becomes "y=2" with no separator left
    // at either end. Only a name at the start of an argument and followed by "=" counts: "x" alone
    // stays, and so does the "x=" inside "a=x=1". A null or empty name changes nothing.
    const std::vector<Case> cases = {
        {"x=1&y=2&x=3", "x", "y=2"},
        {"x=1&x=2&y=3", "x", "y=3"},
        {"y=2&x=1", "x", "y=2"},
        {"ax=1&x=2&b=3", "x", "ax=1&b=3"},
        {"x&x=1", "x", "x"},
        {"x=1", "x", ""},
        {"a=x=1", "x", "a=x=1"},
        {"x=1", nullptr, "x=1"},
        {"x=1", "", "x=1"},
    };
    for (const Case& c : cases) {
        std::string text = c.text;
        HTTPUrl::removeArg(text, c.name);
        EXPECT_EQ(text, c.want) << c.text << " without " << (c.name ? c.name : "(null)");
    }
}

TEST(UrlObject, RemoveQueryArgsRebuildsTheQuery) {
    HTTPUrl url;
    ASSERT_EQ(url.buildUrl("/p?x=1&y=%41&x=3&z=4"), 0u);
    // A null name is skipped and does not end the list, so "z" is still removed. Both "x"
    // arguments go.
    EXPECT_EQ(url.removeQueryArgs("x", nullptr, "z"), 0u);
    expectForms(url, {"/p?x=1&y=%41&x=3&z=4", "/p?y=%41", "/p?y=A", "/p", "/p", "y=%41", "y=A", true, true},
                "after removing x and z");
    EXPECT_EQ(url.removeQueryArgs("y", nullptr, nullptr), 0u);
    // Removing the last argument removes the query itself, so no bare "?" is left on the URL.
    EXPECT_FALSE(url.hasEncodedQuery());
    EXPECT_FALSE(url.hasDecodedQuery());
    EXPECT_EQ(url.origUrl(), url.origPath());
    EXPECT_EQ(url.decodedUrl(), "/p");
    // Without a query nothing changes.
    EXPECT_EQ(url.removeQueryArgs("y", nullptr, nullptr), 0u);
    EXPECT_EQ(url.origUrl(), "/p");
}

TEST(UrlObject, BuildQueryFromEncoded) {
    MessageCapture& capture = MessageCapture::get();
    HTTPUrl url;
    ASSERT_EQ(url.buildUrl("/a%20b"), 0u);
    // The query is passed encoded and without its "?". Both URLs are rebuilt from their own path
    // and query, while the raw text stays as received.
    EXPECT_EQ(url.buildQueryFromEncoded("q=%41"), 0u);
    expectForms(url, {"/a%20b", "/a%20b?q=%41", "/a b?q=A", "/a%20b", "/a b", "q=%41", "q=A", true, true},
                "query added");
    // The new encoded query is stored before its decoding fails, so origQuery and origUrl disagree
    // from here on.
    EXPECT_EQ(url.buildQueryFromEncoded("q=%00"), 0x38cf0424u);
    EXPECT_FALSE(url.initDone());
    EXPECT_FALSE(url.hasDecodedQuery());
    EXPECT_TRUE(url.hasEncodedQuery());
    EXPECT_EQ(url.origQuery(), "q=%00");
    EXPECT_EQ(url.origUrl(), "/a%20b?q=%41");  // not rebuilt after a failure
    EXPECT_EQ(capture.codes(), std::vector<unsigned long>{0x38cf045bu});
    // Null drops the query and rebuilds both URLs from the paths, which the failure above left
    // intact.
    EXPECT_EQ(url.buildQueryFromEncoded(nullptr), 0u);
    EXPECT_EQ(url.origUrl(), "/a%20b");
    EXPECT_EQ(url.decodedUrl(), "/a b");
    {
        // With query decoding off, the encoded query is still added, but the decoded URL is the
        // path alone.
        SettingsScope scope([](UrlCodingSettings& s) { s.decodeQuery = false; });
        EXPECT_EQ(url.buildQueryFromEncoded("q=%41"), 0u);
        EXPECT_EQ(url.origUrl(), "/a%20b?q=%41");
        EXPECT_FALSE(url.hasDecodedQuery());
        EXPECT_EQ(url.decodedUrl(), "/a b");
    }
}

TEST(UrlObject, PrefixShallowWireFormCopyAndClear) {
    HTTPUrl url;
    ASSERT_EQ(url.buildUrl("/a?q"), 0u);
    url.prependPath("/jct", "/jct");
    expectForms(url, {"/jct/a?q", "/jct/a?q", "/jct/a?q", "/jct/a", "/jct/a", "q", "q", true, true}, "prefixed");
    HTTPUrl copy(url);
    // Only origUrl changes; the path and decoded forms keep their text, and so does the copy made
    // before.
    url.setOrigUrlShallow("/other");
    EXPECT_EQ(url.origUrl(), "/other");
    EXPECT_EQ(url.origPath(), "/jct/a");
    EXPECT_EQ(url.decodedUrl(), "/jct/a?q");
    EXPECT_EQ(copy.origUrl(), "/jct/a?q");
    EXPECT_TRUE(copy.initDone());
    url.clear();
    expectForms(url, {"", "", "", "", "", "", "", false, false}, "cleared");
    EXPECT_FALSE(url.initDone());
    EXPECT_FALSE(url.hasRawUrl());
}

// A plain URL's equal forms are one text until something changes one of
// them: then each form changes as its own.
TEST(UrlObject, FormsOfAPlainUrlChangeApart) {
    HTTPUrl url;
    ASSERT_EQ(url.buildUrl("/a/b"), 0u);
    ASSERT_EQ(url.buildQueryFromEncoded("q=%41"), 0u);
    expectForms(url, {"/a/b", "/a/b?q=%41", "/a/b?q=A", "/a/b", "/a/b", "q=%41", "q=A", true, true}, "query added");

    ASSERT_EQ(url.buildUrl("/a/b?x=1&y=2"), 0u);
    ASSERT_EQ(url.removeQueryArgs("x", nullptr, nullptr), 0u);
    expectForms(url, {"/a/b?x=1&y=2", "/a/b?y=2", "/a/b?y=2", "/a/b", "/a/b", "y=2", "y=2", true, true},
                "argument removed");

    for (const char* target : {"/a/b", "/a/b?x=1"}) {
        const std::string query = std::strchr(target, '?') != nullptr ? "?x=1" : "";
        ASSERT_EQ(url.buildUrl(target), 0u);
        HTTPUrl copy(url);
        // The first prefix goes before the raw and orig forms, the second before the decoded ones:
        // "/a/b" becomes "/j%20k/a/b" and "/j k/a/b".
        url.prependPath("/j%20k", "/j k");
        expectForms(url,
                    {"/j%20k" + std::string(target), "/j%20k/a/b" + query, "/j k/a/b" + query, "/j%20k/a/b",
                     "/j k/a/b", "x=1", "x=1", !query.empty(), !query.empty()},
                    std::string("prefixed ") + target);
        expectForms(copy, {target, target, target, "/a/b", "/a/b", "x=1", "x=1", !query.empty(), !query.empty()},
                    std::string("copy of ") + target);
        copy.setOrigUrlShallow("/wire");
        EXPECT_EQ(copy.origUrl(), "/wire");
        EXPECT_EQ(copy.rawUrl(), target);
        EXPECT_EQ(copy.decodedUrl(), target);
    }
    {
        SettingsScope scope([](UrlCodingSettings& s) { s.decodeQuery = false; });
        ASSERT_EQ(url.buildUrl("/a/b?x=1"), 0u);
        expectForms(url, {"/a/b?x=1", "/a/b?x=1", "/a/b", "/a/b", "/a/b", "x=1", "", true, false}, "undecoded query");
    }
    // A failed build after a plain one keeps the plain one's forms.
    ASSERT_EQ(url.buildUrl("/a/b?x=1"), 0u);
    EXPECT_NE(url.buildUrl("/x%00y?z"), 0u);
    EXPECT_EQ(url.origPath(), "/a/b");
    EXPECT_EQ(url.decodedPath(), "/a/b");
    EXPECT_EQ(url.decodedUrl(), "/a/b?x=1");
    EXPECT_EQ(url.origUrl(), "/a/b?x=1");
    EXPECT_EQ(url.rawUrl(), "/x%00y?z");
}

TEST(UrlObject, PrintShowsEveryField) {
    HTTPUrl url;
    ASSERT_EQ(url.buildUrl("/abc?d"), 0u);
    // Capture has to start before print() and end before the checks, so that their own failure
    // output is not swallowed.
    testing::internal::CaptureStdout();
    url.print();
    std::string out = testing::internal::GetCapturedStdout();
    for (const char* line : {"\n-----------------\n", "    initDone_ = yes\n", "    hasDecodedQuery_ = yes\n",
                             "    rawUrl_ = [/abc?d]\n", "    origQuery_ = [d]\n", "    decodedPath_ = [/abc]\n"}) {
        EXPECT_NE(out.find(line), std::string::npos) << line;
    }
}

}  // namespace

// A plain path keeps its forms once, shared by the object's copies: every
// change must set apart only the object changed, and only the forms it
// changes.
TEST(UrlObject, PlainPathChangesReachOnlyTheChangedObjectAndForms) {
    // At 33 characters the path is longer than common std::string implementations store inside the
    // object.
    const std::string path = "/junction/a/long/enough/path.html";
    HTTPUrl url;
    ASSERT_EQ(url.buildUrl(path.c_str()), 0u);
    const Forms plain{path, path, path, path, path, "", "", false, false};
    expectForms(url, plain, "plain");

    HTTPUrl copy(url);
    url.prependPath("/jct", "/dec");
    expectForms(url,
                {"/jct" + path, "/jct" + path, "/dec" + path, "/jct" + path, "/dec" + path, "", "", false, false},
                "prefixed");
    expectForms(copy, plain, "copy of the prefixed one");

    HTTPUrl shallow;
    // Assignment to an existing object must keep the two apart just as copy construction does.
    shallow = copy;
    shallow.setOrigUrlShallow("/other");
    EXPECT_EQ(shallow.origUrl(), "/other");
    EXPECT_EQ(shallow.origPath(), path);
    EXPECT_EQ(shallow.decodedUrl(), path);
    expectForms(copy, plain, "copy of the shallow one");
    // Its own wire form as the new one.
    copy.setOrigUrlShallow(copy.origUrl().c_str());
    // The pointer passed in was to the object's own text, so the setter must not lose that text
    // before it has read it.
    expectForms(copy, plain, "own wire form");

    HTTPUrl query(copy);
    ASSERT_EQ(query.buildQueryFromEncoded("q=%41"), 0u);
    expectForms(query, {path, path + "?q=%41", path + "?q=A", path, path, "q=%41", "q=A", true, true}, "query");
    expectForms(copy, plain, "copy of the query one");

    // A failed build keeps the earlier forms; a plain build after another
    // replaces them all.
    HTTPUrl failed(copy);
    MessageCapture& capture = MessageCapture::get();
    EXPECT_EQ(failed.buildUrl("/x%00y"), 0x38cf0424u);
    EXPECT_EQ(capture.codes(), std::vector<unsigned long>{0x38cf045bu});
    EXPECT_EQ(failed.rawUrl(), "/x%00y");
    EXPECT_EQ(failed.origPath(), path);
    EXPECT_EQ(failed.decodedUrl(), path);
    HTTPUrl rebuilt;
    // This build has an escape and a query, so the plain build after it must replace differing
    // forms and drop the query.
    ASSERT_EQ(rebuilt.buildUrl("/a%20b?c"), 0u);
    ASSERT_EQ(rebuilt.buildUrl(path.c_str()), 0u);
    expectForms(rebuilt, plain, "rebuilt");
    // The argument points into a form that this very build replaces.
    ASSERT_EQ(rebuilt.buildUrl(rebuilt.decodedPath().c_str()), 0u);
    expectForms(rebuilt, plain, "rebuilt from itself");
}
