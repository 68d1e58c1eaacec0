// A cookie set that borrows another's cookies (the request to a back end
// made from the client's): whatever the junction does to it, it must read
// and be written as a copy edited the same way would, the client's cookies
// must be left as they were, and a change to the client's set or its end
// must not reach the borrower.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "dvweb/BufferStream.h"
#include "http/http_cookie.h"
#include "http/http_cookie_parse.h"
#include "http/http_cookie_set.h"
#include "http/http_request.h"
#include "http/http_writer.h"
#include "cookie_test_support.h"
#include "loopback_pair.h"

namespace {

using http_test::readAll;

// Read without an iterator, so that reading copies nothing.
std::vector<std::string> describe(const CookieSet& set) {
    std::vector<std::string> out;
    set.visit([&](const Cookie& c) {
        out.push_back(c.name.str() + "=" + c.value.str() + (c.path.view().empty() ? "" : ";p=" + c.path.str()) +
                      ";x=" + std::to_string(c.expiryTime));
    });
    return out;
}

using cookie_test::cookieLine;
using cookie_test::Edit;
using cookie_test::EditCase;
using cookie_test::editCases;
using cookie_test::makeCookie;

void fill(HTTPRequest& client) {
    addCookieToSet(&client, cookie_test::kEditedLine);
    // A cached expiry travels with a copy.
    client.cookies.getByNameToChange("theme")->expiryTime = 42;
}

// The back end's cookies, borrowed and edited, against a copy edited alike:
// the same cookies in the same order, the same line written last on the
// wire, and the client's cookies untouched (the very same objects).
TEST(HttpCookieBorrow, BorrowedCookiesReadAndWriteAsAnEditedCopy) {
    for (const EditCase& c : editCases()) {
        SCOPED_TRACE(c.what);
        HTTPRequest client;
        fill(client);
        const std::vector<std::string> clientBefore = describe(client.cookies);
        const Cookie* clientTheme = client.cookies.getByName("theme");

        HTTPRequest copied;
        copied.copyFrom(client, HTTPMessage::copyAll);
        HTTPRequest borrowed;
        borrowed.copyAllShowingHeaders(client);
        // Only read: the cookie is the client's own object, not a copy.
        EXPECT_EQ(borrowed.cookies.getByName("theme"), clientTheme);
        for (const Edit& edit : c.edits) {
            edit(copied.cookies);
            edit(borrowed.cookies);
        }
        EXPECT_EQ(describe(borrowed.cookies), describe(copied.cookies));
        EXPECT_EQ(borrowed.cookies.count(), copied.cookies.count());
        EXPECT_EQ(cookieLine(borrowed), cookieLine(copied));
        EXPECT_EQ(describe(client.cookies), clientBefore);
        EXPECT_EQ(client.cookies.getByName("theme"), clientTheme);
    }
}

// A change to the client's set after the back end's borrowed from it, or
// the client's end, leaves the back end's cookies as they were: what it
// still borrowed becomes its own first.
TEST(HttpCookieBorrow, TheLenderChangingOrEndingLeavesTheBorrowerAsItWas) {
    const std::vector<std::pair<const char*, Edit>> changes = {
        {"a borrowed cookie removed", [](CookieSet& s) { s.removeByName("theme"); }},
        {"a borrowed cookie replaced", [](CookieSet& s) { s.put(makeCookie("app", "new"), byName); }},
        {"a borrowed cookie changed in place", [](CookieSet& s) { s.getByNameToChange("last")->value = "y"; }},
        {"a borrowed cookie changed while walked", [](CookieSet& s) {
             CookieSetIterator it(s);
             while (it.moveNext()) it.current()->value = "walked";
         }},
        {"a borrowed cookie taken out", [](CookieSet& s) {
             CookieSetIterator it(s);
             if (it.moveNext()) delete it.removeCurrent();
         }},
        {"emptied", [](CookieSet& s) { s.empty(); }},
        {"a copy of another set taken", [](CookieSet& s) {
             CookieSet other;
             other.put(makeCookie("other", "1"), byName);
             s.copyFrom(other);
         }},
    };
    for (const auto& [what, change] : changes) {
        SCOPED_TRACE(what);
        HTTPRequest client;
        fill(client);
        HTTPRequest borrowed;
        borrowed.copyAllShowingHeaders(client);
        borrowed.cookies.removeByName("session");
        borrowed.cookies.getByNameToChange("theme")->path = "/own";
        const std::vector<std::string> before = describe(borrowed.cookies);
        const std::string lineBefore = cookieLine(borrowed);

        change(client.cookies);
        EXPECT_EQ(describe(borrowed.cookies), before);
        EXPECT_EQ(cookieLine(borrowed), lineBefore);
        // Later edits are its own alone.
        borrowed.cookies.removeByName("last");
        EXPECT_NE(describe(borrowed.cookies), before);
    }

    SCOPED_TRACE("the client's request ends first");
    auto client = std::make_unique<HTTPRequest>();
    fill(*client);
    HTTPRequest borrowed;
    borrowed.copyAllShowingHeaders(*client);
    borrowed.cookies.removeByName("app");
    const std::vector<std::string> before = describe(borrowed.cookies);
    client.reset();
    EXPECT_EQ(describe(borrowed.cookies), before);
    EXPECT_EQ(cookieLine(borrowed), "Cookie: session=s1; theme=dark; last=z\r\n");
}

// Sets borrowing from one client's are apart from each other; one emptied or
// ended lets the client go, and a set lent from while it borrows lends its
// own copies.
TEST(HttpCookieBorrow, SeveralBorrowersAreApartAndABorrowerLendsItsOwnCopies) {
    HTTPRequest client;
    fill(client);
    auto first = std::make_unique<CookieSet>();
    CookieSet second;
    first->borrowFrom(client.cookies);
    second.borrowFrom(client.cookies);
    first->getByNameToChange("app")->value = "first";
    second.removeByName("app");
    EXPECT_EQ(first->getByName("app")->value.str(), "first");
    EXPECT_EQ(second.getByName("app"), nullptr);
    EXPECT_EQ(client.cookies.getByName("app")->value.str(), "a1");

    first.reset();
    second.empty();
    client.cookies.getByNameToChange("session")->value = "s2";
    EXPECT_EQ(second.count(), 0);

    CookieSet middle;
    middle.borrowFrom(client.cookies);
    middle.put(makeCookie("middle", "m"), byName);
    CookieSet last;
    last.borrowFrom(middle);
    client.cookies.empty();
    EXPECT_EQ(describe(last), (std::vector<std::string>{"session=s2;x=0", "app=a1;x=0", "theme=dark;x=42",
                                                         "app=a2;x=0", "last=z;x=0", "middle=m;x=0"}));
    EXPECT_EQ(describe(middle), describe(last));
}

}  // namespace
