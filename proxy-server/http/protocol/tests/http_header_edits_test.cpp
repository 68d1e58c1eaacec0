// A header set that shows another's headers with its own edits beside them
// (the request to a back end made from the client's): every read, walk and
// written head must be what a copy of the other set, edited the same way,
// gives, and the other set must be left as it was. Either set may change or
// end first.
#include <gtest/gtest.h>

#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "dvweb/BufferInStream.h"
#include "dvweb/BufferStream.h"
#include "http/http_header_name.h"
#include "http/http_header_set_iterator.h"
#include "http/http_parser.h"
#include "http/http_request.h"
#include "http/http_writer.h"
#include "loopback_pair.h"

namespace {

using http_test::readAll;

// Named headers enough to share buckets of the named table (16 of them),
// well-known values read in place, a repeated one and cookies.
const std::string kClientHead =
    "GET /app/page?q=1 HTTP/1.1\r\n"
    "Host: front.example\r\n"
    "User-Agent: agent/7.0\r\n"
    "Accept: text/html\r\n"
    "Accept: image/png\r\n"
    "Accept-Language: en\r\n"
    "Referer: http://front.example/app/\r\n"
    "Connection: keep-alive\r\n"
    "Upgrade-Insecure-Requests: 1\r\n"
    "Sec-Fetch-Dest: document\r\n"
    "Sec-Fetch-Mode: navigate\r\n"
    "Sec-Fetch-Site: same-origin\r\n"
    "Sec-Fetch-User: ?1\r\n"
    "DNT: 1\r\n"
    "X-Forwarded-For: 192.0.2.1\r\n"
    "X-Request-Id: abc-123\r\n"
    "X-One: 1\r\n"
    "X-Two: 2\r\n"
    "X-Three: 3\r\n"
    "X-Four: 4\r\n"
    "X-Five: 5\r\n"
    "X-Six: 6\r\n"
    "X-Seven: 7\r\n"
    "Cookie: a=1; b=2\r\n"
    "\r\n";

void parse(const std::string& text, HTTPRequest& request) {
    std::string bytes = text;
    BufferInStream in(bytes.data(), bytes.size(), false);
    HTTPParser parser(65536);
    ASSERT_EQ(parser.parseRequest(&in, &request, 0), 0u);
}

// Every header as the writer reads it and as an object, in walking order,
// with the slot each is in.
std::vector<std::string> walk(HTTPHeaderSet& set) {
    std::vector<std::string> out;
    HTTPHeaderSetIterator it(set);
    while (it.moveNext()) {
        const std::string name = it.getHeaderName()->str();
        const std::string view(it.getHeaderValueView());
        EXPECT_EQ(view, it.getHeaderValue()->str()) << name;
        out.push_back(std::to_string(it.getHeaderIndex()) + " " + name + ": " + view);
    }
    return out;
}

std::string written(HTTPRequest& request) {
    BufferStream out;
    HTTPWriter writer;
    EXPECT_EQ(writer.writeRequestNoBody(&request, &out), 0u);
    return readAll(out);
}

using Edit = std::function<void(HTTPHeaderSet&)>;

struct EditCase {
    const char* what;
    std::vector<Edit> edits;
};

// Values lent to the sets; they must come out of every case as they went in.
const ZUTF8String_7_0_0 kLentVia("HTTP/1.1 proxy.example:443");
const ZUTF8String_7_0_0 kLentHost("back.example:8080");
const ZUTF8String_7_0_0 kLentUser("lent-user");

void expectLentUnchanged() {
    EXPECT_EQ("HTTP/1.1 proxy.example:443", kLentVia.str());
    EXPECT_EQ("back.example:8080", kLentHost.str());
    EXPECT_EQ("lent-user", kLentUser.str());
}

const HTTPHeaderName kSecFetchMode("sec-fetch-mode");
const HTTPHeaderName kAbsent("x-not-sent");

std::vector<EditCase> editCases() {
    return {
        {"nothing", {}},
        {"slots removed, one of them absent", {[](HTTPHeaderSet& s) { s.remove(HDR_HOST); },
                                               [](HTTPHeaderSet& s) { s.remove(HDR_CONNECTION); },
                                               [](HTTPHeaderSet& s) { s.remove(HDR_TE); }}},
        {"slots removed together: the client's, one of this set's own, absent ones",
         {[](HTTPHeaderSet& s) { s.put(HDR_YT_USER, "alice"); },
          [](HTTPHeaderSet& s) {
              s.removeSlots(HTTPHeaderSet::slotBits(
                  {HDR_HOST, HDR_CONNECTION, HDR_YT_USER, HDR_TE, HDR_EXPECT, HDR_AUTHORIZATION}));
          },
          [](HTTPHeaderSet& s) { s.append(HDR_CONNECTION, "close"); }}},
        {"slot replaced, slot added, number put",
         {[](HTTPHeaderSet& s) { s.put(HDR_REFERER, "http://back.example/app/"); },
          [](HTTPHeaderSet& s) { s.put(HDR_YT_USER, "alice"); },
          [](HTTPHeaderSet& s) { s.put(HDR_CONTENT_LENGTH, 0); }}},
        {"appended to a client value and to a new slot",
         {[](HTTPHeaderSet& s) { s.append(HDR_ACCEPT, "text/plain"); },
          [](HTTPHeaderSet& s) { s.append(HDR_VIA, "HTTP/1.1 proxy:443"); },
          [](HTTPHeaderSet& s) { s.append(HDR_VIA, "second"); }}},
        {"removed, then added again",
         {[](HTTPHeaderSet& s) { s.remove(HDR_USER_AGENT); },
          [](HTTPHeaderSet& s) { s.append(HDR_USER_AGENT, "proxy-agent"); }}},
        {"client value changed through its object",
         {[](HTTPHeaderSet& s) { s.getZString(HDR_ACCEPT_LANGUAGE)->assign("de"); },
          [](HTTPHeaderSet& s) { s.getOrMake(HDR_USER_AGENT)->append(" extra"); }}},
        {"named removed by text and by name, absent ones too",
         {[](HTTPHeaderSet& s) { s.remove("DNT"); }, [](HTTPHeaderSet& s) { s.remove(kSecFetchMode); },
          [](HTTPHeaderSet& s) { s.remove(kAbsent); }, [](HTTPHeaderSet& s) { s.remove("x-also-absent"); }}},
        {"only absent named removed", {[](HTTPHeaderSet& s) { s.remove(kAbsent); }}},
        {"named added, replaced and appended",
         {[](HTTPHeaderSet& s) { s.put("iv-new", "new"); }, [](HTTPHeaderSet& s) { s.put("X-Three", "three"); },
          [](HTTPHeaderSet& s) { s.append("x-request-id", "def-456"); },
          [](HTTPHeaderSet& s) { s.put("max-forwards", 4); }}},
        {"named removed and added again goes to its bucket's head",
         {[](HTTPHeaderSet& s) { s.remove("x-one"); }, [](HTTPHeaderSet& s) { s.put("x-one", "again"); }}},
        {"named value changed through its object",
         {[](HTTPHeaderSet& s) { s.getZString("x-six")->assign("six"); },
          [](HTTPHeaderSet& s) { s.getOrMake("x-eight")->assign("8"); }}},
        {"a value of the set put under another name",
         {[](HTTPHeaderSet& s) { s.put("x-copied", s.get("x-two")); },
          [](HTTPHeaderSet& s) { s.put(HDR_LOCATION, s.get(HDR_HOST)); },
          [](HTTPHeaderSet& s) { s.put(HDR_HOST, s.get(HDR_HOST), ":8443"); }}},
        {"digest challenge appended", {[](HTTPHeaderSet& s) { s.append(HDR_WWW_AUTHENTICATE, "Digest a=1, b=2", 1); }}},
        {"values lent: a new slot and one in place of the client's",
         {[](HTTPHeaderSet& s) { s.lend(HDR_VIA, kLentVia); }, [](HTTPHeaderSet& s) { s.lend(HDR_HOST, kLentHost); }}},
        {"lent values appended to, changed through their objects, put over",
         {[](HTTPHeaderSet& s) { s.lend(HDR_VIA, kLentVia); }, [](HTTPHeaderSet& s) { s.append(HDR_VIA, "second"); },
          [](HTTPHeaderSet& s) { s.lend(HDR_HOST, kLentHost); },
          [](HTTPHeaderSet& s) { s.getZString(HDR_HOST)->append(":1"); },
          [](HTTPHeaderSet& s) { s.lend(HDR_REFERER, kLentUser); },
          [](HTTPHeaderSet& s) { s.put(HDR_REFERER, "http://back.example/"); },
          [](HTTPHeaderSet& s) { s.lend(HDR_YT_USER, kLentUser); },
          [](HTTPHeaderSet& s) { s.getOrMake(HDR_YT_USER)->assign("bob"); },
          [](HTTPHeaderSet& s) { s.lend(HDR_YT_GROUPS, kLentUser); },
          [](HTTPHeaderSet& s) { s.put(HDR_YT_GROUPS, s.get(HDR_YT_GROUPS), "-2"); }}},
        {"lent values removed alone and together, lent over one another",
         {[](HTTPHeaderSet& s) { s.lend(HDR_VIA, kLentVia); }, [](HTTPHeaderSet& s) { s.remove(HDR_VIA); },
          [](HTTPHeaderSet& s) { s.lend(HDR_YT_USER, kLentUser); },
          [](HTTPHeaderSet& s) { s.lend(HDR_HOST, kLentUser); },
          [](HTTPHeaderSet& s) { s.lend(HDR_HOST, kLentHost); },
          [](HTTPHeaderSet& s) { s.removeSlots(HTTPHeaderSet::slotBits({HDR_YT_USER, HDR_ACCEPT})); },
          [](HTTPHeaderSet& s) { s.put(HDR_ACCEPT_LANGUAGE, "fr"); },
          [](HTTPHeaderSet& s) { s.lend(HDR_ACCEPT_LANGUAGE, kLentUser); }}},
        {"lent, emptied, then filled",
         {[](HTTPHeaderSet& s) { s.lend(HDR_VIA, kLentVia); }, [](HTTPHeaderSet& s) { s.removeAll(); },
          [](HTTPHeaderSet& s) { s.put(HDR_VIA, "after"); }, [](HTTPHeaderSet& s) { s.lend(HDR_HOST, kLentHost); }}},
        {"emptied, then filled",
         {[](HTTPHeaderSet& s) { s.removeAll(); }, [](HTTPHeaderSet& s) { s.put(HDR_HOST, "only.example"); },
          [](HTTPHeaderSet& s) { s.put("x-only", "1"); }}},
    };
}

// The request a back end gets, made by copying and by showing the client's
// headers, edited alike: the same headers in the same order, the same head
// on the wire, and the client's request untouched.
TEST(HttpHeaderEdits, ShowingTheClientsHeadersReadsAndWritesAsACopy) {
    for (const EditCase& c : editCases()) {
        SCOPED_TRACE(c.what);
        HTTPRequest client;
        parse(kClientHead, client);
        const std::vector<std::string> clientBefore = walk(client.headers);
        const std::string clientWritten = written(client);

        HTTPRequest copied;
        copied.copyFrom(client, HTTPMessage::copyAll);
        HTTPRequest shown;
        shown.copyAllShowingHeaders(client);
        for (const Edit& edit : c.edits) {
            edit(copied.headers);
            edit(shown.headers);
        }
        EXPECT_EQ(walk(shown.headers), walk(copied.headers));
        EXPECT_EQ(written(shown), written(copied));
        EXPECT_EQ(shown.headers.getSize(), copied.headers.getSize());
        for (const char* name : {"host", "accept", "user-agent", "dnt", "x-one", "x-three", "x-not-sent",
                                 "via", "cookie"}) {
            const char* a = shown.headers.get(name);
            const char* b = copied.headers.get(name);
            EXPECT_EQ(a == nullptr, b == nullptr) << name;
            if (a != nullptr && b != nullptr) {
                EXPECT_STREQ(a, b) << name;
            }
        }
        EXPECT_EQ(walk(client.headers), clientBefore);
        EXPECT_EQ(written(client), clientWritten);
        expectLentUnchanged();
    }
    // Nothing lent went back to the thread's values as a value of a set's
    // own: values taken since are others, and writing them leaves the
    // lent ones alone.
    HTTPHeaderSet later;
    for (uint32_t slot = 1; slot <= HTTP_HDR_MAX; ++slot) later.put(slot, "later");
    expectLentUnchanged();
}

// The header lines written in one pass over the set are the ones written
// header by header along its walk, in the same order: for the client's set,
// for one showing it and for a copy, whatever was edited.
TEST(HttpHeaderEdits, HeaderLinesWrittenInOnePassFollowTheWalk) {
    auto alongTheWalk = [](HTTPMessage& message) {
        BufferStream out;
        HTTPWriter writer;
        HTTPHeaderSetIterator it(message.headers);
        while (it.moveNext()) EXPECT_EQ(writer.writeHeader(&it, &out), 0u);
        return readAll(out);
    };
    auto inOnePass = [](HTTPMessage& message) {
        BufferStream out;
        HTTPWriter writer;
        EXPECT_EQ(writer.writeHeaders(&message, &out), 0u);
        return readAll(out);
    };
    for (const EditCase& c : editCases()) {
        SCOPED_TRACE(c.what);
        HTTPRequest client;
        parse(kClientHead, client);
        HTTPRequest shown;
        shown.copyAllShowingHeaders(client);
        HTTPRequest copied;
        copied.copyFrom(client, HTTPMessage::copyAll);
        for (const Edit& edit : c.edits) {
            edit(shown.headers);
            edit(copied.headers);
        }
        for (HTTPMessage* message : std::initializer_list<HTTPMessage*>{&client, &shown, &copied}) {
            const std::string lines = inOnePass(*message);
            EXPECT_EQ(lines, alongTheWalk(*message));
        }
    }
}

// A change to the client's set after the back end's was made from it, or
// the client's end, must not reach the back end's: what it still showed
// becomes its own first.
TEST(HttpHeaderEdits, TheShownSetChangingOrEndingLeavesTheEditedOneAsItWas) {
    const std::vector<std::pair<const char*, Edit>> changes = {
        {"a shown slot replaced", [](HTTPHeaderSet& s) { s.put(HDR_ACCEPT, "changed"); }},
        {"a shown slot removed", [](HTTPHeaderSet& s) { s.remove(HDR_USER_AGENT); }},
        {"a shown value changed through its object",
         [](HTTPHeaderSet& s) { s.getZString(HDR_ACCEPT_LANGUAGE)->assign("changed"); }},
        {"a shown named header changed", [](HTTPHeaderSet& s) { s.getZString("x-two")->assign("changed"); }},
        {"a named header removed", [](HTTPHeaderSet& s) { s.remove("x-four"); }},
        {"a slot the edited set removed while the client had none added",
         [](HTTPHeaderSet& s) { s.put(HDR_TE, "trailers"); }},
        {"emptied", [](HTTPHeaderSet& s) { s.removeAll(); }},
        {"a copy of another set taken", [](HTTPHeaderSet& s) {
             HTTPHeaderSet other;
             other.put(HDR_HOST, "other.example");
             s.copyFrom(other);
         }},
    };
    for (const auto& [what, change] : changes) {
        SCOPED_TRACE(what);
        HTTPRequest client;
        parse(kClientHead, client);
        HTTPRequest shown;
        shown.copyAllShowingHeaders(client);
        shown.headers.remove(HDR_HOST);
        shown.headers.put(HDR_VIA, "proxy");
        shown.headers.remove("x-five");
        shown.headers.remove(HDR_TE);
        HTTPRequest expected;
        expected.copyFrom(shown, HTTPMessage::copyAll);
        const std::vector<std::string> before = walk(expected.headers);

        change(client.headers);
        EXPECT_EQ(walk(shown.headers), before);
        // Later edits are its own alone.
        shown.headers.put(HDR_ACCEPT, "after");
        expected.headers.put(HDR_ACCEPT, "after");
        EXPECT_EQ(walk(shown.headers), walk(expected.headers));
        EXPECT_EQ(written(shown), written(expected));
    }

    SCOPED_TRACE("the client's request ends first");
    auto client = std::make_unique<HTTPRequest>();
    parse(kClientHead, *client);
    HTTPRequest shown;
    shown.copyAllShowingHeaders(*client);
    shown.headers.put("x-seven", "seven");
    HTTPRequest expected;
    expected.copyFrom(shown, HTTPMessage::copyAll);
    client.reset();
    EXPECT_EQ(walk(shown.headers), walk(expected.headers));
    EXPECT_EQ(written(shown), written(expected));
}

// Sets showing the same client's headers are apart from each other, and one
// emptied or ended lets the client go: the client changes freely after.
TEST(HttpHeaderEdits, SeveralSetsShowingOneAreApartAndEmptyingOneLetsItGo) {
    HTTPRequest client;
    parse(kClientHead, client);
    auto first = std::make_unique<HTTPHeaderSet>();
    HTTPHeaderSet second;
    first->showEditsOver(client.headers);
    second.showEditsOver(client.headers);
    first->put(HDR_HOST, "first.example");
    second.remove(HDR_HOST);
    EXPECT_STREQ(first->get(HDR_HOST), "first.example");
    EXPECT_EQ(second.get(HDR_HOST), nullptr);
    EXPECT_STREQ(client.headers.get(HDR_HOST), "front.example");

    first.reset();
    second.removeAll();
    EXPECT_EQ(second.get(HDR_ACCEPT), nullptr);
    client.headers.put(HDR_HOST, "changed.example");
    EXPECT_STREQ(client.headers.get(HDR_HOST), "changed.example");
    EXPECT_EQ(second.get(HDR_HOST), nullptr);

    // A set shown while it shows another is read through its own copy.
    HTTPHeaderSet middle;
    middle.showEditsOver(client.headers);
    middle.put(HDR_VIA, "middle");
    HTTPHeaderSet last;
    last.showEditsOver(middle);
    EXPECT_STREQ(last.get(HDR_HOST), "changed.example");
    EXPECT_STREQ(last.get(HDR_VIA), "middle");
    EXPECT_STREQ(last.get("x-two"), "2");
}

}  // namespace

// A header put and read by a name made once is the one put and read by its
// text: a well-known name in any case goes to its slot, a named one to the
// same bucket and place in the walk, present or absent, in a set of its own
// or in one showing another.
TEST(HttpHeaderEdits, PutAndReadByAPreparedNameAsByItsText) {
    struct NameCase {
        const char* name;
        const char* value;
    };
    const std::vector<NameCase> cases = {
        {"Location", "http://back.example/"},      // a slot, absent
        {"accept", "text/plain"},                  // a slot the client sent
        {"cache-control", "private, no-cache"},    // named, absent
        {"X-Three", "three"},                      // named, present, another case
        {"x-seven", ""},                           // named, present, emptied
    };
    for (const NameCase& c : cases) {
        SCOPED_TRACE(c.name);
        const HTTPHeaderName prepared(c.name);
        HTTPRequest client;
        parse(kClientHead, client);
        HTTPRequest byText;
        byText.copyFrom(client, HTTPMessage::copyAll);
        HTTPRequest byName;
        byName.copyFrom(client, HTTPMessage::copyAll);
        HTTPRequest shown;
        shown.copyAllShowingHeaders(client);

        const char* before = client.headers.get(c.name);
        EXPECT_EQ(byName.headers.get(prepared) == nullptr, before == nullptr);
        if (before != nullptr) {
            EXPECT_STREQ(byName.headers.get(prepared), before);
            EXPECT_STREQ(shown.headers.get(prepared), before);
        }

        const std::vector<std::string> clientBefore = walk(client.headers);
        byText.headers.put(c.name, c.value);
        byName.headers.put(prepared, c.value);
        shown.headers.put(prepared, c.value);
        EXPECT_EQ(walk(byName.headers), walk(byText.headers));
        EXPECT_EQ(walk(shown.headers), walk(byText.headers));
        EXPECT_EQ(written(byName), written(byText));
        EXPECT_EQ(written(shown), written(byText));
        EXPECT_STREQ(byName.headers.get(prepared), c.value);
        EXPECT_STREQ(shown.headers.get(prepared), c.value);
        EXPECT_EQ(walk(client.headers), clientBefore);
    }
    // A name that names nothing sets and finds nothing.
    HTTPRequest empty;
    const HTTPHeaderName none;
    empty.headers.put(none, "x");
    EXPECT_EQ(empty.headers.get(none), nullptr);
    EXPECT_TRUE(walk(empty.headers).empty());
}

// A value lent under a name without a slot is read, walked, written, sized
// and copied as the same text put there, whatever follows: changes through
// every way in, removal, emptying, more lent values than the set keeps, one
// value under two names; in a set of its own and in one showing another.
// The lent values come out as they went in.
TEST(HttpHeaderEdits, ANamedValueLentIsThatValuePut) {
    static const ZUTF8String_7_0_0 kNoCache("private, no-cache");
    static const ZUTF8String_7_0_0 kOther("lent other");
    const HTTPHeaderName cacheControl("cache-control");
    const HTTPHeaderName three("x-three");
    const HTTPHeaderName extra("x-lent-extra");
    const HTTPHeaderName via("Via");
    // One step: `give` lends the value in one set and puts its text in the
    // other; the rest is done to both alike.
    using Give = std::function<void(HTTPHeaderSet&, const HTTPHeaderName&, const ZUTF8String_7_0_0&)>;
    using Step = std::function<void(HTTPHeaderSet&, const Give&)>;
    auto give = [](const HTTPHeaderName& name, const ZUTF8String_7_0_0& value) -> Step {
        return [&name, &value](HTTPHeaderSet& s, const Give& g) { g(s, name, value); };
    };
    auto both = [](Edit edit) -> Step { return [edit](HTTPHeaderSet& s, const Give&) { edit(s); }; };
    struct LendCase {
        const char* what;
        std::vector<Step> steps;
    };
    const std::vector<LendCase> cases = {
        {"a new name", {give(cacheControl, kNoCache)}},
        {"over a name the client sent, which keeps its place", {give(three, kOther)}},
        {"a name with a slot", {give(via, kOther)}},
        {"put over", {give(cacheControl, kNoCache), both([](HTTPHeaderSet& s) { s.put("cache-control", "max-age=0"); })}},
        {"put over by its prepared name",
         {give(cacheControl, kNoCache),
          both([&cacheControl](HTTPHeaderSet& s) { s.put(cacheControl, "no-store"); })}},
        {"appended to", {give(cacheControl, kNoCache), both([](HTTPHeaderSet& s) { s.append("Cache-Control", "x"); })}},
        {"changed through its object",
         {give(cacheControl, kNoCache), both([](HTTPHeaderSet& s) { s.getZString("cache-control")->append("!"); })}},
        {"another named header changed through its object",
         {give(cacheControl, kNoCache), both([](HTTPHeaderSet& s) { s.getOrMake("x-two")->assign("two"); })}},
        {"removed by text, then put again",
         {give(cacheControl, kNoCache), both([](HTTPHeaderSet& s) { s.remove("cache-control"); }),
          both([](HTTPHeaderSet& s) { s.put("cache-control", "again"); })}},
        {"removed by its prepared name, then lent again",
         {give(cacheControl, kNoCache), both([&cacheControl](HTTPHeaderSet& s) { s.remove(cacheControl); }),
          give(cacheControl, kOther)}},
        {"lent over itself and over another lent value",
         {give(cacheControl, kNoCache), give(cacheControl, kNoCache), give(cacheControl, kOther)}},
        {"more lent than the set keeps", {give(cacheControl, kNoCache), give(three, kOther), give(extra, kNoCache)}},
        {"one value under two names, one removed",
         {give(cacheControl, kNoCache), give(extra, kNoCache),
          both([&extra](HTTPHeaderSet& s) { s.remove(extra); })}},
        {"emptied, then filled",
         {give(cacheControl, kNoCache), both([](HTTPHeaderSet& s) { s.removeAll(); }),
          both([](HTTPHeaderSet& s) { s.put("x-after", "1"); }), give(extra, kOther)}},
    };
    const Give lend = [](HTTPHeaderSet& s, const HTTPHeaderName& n, const ZUTF8String_7_0_0& v) { s.lend(n, v); };
    const Give put = [](HTTPHeaderSet& s, const HTTPHeaderName& n, const ZUTF8String_7_0_0& v) {
        s.put(n, v.getChars());
    };
    for (const bool showing : {false, true}) {
        for (const LendCase& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (showing ? ", showing the client's" : ""));
            HTTPRequest client;
            parse(kClientHead, client);
            HTTPRequest lent;
            HTTPRequest putIn;
            if (showing) {
                lent.copyAllShowingHeaders(client);
            } else {
                lent.copyFrom(client, HTTPMessage::copyAll);
            }
            putIn.copyFrom(client, HTTPMessage::copyAll);
            for (const Step& step : c.steps) {
                step(lent.headers, lend);
                step(putIn.headers, put);
            }
            EXPECT_EQ(walk(lent.headers), walk(putIn.headers));
            EXPECT_EQ(written(lent), written(putIn));
            EXPECT_EQ(lent.headers.getSize(), putIn.headers.getSize());
            for (const char* name : {"cache-control", "x-three", "x-lent-extra", "via", "x-two"}) {
                const char* a = lent.headers.get(name);
                const char* b = putIn.headers.get(name);
                EXPECT_EQ(a == nullptr, b == nullptr) << name;
                if (a != nullptr && b != nullptr) {
                    EXPECT_STREQ(a, b) << name;
                }
            }
            HTTPRequest copy;
            copy.copyFrom(lent, HTTPMessage::copyAll);
            lent.headers.removeAll();
            EXPECT_EQ(walk(copy.headers), walk(putIn.headers));
            EXPECT_EQ(kNoCache.str(), "private, no-cache");
            EXPECT_EQ(kOther.str(), "lent other");
        }
    }
}
