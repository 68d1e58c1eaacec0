// How a back-end junction keeps its back ends' cookies apart in the
// browser's one cookie space: junction-specific names (made on the way out,
// taken apart on the way in), the path and domain of a back end's
// Set-Cookie, the browser's cookies cleaned before they reach the back end,
// and the cookies of the response processing (the proxy's own session
// cookie, the stateful-server cookie, the supplied sign-on's challenge).
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "http/http_cookie_set.h"
#include "http/server/h_s_t.h"
#include "jctremote_junction_support.h"
#include "server/config/kx_config.h"

using namespace jctjunction_test;

namespace {

constexpr const char* kJ = "%2Fapp";  // the cookie form of "/app"

// Holds one junction at a time. SetUp makes a plain one at "/app", and a test that needs other
// flags or another point calls build again.
class BackendCookieTest : public ::testing::Test {
  protected:
    void SetUp() override { build("/app", JCT_BASICAUTH_FILTER); }

    // Replaces and destroys the junction before it, so a server pointer or a name taken from the
    // old one must be fetched again after this call. The fatal assertion leaves only build itself;
    // the calling test goes on.
    void build(const char* point, uint32_t flags) {
        Record record(point, JCT_TYPE_TCP, flags);
        record.addServer("www.example.com", 80, JCT_TYPE_TCP);
        junction_ = std::make_unique<FakeJunction>(point);
        ASSERT_EQ(0ul, junction_->buildFrom(&record.r));
    }

    // Gives the caller a fresh cookie with the fixed value "v". The steps under test change the
    // cookie in place, so each check needs its own.
    static std::unique_ptr<Cookie> cookie(const char* name, const char* path = "",
                                          const char* domain = "") {
        auto c = std::make_unique<Cookie>();
        c->name = name;
        c->value = "v";
        c->path = path;
        c->domain = domain;
        return c;
    }

    // Constructed before the test body writes to kxcfg. Members are destroyed in reverse order, so
    // the junction is gone before this object is.
    ConfigRestore config_;
    h_s_t h_;
    std::unique_ptr<FakeJunction> junction_;
};

TEST_F(BackendCookieTest, JunctionSpecificNamesAreMadeAndTakenApart) {
    struct Case {
        const char* what;
        uint32_t extraFlags;
        const char* cookiePath;  // path the back end set
        const char* mangled;     // the name the browser gets
    };
    const std::string j = kJ;
    // A made name is the marker, the junction, an optional path piece and the back end's name,
    // joined by "!". With the path flag, "/x y" becomes "/app/x y" and is then encoded as
    // %2Fapp%2Fx%20y. Without a path in the cookie, the piece comes from the request:
    // /app/dir/page gives the directory /app/dir/, so %2Fapp%2Fdir%2F.
    const Case cases[] = {
        {"plain", 0, "", "DVWEBJCT!%2Fapp!sid"},
        {"path piece from the cookie's path, junction in front", JCT_FLAG_COOKIENAMEINCLUDEPATH,
         "/x y", "DVWEBJCT!%2Fapp!%2Fapp%2Fx%20y!sid"},
        {"path piece from the page's directory", JCT_FLAG_COOKIENAMEINCLUDEPATH, "",
         "DVWEBJCT!%2Fapp!%2Fapp%2Fdir%2F!sid"},
    };
    for (const Case& c : cases) {
        build("/app", JCT_BASICAUTH_FILTER | c.extraFlags);
        auto client = parseRequest("GET /app/dir/page HTTP/1.1\r\n\r\n");
        std::string scratch;
        auto set = cookie("sid", c.cookiePath);
        junction_->mangleCookieName(client.get(), &scratch, set.get());
        EXPECT_EQ(c.mangled, set->name.str()) << c.what;
    }

    // On the way in: this junction's names lose their marker, another
    // junction's cookies are dropped, ordinary names pass.
    build("/app", JCT_BASICAUTH_FILTER);
    // A verdict of 0 passes the cookie on and 1 drops it. The name is compared only where
    // backendName is set, because a dropped cookie's name no longer matters.
    struct InCase {
        std::string name;
        int verdict;
        const char* backendName;
    };
    // The junction piece must be followed by "!": %2Fappx fails although it begins with %2Fapp,
    // and a name that ends right after the piece has no back-end name to restore. DVWEBJCTsid
    // lacks the "!" after the marker, so it counts as an ordinary name and passes unchanged.
    const InCase incoming[] = {
        {"DVWEBJCT!" + j + "!sid", 0, "sid"},
        {"DVWEBJCT!%2Fother!sid", 1, nullptr},
        {"DVWEBJCT!" + j + "x!sid", 1, nullptr},  // a longer point that starts like ours
        {"DVWEBJCT!" + j, 1, nullptr},
        {"DVWEBJCTsid", 0, "DVWEBJCTsid"},
        {"plain", 0, "plain"},
    };
    for (const InCase& c : incoming) {
        auto in = cookie(c.name.c_str());
        // No request path is needed here, since this junction puts no path piece into its names.
        EXPECT_EQ(c.verdict, junction_->demangleCookieName(in.get(), nullptr)) << c.name;
        if (c.backendName != nullptr) {
            EXPECT_EQ(c.backendName, in->name.str()) << c.name;
        }
    }
}

TEST_F(BackendCookieTest, PathPieceMustFitTheRequestAndBecomesThePath) {
    build("/app", JCT_BASICAUTH_FILTER | JCT_FLAG_COOKIENAMEINCLUDEPATH);
    // Pieces and the request's path prefix are both in their location-
    // encoded form.
    const std::string name = std::string("DVWEBJCT!") + kJ + "!" + kJ + "%2Fx!sid";
    auto fits = cookie(name.c_str());
    // The piece %2Fapp%2Fx is a prefix of the request's path, so the cookie fits. The junction's
    // %2Fapp is then taken off, and the rest, %2Fx, becomes the path, still encoded.
    EXPECT_EQ(0, junction_->demangleCookieName(fits.get(), "%2Fapp%2Fx%2Fpage"));
    EXPECT_EQ("sid", fits->name.str());
    EXPECT_EQ("%2Fx", fits->path.str());

    // A second cookie is needed because the first has already lost its marker. Here the request
    // goes to %2Fapp%2Fy, which the piece %2Fapp%2Fx does not begin, so the cookie is dropped.
    auto elsewhere = cookie(name.c_str());
    EXPECT_EQ(1, junction_->demangleCookieName(elsewhere.get(), "%2Fapp%2Fy%2Fpage"));
}

TEST_F(BackendCookieTest, PreservedNamesAndReprocessing) {
    // The numbers 4 and 10 are the lengths of the two strings. The configuration gets only a
    // pointer to this array, so the array must stay in scope for all the calls below.
    config_stanza_entry_t entries[] = {
        {const_cast<char*>("name"), const_cast<char*>("JSESSIONID"), 4, 10}};
    kxcfg.preserve_cookie_names_stanza.count = 1;
    kxcfg.preserve_cookie_names_stanza.entries = entries;

    struct Case {
        const char* what;
        uint32_t flags;
        const char* name;
        bool reprocessing;
        const char* sent;
    };
    // Name and path are decided separately. With the script flag the path becomes "/" in each row,
    // even where the name is kept because it is listed or because the junction preserves every
    // name.
    const Case cases[] = {
        {"ordinary junction keeps names", JCT_BASICAUTH_FILTER, "sid", false, "sid"},
        {"junction cookie script renames", JCT_BASICAUTH_FILTER | JCT_FLAG_SCRIPTCOOKIE, "sid",
         true, "DVWEBJCT!%2Fapp!sid"},
        {"listed name kept", JCT_BASICAUTH_FILTER | JCT_FLAG_SCRIPTCOOKIE, "JSESSIONID", true,
         "JSESSIONID"},
        {"listed names are case-sensitive", JCT_BASICAUTH_FILTER | JCT_FLAG_SCRIPTCOOKIE,
         "jsessionid", true, "DVWEBJCT!%2Fapp!jsessionid"},
        {"junction preserves every name",
         JCT_BASICAUTH_FILTER | JCT_FLAG_SCRIPTCOOKIE | JCT_FLAG_PRESERVECOOKIENAMES, "sid", true,
         "sid"},
    };
    // A virtual-host junction is always reached by its own host name.
    build("/app", JCT_BASICAUTH_FILTER | JCT_FLAG_SCRIPTCOOKIE | JCT_FLAG_VIRTUAL_HOST);
    // The script flag alone turns reprocessing on, as the rows above show; the virtual-host flag
    // turns it off again.
    EXPECT_FALSE(junction_->isRequestReprocessing());
    for (const Case& c : cases) {
        build("/app", c.flags);
        EXPECT_EQ(c.reprocessing, junction_->isRequestReprocessing()) << c.what;
        auto client = parseRequest("GET /app/page HTTP/1.1\r\n\r\n");
        std::string scratch;
        auto set = cookie(c.name, "/x");
        // The junction's own answer on reprocessing is passed in, so the flags in a row steer both
        // the renaming and the path.
        EXPECT_EQ(0, junction_->cleanSetCookie(client.get(), &scratch, set.get(), "www.example.com",
                                               junction_->isRequestReprocessing()))
            << c.what;
        EXPECT_EQ(c.sent, set->name.str()) << c.what;
        // Reached without the junction prefix: the cookie must go to every path.
        EXPECT_EQ(c.reprocessing ? "/" : "/app/x", set->path.str()) << c.what;
    }
}

TEST_F(BackendCookieTest, SetCookiePathAndDomainCleaning) {
    // The fields allowDomain and validate go into kxcfg; pathOut and domainOut are null in the
    // rows where the cookie is refused.
    struct Case {
        const char* what;
        const char* point;
        const char* path;
        const char* domain;
        int allowDomain;
        int validate;
        int verdict;
        const char* pathOut;
        const char* domainOut;
    };
    const Case cases[] = {
        {"path gets the junction", "/app", "/x", "", 0, 1, 0, "/app/x", ""},
        {"quoted relative path", "/app", "\"x\"", "", 0, 1, 0, "/app/x", ""},
        {"backslash path kept as is", "/app", "\\x", "", 0, 1, 0, "/app\\x", ""},
        {"no path stays without", "/app", "", "", 0, 1, 0, "", ""},
        {"root junction leaves paths", "/", "/x", "", 0, 1, 0, "/x", ""},
        {"dot-led suffix of the host: domain cleared", "/app", "/x", ".example.com", 0, 1, 0,
         "/app/x", ""},
        {"suffix at a dot boundary", "/app", "/x", "example.com", 0, 1, 0, "/app/x", ""},
        {"domain equal to host", "/app", "/x", "www.example.com", 0, 1, 0, "/app/x", ""},
        {"suffix not at a dot", "/app", "/x", "ample.com", 0, 1, 1, nullptr, nullptr},
        {"domain without a dot", "/app", "/x", "com", 0, 1, 1, nullptr, nullptr},
        {"domain longer than the host", "/app", "/x", "a.www.example.com", 0, 1, 1, nullptr,
         nullptr},
        {"other domain", "/app", "/x", ".other.org", 0, 1, 1, nullptr, nullptr},
        {"domain allowed: kept, root path kept", "/app", "/", ".example.com", 1, 1, 0, "/",
         ".example.com"},
        {"domain allowed, other path prefixed", "/app", "/x", ".example.com", 1, 1, 0, "/app/x",
         ".example.com"},
        {"no validation keeps a foreign domain", "/app", "/x", ".other.org", 0, 0, 0, "/app/x",
         ".other.org"},
    };
    for (const Case& c : cases) {
        // Both switches are written for every row, so no row inherits a setting from the one
        // before.
        kxcfg.junction_allow_backend_domain_cookies = c.allowDomain;
        kxcfg.junction_validate_backend_domain_cookies = c.validate;
        build(c.point, JCT_BASICAUTH_FILTER);
        auto client = parseRequest("GET /app/page HTTP/1.1\r\n\r\n");
        std::string scratch;
        auto set = cookie("sid", c.path, c.domain);
        EXPECT_EQ(c.verdict, junction_->cleanSetCookie(client.get(), &scratch, set.get(),
                                                       "www.example.com", false))
            << c.what;
        // A refused cookie has no expected output, and a null pointer must not be compared with a
        // string.
        if (c.verdict != 0) continue;
        EXPECT_EQ(c.pathOut, set->path.str()) << c.what;
        EXPECT_EQ(c.domainOut, set->domain.str()) << c.what;
        // Reprocessing is passed as false, so cleaning must leave the name alone.
        EXPECT_EQ("sid", set->name.str()) << c.what;
    }
}

TEST_F(BackendCookieTest, TransparentPathLeavesPaths) {
    build("/app", JCT_BASICAUTH_FILTER | JCT_FLAG_TRANSPARENT_PATH);
    auto client = parseRequest("GET /app/page HTTP/1.1\r\n\r\n");
    std::string scratch;
    auto set = cookie("sid", "x");
    EXPECT_EQ(
        0, junction_->cleanSetCookie(client.get(), &scratch, set.get(), "www.example.com", false));
    // Neither the junction nor a leading slash is added: on a transparent-path junction the
    // relative "x" goes out exactly as it came.
    EXPECT_EQ("x", set->path.str());
}

// The browser's cookies on their way to the back end, through the whole
// request preparation.
class BackendRequestCookieTest : public BackendCookieTest {
  protected:
    // Runs the full request preparation and returns the back end's cookies as "name=value", in the
    // order of the cookie set. The text is copied out because the backend request ends with this
    // call.
    std::vector<std::string> backendCookies(const std::string& request) {
        auto client = parseRequest(request);
        HTTPRequest backend;
        HTTPResponse response(0);
        JunctionServer* stateful = nullptr;
        RequestInfo* info = nullptr;
        EXPECT_EQ(0ul, junction_->prepareRequest(&h_, client.get(), &backend, &stateful, &info,
                                                 &response));
        // The prepared info belongs to the caller, and deleting it is harmless if the pointer is
        // still null.
        delete info;
        std::vector<std::string> out;
        CookieSetIterator it(backend.cookies);
        while (it.moveNext()) {
            const Cookie* c = it.current();
            // The path is appended only when there is one, so expected strings without ";path="
            // also prove that no path was sent.
            out.push_back(c->name.str() + "=" + c->value.str() +
                          (c->path.str().empty() ? "" : ";path=" + c->path.str()));
        }
        return out;
    }
};

TEST_F(BackendRequestCookieTest, BrowserCookiesGetTheirBackEndNames) {
    const std::vector<std::string> expected = {"a=1", "sid=2", "b=4"};
    // The marked sid gets its plain name back and the cookie of %2Fother disappears; the others
    // keep their order and values.
    EXPECT_EQ(expected,
              backendCookies(std::string("GET /app/x HTTP/1.1\r\ncookie: a=1; DVWEBJCT!") + kJ +
                             "!sid=2; DVWEBJCT!%2Fother!sid=3; b=4\r\n\r\n"));
}

TEST_F(BackendRequestCookieTest, RfcPathsMustBeBelowTheJunction) {
    // A cookie the browser sends with its path (the RFC 2965 form) is kept
    // only when it was set through this junction; the path loses the point.
    const std::vector<std::string> expected = {"a=1;path=/x", "KV_STATEFUL_1=2;path=/app/y"};
    // The path /app/x of cookie a becomes /x, and c is dropped because /other is not below /app.
    // The stateful cookie is an exception: its path must be below the junction as well, but it
    // stays /app/y.
    EXPECT_EQ(expected, backendCookies("GET /app/x HTTP/1.1\r\ncookie: a=1; $Path=\"/app/x\"; "
                                       "KV_STATEFUL_1=2; $Path=/app/y; c=3; $Path=/other\r\n\r\n"));
}

TEST_F(BackendRequestCookieTest, PathNamedCookiesMostSpecificFirst) {
    build("/app", JCT_BASICAUTH_FILTER | JCT_FLAG_COOKIENAMEINCLUDEPATH);
    // The shallow piece stands for /app/, the deep one for /app/a/b/ and the other for /app/z/.
    // The page /app/a/b/page lies below the first two only, so the third is dropped.
    const std::string shallow = std::string("DVWEBJCT!") + kJ + "!" + kJ + "%2F!sid=shallow";
    const std::string deep = std::string("DVWEBJCT!") + kJ + "!" + kJ + "%2Fa%2Fb%2F!sid=deep";
    const std::string other = std::string("DVWEBJCT!") + kJ + "!" + kJ + "%2Fz%2F!sid=elsewhere";
    const std::vector<std::string> expected = {"x=1", "sid=deep", "sid=shallow"};
    // The browser sends the shallow cookie first and the deep one last, yet the deep one must come
    // before the shallow one. Both are called sid at the back end, so a reader that takes the
    // first match gets the most specific. The cookie without a path piece goes ahead of both.
    EXPECT_EQ(expected, backendCookies("GET /app/a/b/page HTTP/1.1\r\ncookie: " + shallow +
                                       "; x=1; " + other + "; " + deep + "\r\n\r\n"));
}

// The back end's response on its way to the browser.
class BackendResponseCookieTest : public BackendCookieTest {
  protected:
    // Takes a request through preparation and then feeds an answer to the response processing,
    // leaving the results in the members for the test to inspect. The text in setCookies must be
    // whole header lines, each ended by CRLF, because the next header is put directly behind it.
    // The resend flag carries a value in as well as out.
    unsigned long process(const std::string& setCookies, bool* resend, RequestInfo* info = nullptr,
                          uint32_t status = 200) {
        client_ = parseRequest("GET /app/dir/page HTTP/1.1\r\nhost: proxy\r\n\r\n");
        backend_ = std::make_unique<HTTPRequest>();
        JunctionServer* stateful = nullptr;
        RequestInfo* prepared = nullptr;
        response_ = std::make_unique<HTTPResponse>(0);
        EXPECT_EQ(0ul, junction_->prepareRequest(&h_, client_.get(), backend_.get(), &stateful,
                                                 &prepared, response_.get()));
        // This info is dropped on purpose: processing gets the one passed by the test, which can
        // thus set the stateful fields itself.
        delete prepared;
        // Parse the back end's answer as the server would.
        const std::string text = "HTTP/1.1 " + std::to_string(status) + " X\r\n" + setCookies +
                                 "content-length: 0\r\n\r\n";
        // The copy has no terminating zero, so the stream must go by the length it is given.
        char* copy = static_cast<char*>(std::malloc(text.size()));
        std::memcpy(copy, text.data(), text.size());
        auto* in = new BufferInStream(copy, text.size(), true);
        HTTPParser parser(65536);
        // Replaces the response used during preparation, so the parser starts with an empty one.
        // Cookie pointers from an earlier call to process are invalid from here on.
        response_ = std::make_unique<HTTPResponse>(0);
        EXPECT_EQ(0ul, parser.parseResponse(in, response_.get(), 1));
        // The qualified name bypasses virtual dispatch, so this implementation runs even if the
        // fake junction overrides it.
        return junction_->ThirdPartyJunction::processResponse(
            &h_, &h_.client_ident, info, junction_->servers()[0], client_.get(), backend_.get(),
            response_.get(), resend);
    }

    std::unique_ptr<HTTPRequest> client_;
    std::unique_ptr<HTTPRequest> backend_;
    std::unique_ptr<HTTPResponse> response_;
};

TEST_F(BackendResponseCookieTest, ProxyCookiesAreNeverSetByABackEnd) {
    kxcfg.session_tcp_session_cookie_name = const_cast<char*>("KV-H-session-id");
    kxcfg.failover_failover_cookie_name = const_cast<char*>("KV-FAILOVER");
    bool resend = false;
    // The session cookie differs from the configured name in its letter case and must still be
    // caught. Dropping cookies does not fail the response: the status stays 0 and the harmless app
    // cookie gets through with /app before its path.
    ASSERT_EQ(0ul, process("set-cookie: kv-h-SESSION-id=stolen; Path=/\r\n"
                           "set-cookie: KV-FAILOVER=x\r\nset-cookie: app=1; Path=/p\r\n"
                           "set-cookie: bad=1; Domain=other.org\r\n",
                           &resend));
    EXPECT_FALSE(resend);
    EXPECT_EQ(nullptr, response_->cookies.getByName("kv-h-SESSION-id"));
    EXPECT_EQ(nullptr, response_->cookies.getByName("KV-FAILOVER"));
    EXPECT_EQ(nullptr, response_->cookies.getByName("bad"));
    ASSERT_NE(nullptr, response_->cookies.getByName("app"));
    EXPECT_EQ("/app/p", response_->cookies.getByName("app")->path.str());

    // Nor under a junction-specific name on a junction that renames cookies.
    build("/app", JCT_BASICAUTH_FILTER | JCT_FLAG_SCRIPTCOOKIE);
    ASSERT_EQ(0ul, process("set-cookie: KV-H-session-id=stolen\r\nset-cookie: app=1\r\n", &resend));
    // The exact count shows that the session cookie is missing under its plain name and under a
    // junction-specific one, so the check for proxy names must not be misled by the renaming.
    ASSERT_EQ(1, response_->cookies.count());
    EXPECT_NE(nullptr, response_->cookies.getByName("DVWEBJCT!%2Fapp!app"));
}

TEST_F(BackendResponseCookieTest, StatefulCookieNamesTheServerOrIsCleared) {
    build("/app", JCT_BASICAUTH_FILTER | JCT_FLAG_STATEFUL);
    // The name ends in the server's id, so it is read after build and stays right for all three
    // calls, which use the same junction.
    const std::string name = "KV_STATEFUL_" + junction_->servers()[0]->uuidText();
    bool resend = false;
    RequestInfo fresh;
    ASSERT_EQ(0ul, process("", &resend, &fresh));
    const Cookie* set = response_->cookies.getByName(name.c_str());
    ASSERT_NE(nullptr, set);
    // The value is the encoded junction point and the path is "/", so the browser returns the
    // cookie for every path on the proxy.
    EXPECT_EQ(kJ, set->value.str());
    EXPECT_EQ("/", set->path.str());

    RequestInfo matched;
    // The request already carried the right cookie, so nothing has to be set again.
    matched.statefulMatch = true;
    ASSERT_EQ(0ul, process("", &resend, &matched));
    EXPECT_EQ(0, response_->cookies.count());

    // The server the cookie named failed: the browser is told to forget
    // the cookie and gets the one of the server that answered instead.
    RequestInfo stale;
    stale.statefulMatch = true;
    // A match alone would suppress the cookie, as in the step above; the stale mark overrides that
    // and leads to two cookies, one cleared and one new.
    stale.statefulStale = true;
    stale.statefulName = "KV_STATEFUL_gone";
    stale.statefulValue = kJ;
    ASSERT_EQ(0ul, process("", &resend, &stale));
    const Cookie* cleared = response_->cookies.getByName("KV_STATEFUL_gone");
    ASSERT_NE(nullptr, cleared);
    // A maximum age of zero makes a browser discard the cookie at once.
    EXPECT_EQ("0", cleared->maxAge.str());
    EXPECT_NE(nullptr, response_->cookies.getByName(name.c_str()));
}

TEST_F(BackendResponseCookieTest, ChallengesByBasicAuthenticationMode) {
    // The field resent is the value resend has on entry, true when the request has already been
    // sent a second time; resend is the value expected afterwards.
    struct Case {
        const char* what;
        uint32_t mode;
        bool resent;
        const char* setCookies;
        unsigned long status;
        bool resend;
    };
    // Only the supply mode can ask for another try, and only when the challenge brought a cookie
    // and the request was not yet repeated. The last row has the same cookie as the one before it,
    // but with resent true it ends in QNFWA0606E and resets the flag, which keeps a back end that
    // challenges every time from causing an endless loop.
    const Case cases[] = {
        {"ignore: the client sees the challenge", JCT_BASICAUTH_IGNORE, false, "", 0, false},
        {"filter: refused", JCT_BASICAUTH_FILTER, false, "", QNFWA0607E, false},
        {"supply without cookies: wrong target", JCT_BASICAUTH_SUPPLY, false, "", QNFWA0606E,
         false},
        {"supply with cookies: sent again", JCT_BASICAUTH_SUPPLY, false,
         "set-cookie: backend-session=42\r\n", 0, true},
        {"supply, second challenge", JCT_BASICAUTH_SUPPLY, true,
         "set-cookie: backend-session=42\r\n", QNFWA0606E, false},
    };
    kxcfg.server_allow_unauth_ba_supply = 1;
    for (const Case& c : cases) {
        build("/app", c.mode);
        bool resend = c.resent;
        EXPECT_EQ(c.status, process(c.setCookies, &resend, nullptr, 401)) << c.what;
        EXPECT_EQ(c.resend, resend) << c.what;
        if (c.resend) {
            // The cookie from the challenge is put into the backend request under its own name, so
            // the repeated request carries the back end's new session.
            const Cookie* back = backend_->cookies.getByName("backend-session");
            ASSERT_NE(nullptr, back) << c.what;
            EXPECT_EQ("42", back->value.str());
        }
    }
}

}  // namespace
