// The generated responses over a real page root: the copy chosen by
// Accept-Language, Accept-Charset and "user-agent" rules, the 406 answer,
// macros with their escaping and charset conversion, redirects, the
// error-page map and the localised message page.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kv/kv_msg.h"
#include "kv/kv_trace.h"
#include "pages/zkn_macro_elements.h"
#include "pages/zkn_proxy_i18n_response.h"
#include "pages/zkn_proxy_macro_response.h"
#include "pages_world.h"
#include "pic_msgs.h"
#include "zkn_log_capture.h"

namespace {

using zkntest::bodyOf;
using zkntest::hasCommand;
using zkntest::headerOf;
using zkntest::PageRequest;
using zkntest::PagesWorld;
using zkntest::ProxyRig;

const std::string k406 = "24 406";
const std::string k200 = "24 200";

struct Sent {
    unsigned long status = 0;
    int answerCode = 0;
    std::vector<std::string> commands;
    std::string body() const { return bodyOf(commands); }
};

template <class Send>
Sent run(const PageRequest& request, Send send) {
    ProxyRig rig;
    request.apply(rig);
    rig.build(request.method == "HEAD");
    Sent sent;
    sent.status = send(rig);
    sent.answerCode = rig.transaction->answerCode();
    sent.commands = rig.commands();
    return sent;
}

class Pages : public testing::Test {
protected:
    void SetUp() override { world = std::make_unique<PagesWorld>(); }
    void TearDown() override { world.reset(); }

    unsigned long load(ZKNProxyi18nMacroFile& page, const char* name) {
        return page.initialize(world->configMgr, ZKNStringRef("www"), name, ZKNMacro::zkn_macro_all, false);
    }

    std::unique_ptr<PagesWorld> world;
};

struct ChoiceCase {
    const char* what;
    std::vector<std::string> headers;
    const char* expected;  // the copy's first word, or "406"
};

TEST_F(Pages, TheCopyIsChosenByLanguageCharsetAndUserAgent) {
    ZKNProxyi18nMacroFile page;
    ASSERT_EQ(load(page, "t.html"), 0u);
    const std::vector<ChoiceCase> cases = {
        {"no headers", {}, "C-utf8"},
        {"a language with a utf-8 copy", {"Accept-Language: fr"}, "fr-utf8"},
        {"preference order", {"Accept-Language: es;q=0.9, fr;q=0.5, de;q=0.1"}, "fr-utf8"},
        {"a language and its charset", {"Accept-Language: de", "Accept-Charset: iso-8859-1"}, "de-latin1"},
        {"the charset of a copy, letter case ignored", {"Accept-Language: de", "Accept-Charset: ISO-8859-1"},
         "de-latin1"},
        {"the German table is chosen and has no utf-8 copy", {"Accept-Language: de"}, "406"},
        {"a user-agent rule", {"User-Agent: Legacy Browser 1.0"}, "fr-utf8"},
        {"a user-agent rule with its charset", {"User-Agent: OldGerman/2"}, "de-latin1"},
        {"the wildcard language is the default one", {"Accept-Language: *"}, "C-utf8"},
        {"an unknown language falls to C", {"Accept-Language: es"}, "C-utf8"},
        {"a language directory without the page", {"Accept-Language: xx"}, "406"},
        {"a path in the header selects nothing outside the root", {"Accept-Language: ../../etc, ../etc"}, "C-utf8"},
        {"a path in the charset header", {"Accept-Language: fr", "Accept-Charset: ../../etc"}, "fr-utf8"},
    };
    for (const ChoiceCase& c : cases) {
        PageRequest request;
        request.headers = c.headers;
        const Sent sent = run(request, [&](ProxyRig& rig) { return page.sendFile(rig.transaction.get(), nullptr); });
        EXPECT_EQ(sent.status, 0u) << c.what;
        if (std::string(c.expected) == "406") {
            EXPECT_TRUE(hasCommand(sent.commands, k406)) << c.what;
            EXPECT_EQ(sent.answerCode, zkn_send_default_rsp_to_client) << c.what;
            EXPECT_EQ(sent.body(), "") << c.what;
        } else {
            EXPECT_TRUE(hasCommand(sent.commands, k200)) << c.what;
            EXPECT_EQ(sent.answerCode, zkn_send_rsp_to_client) << c.what;
            EXPECT_EQ(sent.body().substr(0, std::string(c.expected).size()), c.expected) << c.what << ": "
                                                                                        << sent.body();
            EXPECT_EQ(sent.body().find("SECRET"), std::string::npos) << c.what;
        }
    }
}

TEST_F(Pages, NoCopyInAnyCharsetIsLoggedAnd406) {
    auto& log = zkntest::LogCapture::get();
    ZKNProxyi18nMacroFile page;
    ASSERT_EQ(load(page, "t.html"), 0u);
    PageRequest request;
    request.headers = {"Accept-Language: de"};
    const Sent sent = run(request, [&](ProxyRig& rig) { return page.sendFile(rig.transaction.get(), nullptr); });
    EXPECT_TRUE(hasCommand(sent.commands, k406));
    EXPECT_NE(log.textOf(DVZIC0792E).find("t.html"), std::string::npos) << log.textOf(DVZIC0792E);
    EXPECT_NE(log.textOf(DVZIC0792E).find("de,C"), std::string::npos) << log.textOf(DVZIC0792E);

    log.clear();
    request.headers = {"Accept-Language: es"};
    run(request, [&](ProxyRig& rig) { return page.sendFile(rig.transaction.get(), nullptr); });
    EXPECT_NE(log.textOf(DVZIC0782E).find("es,C"), std::string::npos) << "only the appended C matched";
}

TEST_F(Pages, MacrosAreFilledEscapedAndConverted) {
    ZKNProxyi18nMacroFile page;
    ASSERT_EQ(load(page, "values.html"), 0u);
    PageRequest request;
    request.port = 8080;
    request.headers = {"Referer: http://back.example:81/a b<x", "Cookie: theme=<b>"};
    const Sent sent = run(request, [&](ProxyRig& rig) {
        const ZKNStringRef user("J\xc3\xb6rg <script>", -1);
        const ZKNStringRef custom("<i>", -1);
        ZKNMacro::Elements set(rig.transaction->cachingAllocator(), -1, 0, &user, nullptr, &custom);
        set.hostName.set("evil.example/x y", -1);
        set.postURL.set("/post here", -1);
        static const char body[] = "hi?>";
        set.body = ZKNBuffer(body, 4);
        set.oldSession = true;
        const unsigned long status = page.sendFile(rig.transaction.get(), &set);
        EXPECT_EQ(set.errorCode, 0) << "an error code of -1 becomes 0 in the set";
        return status;
    });
    ASSERT_EQ(sent.status, 0u);
    const std::string body = sent.body();
    for (const char* line : {
             "U=J&#195;&#182;rg &lt;script&gt;\n",  // UTF-8 page: the bytes stay, escaped
             "EC=0x00000000\n",
             "ET=\n",
             "URL=http://www.example.com:8080/index.html\n",
             "H=evil.example\n",
             "HSB=\n",
             "R=http://back.example:81/a%20b%3Cx\n",
             "BU=http://back.example:81/a%20b%3Cx\n",
             "BN=BACK\n",
             "C=&lt;i&gt;\n",
             "PU=/post%20here\n",
             "CK=theme=&lt;b&gt;\n",
             "B=aGk%2FPg%3D%3D\n",
             "OS=1\n",
             "M=%METHOD%\n",
             "P=%PROTOCOL%\n",
         })
        EXPECT_NE(body.find(line), std::string::npos) << line << "\n" << body;
}

TEST_F(Pages, ValuesAreConvertedIntoThePagesCharsetBeforeEscaping) {
    ZKNProxyi18nMacroFile page;
    ASSERT_EQ(load(page, "t.html"), 0u);
    PageRequest request;
    request.headers = {"Accept-Language: de", "Accept-Charset: iso-8859-1"};
    const Sent sent = run(request, [&](ProxyRig& rig) {
        const ZKNStringRef user("J\xc3\xb6rg", -1);
        ZKNMacro::Elements set(rig.transaction->cachingAllocator(), -1, 0, &user, nullptr, nullptr);
        return page.sendFile(rig.transaction.get(), &set);
    });
    EXPECT_EQ(sent.body(), "de-latin1 J&#246;rg") << "one ISO-8859-1 byte, then escaped";
}

TEST_F(Pages, WithoutASetTheRequestSuppliesTheValues) {
    ZKNProxyi18nMacroFile page;
    ASSERT_EQ(load(page, "values.html"), 0u);
    PageRequest request;
    request.secure = true;
    request.port = 443;
    request.method = "POST";
    request.body = "password=hunter2";
    const Sent sent = run(request, [&](ProxyRig& rig) { return page.sendFile(rig.transaction.get(), nullptr); });
    const std::string body = sent.body();
    for (const char* line : {"U=\n", "EC=\n", "H=www.example.com\n", "HB=\n", "HSB=https://www.example.com\n",
                             "R=Unknown\n", "BU=/\n", "BN=HOME\n", "B=\n", "OS=\n"})
        EXPECT_NE(body.find(line), std::string::npos) << line << "\n" << body;
    PageRequest plain;
    plain.port = 8080;
    const std::string other =
        run(plain, [&](ProxyRig& rig) { return page.sendFile(rig.transaction.get(), nullptr); }).body();
    EXPECT_NE(other.find("HB=http://www.example.com:8080\nHSB=\n"), std::string::npos) << other;
}

// Captures what the base trace service writes.
class TraceCapture {
public:
    TraceCapture() { kv_trace_set_writer(&TraceCapture::write, this); }
    ~TraceCapture() { kv_trace_set_writer(nullptr, nullptr); }
    std::string all;

private:
    static void write(const char*, const char*, int, int, const char* text, void* self) {
        static_cast<TraceCapture*>(self)->all += std::string(text) + "\n";
    }
};

// The page's URLs (the request's, the referer) may carry tokens in their
// queries (a vouch-for or cross-domain token on the request that led to a
// login page): the trace shows them without the query.
TEST_F(Pages, ThePageTraceHidesCookiesBodiesAndQueries) {
    ZKNProxyi18nMacroFile page;
    ASSERT_EQ(load(page, "values.html"), 0u);
    ASSERT_NE(ZKNProxyTransaction::m_trace, nullptr);
    ZKNProxyTransaction::m_trace->setLevel(8);
    TraceCapture trace;
    PageRequest request;
    request.method = "POST";
    request.body = "password=hunter2";
    request.uri = "/index.html?x=1&KV-VF=secret-url-token";
    request.headers = {"Cookie: KV-SESSION=secret-session-id",
                       "Referer: http://back.example/p?KV-ID=secret-referer-token"};
    const Sent sent = run(request, [&](ProxyRig& rig) {
        ZKNMacro::Elements set(rig.transaction->cachingAllocator(), -1, 0, nullptr, nullptr, nullptr);
        return page.sendFile(rig.transaction.get(), &set);
    });
    ZKNProxyTransaction::m_trace->setLevel(0);
    EXPECT_NE(sent.body().find("secret-session-id"), std::string::npos) << "the page itself carries it";
    EXPECT_NE(trace.all.find("Constructing the macro file response"), std::string::npos) << trace.all;
    EXPECT_NE(trace.all.find("<hidden>"), std::string::npos) << trace.all;
    EXPECT_EQ(trace.all.find("secret-session-id"), std::string::npos) << trace.all;
    EXPECT_EQ(trace.all.find("cGFzc3dvcmQ9aHVudGVyMg"), std::string::npos) << trace.all;
    EXPECT_NE(sent.body().find("secret-url-token"), std::string::npos) << "the page keeps the URL whole";
    for (const char* secret : {"secret-url-token", "secret-referer-token"})
        EXPECT_EQ(trace.all.find(secret), std::string::npos) << secret << "\n" << trace.all;
    EXPECT_NE(trace.all.find("http://www.example.com/index.html?<hidden>"), std::string::npos) << trace.all;
}

TEST_F(Pages, BadPageSetUps) {
    auto& log = zkntest::LogCapture::get();
    {
        ZKNProxyi18nMacroFile page;
        EXPECT_EQ(load(page, "../t.html"), 0x35f02035u);
        EXPECT_NE(log.textOf(0x35f02547).find("../t.html"), std::string::npos);
        EXPECT_FALSE(page.initialized());
    }
    {
        ZKNProxyi18nMacroFile page;
        EXPECT_EQ(load(page, "german_only.html"), 0x35f02004u);
        EXPECT_NE(log.textOf(DVZIC1144E).find("german_only.html (lang: C charset: utf-8)"), std::string::npos)
            << log.textOf(DVZIC1144E);
        ProxyRig rig;
        rig.build();
        ZKNString language, charset;
        const ZKNMacroFile* file = nullptr;
        ZKNProxyi18nResponse::ZKNProxyi18nMsgTxt message;
        EXPECT_EQ(page.findMacroFile(rig.transaction.get(), -1, &language, &charset, &file, &message), 0x35f02010u);
    }
    {
        // The page root cannot be read.
        const std::string html = world->pages.substr(0, world->pages.size() - 1);
        std::filesystem::rename(html, html + ".away");
        ZKNProxyi18nMacroFile page;
        const unsigned long status = load(page, "t.html");
        std::filesystem::rename(html + ".away", html);
        EXPECT_EQ(status, 0x35f02004u);
        EXPECT_NE(log.textOf(DVZIC0005E).find("nls/html"), std::string::npos) << log.textOf(DVZIC0005E);
    }
}

TEST_F(Pages, RedirectsAreExpandedAndEncodedOnce) {
    struct Case {
        const char* what;
        const char* url;
        PageRequest request;
        bool withSet;
        const char* location;
    };
    PageRequest plain8080;
    plain8080.port = 8080;
    PageRequest secure8443;
    secure8443.secure = true;
    secure8443.port = 8443;
    PageRequest plain80;
    const std::vector<Case> cases = {
        {"a relative page", "login.html", plain8080, false, "http://www.example.com:8080/login.html"},
        {"a relative page on a secure port", "login.html", secure8443, false,
         "https://www.example.com:8443/login.html"},
        {"the default port is left out", "/a/b", plain80, false, "http://www.example.com/a/b"},
        {"an absolute URL in capitals", "HTTP://other.example/x", plain80, false, "HTTP://other.example/x"},
        {"values encoded, reserved characters kept", "https://o.example/l?u=%USERNAME%&e=%ERROR_CODE%", plain80, true,
         "https://o.example/l?u=a%20b%3C&=?&e=0x35F02188"},
        {"a page macro stays and is encoded", "/x?c=%CUSTOM%", plain80, true,
         "http://www.example.com/x?c=%25CUSTOM%25"},
        {"no set: user, code and level empty", "/x?u=%USERNAME%&e=%ERROR_CODE%&l=%AUTHNLEVEL%&o=%OLDSESSION%", plain80,
         false, "http://www.example.com/x?u=&e=&l=&o="},
        {"referrer fall-backs", "/x?r=%REFERER%&b=%BACK_URL%&m=%METHOD%&p=%PROTOCOL%", plain80, false,
         "http://www.example.com/x?r=Unknown&b=/&m=GET&p=http"},
        {"the request's URL", "/login?url=%URL%", plain80, false,
         "http://www.example.com/login?url=http://www.example.com/index.html"},
    };
    for (const Case& c : cases) {
        ZKNProxyi18nMacroURL redirect;
        ASSERT_EQ(redirect.initialize(world->configMgr, ZKNStringRef("www"), c.url, ZKNMacro::zkn_macro_all), 0u)
            << c.what;
        const Sent sent = run(c.request, [&](ProxyRig& rig) {
            const ZKNStringRef user("a b<&=?", -1);
            ZKNMacro::Elements set(rig.transaction->cachingAllocator(), 0x35f02188, 0, &user, nullptr, nullptr);
            return redirect.sendRedirect(rig.transaction.get(), c.withSet ? &set : nullptr);
        });
        EXPECT_EQ(sent.status, 0u) << c.what;
        EXPECT_EQ(sent.answerCode, zkn_send_rsp_to_client) << c.what;
        EXPECT_TRUE(hasCommand(sent.commands, "24 302")) << c.what;
        EXPECT_EQ(headerOf(sent.commands, "Location"), c.location) << c.what;
    }
}

TEST_F(Pages, ConfiguredResourcesArePagesOrRedirects) {
    auto& log = zkntest::LogCapture::get();
    ZKNProxyMacroResponse page, redirect, refused;
    ASSERT_EQ(page.initialize(world->configMgr, "www", "t.html", true, true), 0u);
    EXPECT_TRUE(page.isFile());
    ASSERT_EQ(redirect.initialize(world->configMgr, "www", "https://login.example/", true, true), 0u);
    EXPECT_FALSE(redirect.isFile());
    EXPECT_EQ(refused.initialize(world->configMgr, "www", "t.html", false, true), 0x35f02035u);
    EXPECT_NE(log.textOf(DVZIC0795E).find("t.html"), std::string::npos);
    EXPECT_EQ(page.initialize(world->configMgr, "www", "t.html", true, true), 0x35f0200fu);
}

TEST_F(Pages, ConfiguredResourcesAreReadFromTheirEntries) {
    auto& log = zkntest::LogCapture::get();
    PagesWorld hosts(
        "[kvweb-plugins]\nlogin-page = t.html\nlocked-page = /locked\n"
        "[other]\nlogin-page = https://login.example/\n"
        "[pages]\nform = t.html\n[pages:other]\nform = /form\n");
    struct Case {
        const char* what;
        const char* host;
        const char* stanza;
        const char* entry;
        unsigned long status;
        bool isFile;
    };
    const std::vector<Case> cases = {
        {"the global entry", "www", "kvweb-plugins", "login-page", 0, true},
        {"the host's own stanza first", "other", "kvweb-plugins", "login-page", 0, false},
        {"a URL from the global entry", "other", "kvweb-plugins", "locked-page", 0, false},
        {"a plain stanza", "www", "pages", "form", 0, true},
        {"its stanza qualified by the host", "other", "pages", "form", 0, false},
        {"no value anywhere", "www", "pages", "missing", 0x35f020e0, false},
    };
    for (const Case& c : cases) {
        log.clear();
        ZKNProxyMacroResponse response;
        EXPECT_EQ(response.initialize(hosts.configMgr, c.host, c.stanza, c.entry, true, true), c.status) << c.what;
        if (c.status == 0) EXPECT_EQ(response.isFile(), c.isFile) << c.what;
        else EXPECT_NE(log.textOf(DVZIC0211E).find("missing"), std::string::npos) << c.what;
    }
}

struct MapCase {
    const char* what;
    std::string stanza;
    unsigned long status;
    unsigned long logged;
};

TEST_F(Pages, TheErrorPageMapRefusesBadStanzasWhole) {
    const std::vector<MapCase> cases = {
        {"no default", "[error-pages]\n0x35f02188 = t.html\n", 0x35f020e0, DVZIC0211E},
        {"a key that is not a whole number", "[error-pages]\ndefault = t.html\n12abc = t.html\n", 0x35f020dc,
         DVZIC0219E},
        {"a number that names no message", "[error-pages]\ndefault = t.html\n12345 = t.html\n", 0x35f020dc,
         DVZIC0219E},
        {"a page name holding ..", "[error-pages]\ndefault = t.html\n0x35f02188 = ..t.html\n", 0x35f02035,
         0x35f02547},
        {"a default page without a default copy", "[error-pages]\ndefault = german_only.html\n", 0x35f02004,
         DVZIC1144E},
    };
    for (const MapCase& c : cases) {
        auto& log = zkntest::LogCapture::get();
        PagesWorld world(c.stanza);
        ZKNProxyErrorPageMap map;
        EXPECT_EQ(map.initialize(world.configMgr, "www"), c.status) << c.what;
        EXPECT_FALSE(map.initialized()) << c.what;
        EXPECT_TRUE(log.has(c.logged)) << c.what;
    }
    auto& log = zkntest::LogCapture::get();
    PagesWorld world("[error-pages]\ndefault = t.html\n12abc = t.html\n");
    ZKNProxyErrorPageMap map;
    map.initialize(world.configMgr, "www");
    EXPECT_NE(log.textOf(DVZIC0219E).find("the 12abc configuration parameter value '12abc'"), std::string::npos)
        << log.textOf(DVZIC0219E);
}

TEST_F(Pages, TheErrorPageMapAnswersEachCode) {
    // 904929332 is 0x35f02034 written in decimal.
    PagesWorld hosts(
        "[error-pages]\ndefault = values.html\n0x35f02188 = /locked?user=%USERNAME%\n904929332 = t.html\n"
        "[error-pages:other]\ndefault = t.html\n");
    ZKNProxyErrorPageMap map, other;
    ASSERT_EQ(map.initialize(hosts.configMgr, "www"), 0u);
    ASSERT_EQ(other.initialize(hosts.configMgr, "other"), 0u);
    ASSERT_NE(map.find(0x35f02034), nullptr);
    EXPECT_TRUE(map.find(0x35f02034)->isFile());
    ASSERT_NE(map.find(0x35f02188), nullptr);
    EXPECT_FALSE(map.find(0x35f02188)->isFile());
    EXPECT_EQ(map.find(0x35f02001), nullptr);

    auto answer = [](const ZKNProxyErrorPageMap& m, unsigned code, int shown, bool serverError) {
        return run(PageRequest(), [&](ProxyRig& rig) {
            ZKNMacro::Elements set(rig.transaction->cachingAllocator(), shown, 0, nullptr, nullptr, nullptr);
            const ZKNStringRef user("alice", -1);
            set.userName.set(user.getData(), user.getLen());
            return m.generatePage(code, rig.transaction.get(), &set, serverError);
        });
    };
    EXPECT_EQ(headerOf(answer(map, 0x35f02188, 0x35f02188, false).commands, "Location"),
              "http://www.example.com/locked?user=alice");
    EXPECT_EQ(answer(map, 0x35f02034, 0x35f02034, false).body(), "C-utf8 alice");
    EXPECT_EQ(answer(other, 0x35f02034, 0x35f02034, false).body(), "C-utf8 alice") << "a host's own stanza";

    // Every other code gets the default, with the code's own text.
    std::string body = answer(map, 0x35f02001, 0x35f02001, false).body();
    EXPECT_NE(body.find("EC=0x35F02001\n"), std::string::npos) << body;
    EXPECT_NE(body.find("ET=DVZIC0001E   The requested functionality is not currently supported.\n"),
              std::string::npos)
        << body;
    // The server-error form: the code's own words without its identifier,
    // nothing of the host or the request, and a failure status.
    const Sent failed = answer(map, 0x35f02001, 0x35f02001, true);
    body = failed.body();
    EXPECT_NE(body.find("ET=The requested functionality is not currently supported.\n"), std::string::npos) << body;
    EXPECT_EQ(body.find("vh1"), std::string::npos) << body;
    EXPECT_EQ(body.find("DVZIC"), std::string::npos) << body;
    EXPECT_TRUE(hasCommand(failed.commands, "24 500")) << "a failure never goes out as 200";
    EXPECT_FALSE(hasCommand(failed.commands, k200));
    // Shown code -1: the page of the code, no error shown.
    body = answer(map, 0x35f02001, -1, false).body();
    EXPECT_NE(body.find("EC=0x00000000\nET=\n"), std::string::npos) << body;
}

// What the map reads of a session reference.
struct FakeSession {
    const char* userName() const { return "bob"; }
    unsigned long getCredential() const { return 0; }
};
struct FakeSessionRef {
    FakeSession* session = nullptr;
    FakeSession* getSession() const { return session; }
};

TEST_F(Pages, ASessionsPageShowsItsUserAndTheCodeAsked) {
    PagesWorld hosts("[error-pages]\ndefault = values.html\n0x35f0205d = t.html\n");
    ZKNProxyErrorPageMap map;
    ASSERT_EQ(map.initialize(hosts.configMgr, "www"), 0u);
    FakeSession session;
    FakeSessionRef withSession{&session}, without;
    // The login-success page: chosen by its code, no error shown.
    std::string body = run(PageRequest(), [&](ProxyRig& rig) {
                           return map.generatePage(0x35f0205d, rig.transaction.get(), &withSession, false, -1);
                       }).body();
    EXPECT_EQ(body, "C-utf8 bob");
    // A locked account: the default page showing the code itself.
    body = run(PageRequest(), [&](ProxyRig& rig) {
               return map.generatePage(0x35f02188, rig.transaction.get(), &withSession, false);
           }).body();
    EXPECT_NE(body.find("U=bob\nEC=0x35F02188\nET=DVZIC0392E"), std::string::npos) << body;
    body = run(PageRequest(), [&](ProxyRig& rig) {
               return map.generatePage(0x35f02188, rig.transaction.get(), &without, false, -1);
           }).body();
    EXPECT_NE(body.find("U=\nEC=0x00000000\nET=\n"), std::string::npos) << body;
}

TEST_F(Pages, ADefaultOnlyMapAnswersEveryCodeWithIt) {
    PagesWorld hosts("[error-pages]\ndefault = t.html\n");
    ZKNProxyErrorPageMap map;
    ASSERT_EQ(map.initialize(hosts.configMgr, "www"), 0u);
    for (unsigned code : {0x35f02034u, 0x35f02188u, 0x35f0200cu, 7u}) {
        const Sent sent = run(PageRequest(), [&](ProxyRig& rig) {
            return map.generatePage(code, rig.transaction.get(), static_cast<ZKNMacro::Elements*>(nullptr), false);
        });
        EXPECT_EQ(sent.body(), "C-utf8 ") << code;
    }
}

TEST_F(Pages, TheLocalisedMessagePage) {
    auto& log = zkntest::LogCapture::get();
    ZKNProxyi18nMsg message;
    {
        ProxyRig rig;
        rig.build();
        EXPECT_EQ(message.sendMsg(rig.transaction.get(), 0x35f02188), static_cast<int>(0x35f02010));
    }
    ASSERT_EQ(message.initialize(world->configMgr, ZKNStringRef("www")), 0u);
    unsigned long found = 0;
    const std::string builtin = kv_msg_get_default_msg(0x35f02188, &found);
    PageRequest request;
    request.headers = {"Accept-Language: zz, fr", "Accept-Charset: utf-8"};
    const Sent sent =
        run(request, [&](ProxyRig& rig) { return static_cast<unsigned long>(message.sendMsg(rig.transaction.get(), 0x35f02188)); });
    EXPECT_EQ(sent.status, 0u);
    EXPECT_EQ(sent.answerCode, zkn_send_rsp_to_client);
    EXPECT_TRUE(hasCommand(sent.commands, k200));
    EXPECT_TRUE(hasCommand(sent.commands, std::to_string(zkn_rsp_set_content_type) + " text/html"));
    EXPECT_EQ(sent.body(), builtin) << "the built-in text, unescaped";

    // A language that names a path opens no catalog there: the built-in text.
    request.headers = {"Accept-Language: ../../etc, ../../../tmp"};
    const Sent climbing = run(request, [&](ProxyRig& rig) {
        return static_cast<unsigned long>(message.sendMsg(rig.transaction.get(), 0x35f02188));
    });
    EXPECT_EQ(climbing.body(), builtin);

    const Sent zero =
        run(PageRequest(), [&](ProxyRig& rig) { return static_cast<unsigned long>(message.sendMsg(rig.transaction.get(), 0)); });
    EXPECT_EQ(zero.status, 0x35f02002u);
    EXPECT_EQ(zero.body(), "");
    const Sent unknown = run(PageRequest(), [&](ProxyRig& rig) {
        return static_cast<unsigned long>(message.sendMsg(rig.transaction.get(), 12345));
    });
    EXPECT_EQ(unknown.status, 0x35f02002u);
    EXPECT_FALSE(hasCommand(unknown.commands, k200));
    EXPECT_NE(log.textOf(DVZIC0782E).find("12345 (0x3039)"), std::string::npos) << log.textOf(DVZIC0782E);
}

}  // namespace
