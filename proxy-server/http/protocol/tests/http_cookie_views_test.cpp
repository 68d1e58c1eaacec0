// A request's cookies read from its held head stay views of the received
// line until something asks for one as an object. Whatever is done to
// them, they must read, count and be written as the objects the general
// reader makes of the same line would, edited alike; and a set that borrows
// them (the back end's request) must keep reading them after the client's
// request has ended.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "dvweb/BufferStream.h"
#include "http/http_cookie.h"
#include "http/http_cookie_parse.h"
#include "http/http_cookie_set.h"
#include "http/http_head_text.h"
#include "http/http_request.h"
#include "http/http_writer.h"
#include "kvtest/msg_capture.h"
#include "cookie_test_support.h"
#include "loopback_pair.h"
#include "server/config/kx_config.h"

namespace {

using http_test::readAll;

using cookie_test::cookieLine;
using cookie_test::describe;
using cookie_test::Edit;
using cookie_test::EditCase;
using cookie_test::editCases;
using cookie_test::makeCookie;
using cookie_test::Pre410CookieHandling;

// A head's copy of a text, let go with the test's hold.
struct Head {
    explicit Head(std::string_view text) : head(HTTPHeadText::copyOf(text.data(), text.size())) {
        head->bytes()[text.size()] = '\0';
    }
    ~Head() { head->release(); }
    Head(const Head&) = delete;
    Head& operator=(const Head&) = delete;
    std::string_view text() const { return {head->bytes(), head->length()}; }

    HTTPHeadText* head;
};

// The same, read without making a cookie for a view.
std::vector<std::string> describeHeld(const CookieSet& set) {
    std::vector<std::string> out;
    set.visitHeld([&](const CookieSet::Held& held) {
        if (held.cookie != nullptr) {
            out.push_back(describe(*held.cookie));
        } else {
            out.push_back("[" + std::string(held.name) + "]=[" + std::string(held.value) + "]");
        }
    });
    return out;
}

int32_t views(const CookieSet& set) {
    int32_t count = 0;
    set.visitHeld([&](const CookieSet::Held& held) { count += held.cookie == nullptr ? 1 : 0; });
    return count;
}

class CookieViews : public ::testing::Test {
protected:
    void SetUp() override {
        // The parser's trace level lives in the serviceability components.
        kvtest::MessageCapture::get();
    }
};

// Plain lines (what browsers send) are taken as views, every other line as
// objects; either way the cookies, their sizes and the "Cookie" line
// written are those of the objects read from the same line.
TEST_F(CookieViews, ALineReadAsViewsReadsAndWritesAsObjects) {
    using namespace std::string_literals;
    const std::string longValue(3000, 'v');
    const struct {
        std::string line;
        bool plain;
    } lines[] = {
        {"a=b", true},
        {"SESSION=0123456789abcdef; theme=dark; lang=en-GB", true},
        {"a=b;c=d;e=f", true},
        {" \t a \t = \t b \t ; \t c \t = \t d \t ", true},
        {"a=b c; a b=c d", true},
        {"a=; =b; =; a; a;b", true},
        {"a=b; ", true},
        {"a=b;;", true},
        {"; a=b", true},
        {" ; ; ", true},
        {"a=1; A=2; a=3; b=4", true},
        {"a=b=c; token=abc==", true},
        {"a=b, c=d", true},
        {"one=1; two=2; three=3; four=4; five=5; six=6; seven=7; eight=8; nine=9", true},
        {"a=" + longValue + "; b=c", true},
        {"caf\xc3\xa9=cr\xc3\xa8me; \xff\xfe=\x80", true},
        // A NUL ends the line.
        {"a=b\0c=d"s, true},
        // Lines the general scanner reads.
        {"a=\"b;c\"; d=e", false},
        {"$Version=1; a=b; $Path=/x; $Domain=.example.com", false},
        {"a=b; $Secure", false},
    };
    for (const int pre410 : {0, 1}) {
        Pre410CookieHandling option(pre410);
        for (const auto& [line, plain] : lines) {
            SCOPED_TRACE("pre410=" + std::to_string(pre410) + " line=[" + line.substr(0, 60) + "]");
            HTTPRequest objects;
            addCookieToSet(objects.cookies, std::string_view(line));
            ASSERT_EQ(views(objects.cookies), 0);

            Head head(line);
            HTTPRequest viewed;
            addCookieToSet(viewed.cookies, head.text(), head.head);
            EXPECT_EQ(views(viewed.cookies), plain ? viewed.cookies.count() : 0);
            EXPECT_EQ(describeHeld(viewed.cookies), describe(objects.cookies));
            EXPECT_EQ(describe(viewed.cookies), describe(objects.cookies));
            EXPECT_EQ(viewed.cookies.count(), objects.cookies.count());
            EXPECT_EQ(viewed.cookies.getSize(), objects.cookies.getSize());
            EXPECT_EQ(cookieLine(viewed), cookieLine(objects));

            // A second line of the same head joins the first one's views.
            Head twice(line + "\n" + line);
            HTTPRequest both;
            HTTPRequest bothObjects;
            const std::string_view text = twice.text();
            addCookieToSet(both.cookies, text.substr(0, line.size()), twice.head);
            addCookieToSet(both.cookies, text.substr(line.size() + 1), twice.head);
            addCookieToSet(bothObjects.cookies, std::string_view(line));
            addCookieToSet(bothObjects.cookies, std::string_view(line));
            EXPECT_EQ(describe(both.cookies), describe(bothObjects.cookies));
            EXPECT_EQ(cookieLine(both), cookieLine(bothObjects));
        }
    }
}

// A line outside the head, or of another head than the one the set's views
// lie in, is read as objects.
TEST_F(CookieViews, OnlyTheHeldHeadsLinesBecomeViews) {
    Head first("a=1; b=2");
    Head second("c=3");
    const std::string outside = "d=4";
    HTTPRequest request;
    addCookieToSet(request.cookies, first.text(), first.head);
    addCookieToSet(request.cookies, second.text(), second.head);
    addCookieToSet(request.cookies, std::string_view(outside), first.head);
    EXPECT_EQ(views(request.cookies), 2);
    EXPECT_EQ(describeHeld(request.cookies),
              (std::vector<std::string>{"[a]=[1]", "[b]=[2]", "[c]=[3]", "[d]=[4]"}));
    EXPECT_EQ(cookieLine(request), "Cookie: a=1; b=2; c=3; d=4\r\n");
}

constexpr const char* kLine = cookie_test::kEditedLine;

// The client's cookies as views and as objects, each edited alike, directly
// and through a borrowing back-end request: the same cookies, the same
// values found, the same line written, and the client's untouched.
TEST_F(CookieViews, EditedViewsReadAndWriteAsEditedObjects) {
    for (const EditCase& c : editCases()) {
        SCOPED_TRACE(c.what);
        Head head(kLine);
        HTTPRequest viewed;
        addCookieToSet(viewed.cookies, head.text(), head.head);
        ASSERT_EQ(views(viewed.cookies), 5);
        HTTPRequest objects;
        addCookieToSet(&objects, kLine);
        const std::vector<std::string> clientBefore = describe(objects.cookies);

        HTTPRequest viewedBorrower;
        viewedBorrower.copyAllShowingHeaders(viewed);
        HTTPRequest objectsBorrower;
        objectsBorrower.copyAllShowingHeaders(objects);
        for (const Edit& edit : c.edits) {
            edit(objectsBorrower.cookies);
            edit(viewedBorrower.cookies);
        }
        EXPECT_EQ(describe(viewedBorrower.cookies), describe(objectsBorrower.cookies));
        EXPECT_EQ(describeHeld(viewedBorrower.cookies), describe(objectsBorrower.cookies));
        EXPECT_EQ(viewedBorrower.cookies.count(), objectsBorrower.cookies.count());
        EXPECT_EQ(viewedBorrower.cookies.getSize(), objectsBorrower.cookies.getSize());
        EXPECT_EQ(cookieLine(viewedBorrower), cookieLine(objectsBorrower));
        for (const char* name : {"session", "app", "theme", "last", "added", "none"}) {
            std::string_view viewedValue, objectsValue;
            EXPECT_EQ(viewedBorrower.cookies.findValue(name, &viewedValue),
                      objectsBorrower.cookies.findValue(name, &objectsValue));
            EXPECT_EQ(viewedValue, objectsValue) << name;
            EXPECT_EQ(viewedBorrower.cookies.has(name), objectsBorrower.cookies.getByName(name) != nullptr);
        }
        EXPECT_EQ(describe(viewed.cookies), clientBefore);
        EXPECT_EQ(cookieLine(viewed), cookieLine(objects));

        // The same edits on the client's own cookies.
        for (const Edit& edit : c.edits) {
            edit(objects.cookies);
            edit(viewed.cookies);
        }
        EXPECT_EQ(describe(viewed.cookies), describe(objects.cookies));
        EXPECT_EQ(viewed.cookies.getSize(), objects.cookies.getSize());
        EXPECT_EQ(cookieLine(viewed), cookieLine(objects));
    }
}

// Removing by several names at once is removing by each in turn.
TEST_F(CookieViews, RemovingBySeveralNamesIsRemovingByEach) {
    const std::vector<std::vector<const char*>> lists = {
        {}, {"session"}, {"app", "last"}, {nullptr, "", "theme"}, {"Session", "ap", "apps", "la"},
        {"session", "app", "theme", "last"},
    };
    for (const auto& names : lists) {
        Head head(kLine);
        HTTPRequest each;
        HTTPRequest atOnce;
        addCookieToSet(each.cookies, head.text(), head.head);
        addCookieToSet(atOnce.cookies, head.text(), head.head);
        for (const char* name : names) each.cookies.removeByName(name);
        atOnce.cookies.removeByNames(names.data(), names.size());
        EXPECT_EQ(describeHeld(atOnce.cookies), describeHeld(each.cookies)) << names.size();
    }
}

// Forwarded as they came but for the session cookie, a request's cookies
// make no object: the junction's removal and the writer read the views.
TEST_F(CookieViews, ForwardingWithoutTheSessionCookieMakesNoObject) {
    Head head(kLine);
    HTTPRequest client;
    addCookieToSet(client.cookies, head.text(), head.head);
    std::string_view session;
    ASSERT_TRUE(client.cookies.findValue("session", &session));
    EXPECT_EQ(session, "s1");
    EXPECT_TRUE(head.head->holds(session.data()));

    HTTPRequest backend;
    backend.copyAllShowingHeaders(client);
    backend.cookies.removeByName("session");
    EXPECT_EQ(cookieLine(backend), "Cookie: app=a1; theme=dark; app=a2; last=z\r\n");
    EXPECT_EQ(views(backend.cookies), backend.cookies.count());
    EXPECT_EQ(views(client.cookies), client.cookies.count());
}

// The back end's request keeps the head its views lie in: the client's
// request may end first, its head's block be taken again, and the views
// still read the line as it came.
TEST_F(CookieViews, ABorrowerKeepsReadingViewsAfterTheClientEnds) {
    auto head = std::make_unique<Head>(kLine);
    auto client = std::make_unique<HTTPRequest>();
    addCookieToSet(client->cookies, head->text(), head->head);
    HTTPRequest backend;
    backend.copyAllShowingHeaders(*client);
    CookieSet copy;
    copy.copyFrom(client->cookies);
    backend.cookies.removeByName("app");
    client.reset();
    head.reset();
    // Blocks of the same size are taken again and written over.
    const std::string other(std::strlen(kLine), 'X');
    std::vector<std::unique_ptr<Head>> reused;
    for (int i = 0; i < 4; ++i) reused.push_back(std::make_unique<Head>(other));
    EXPECT_EQ(cookieLine(backend), "Cookie: session=s1; theme=dark; last=z\r\n");
    EXPECT_EQ(describeHeld(copy), (std::vector<std::string>{"[session]=[s1]", "[app]=[a1]", "[theme]=[dark]",
                                                             "[app]=[a2]", "[last]=[z]"}));
}

}  // namespace
