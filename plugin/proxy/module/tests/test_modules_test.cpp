// The small module libraries the end-to-end tests load by name, opened as
// the module manager opens them and driven kind by kind with real requests:
// what each does with its configuration, the request, the session and the
// answer.
#include <dlfcn.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "module_fixture.h"
#include "proxy_rig.h"
#include "zkn/module/zkn_auth_module.h"
#include "zkn/module/zkn_module_factories.h"
#include "zkn/module/zkn_pre_authzn_module.h"
#include "zkn/module/zkn_session.h"
#include "zkn/module/zkn_session_cache.h"
#include "zkn/module/zkn_session_module.h"
#include "zkn/module/zkn_session_ref.h"
#include "zkn/module/zkn_transaction_module.h"
#include "zkntest/module_libraries.h"
#include "zkntest/module_pages.h"

namespace zkntest {
namespace {

/* One library of the module directory, with the objects its factories make. */
struct Library {
    void* handle = nullptr;
    template <class T>
    T* make(const char* symbol) {
        auto factory = reinterpret_cast<uint32_t (*)(T**)>(dlsym(handle, symbol));
        T* object = nullptr;
        if (factory == nullptr || factory(&object) != 0) return nullptr;
        return object;
    }
};

class TestModules : public ModuleTest {
protected:
    void SetUp() override {
        ModuleTest::SetUp();
        ZKNStringSessionKey::addAllocatorReference();
        addUser("alice", "Alice-pass-1");
        start();
        ASSERT_EQ(kvtest::initTable({}), 0u);
        // The forms' page files below the process's page root (the
        // installation root the message capture made).
        ASSERT_TRUE(installModulePages(processPageRoot()));
    }
    void TearDown() override {
        for (auto it = kinds.rbegin(); it != kinds.rend(); ++it) {
            (*it)->shutdown();
            (*it)->shutdownBase();
            delete *it;
        }
        for (auto& m : modules) m->shutdownBase();
        modules.clear();
        ZKNStringSessionKey::dropAllocatorReference();
        ModuleTest::TearDown();
    }
    Library open(const char* base) {
        Library library;
        library.handle = dlopen((moduleLibraryDir() + "/lib" + base + ".so").c_str(), RTLD_NOW);
        EXPECT_NE(library.handle, nullptr) << dlerror();
        return library;
    }
    /* A kind of the library bound to a module object of that instance. */
    template <class T>
    T* kind(Library& library, const char* symbol, const char* instance) {
        modules.emplace_back(new (static_cast<ZKNAllocator*>(nullptr)) ZKNModule);
        EXPECT_EQ(initModule(*modules.back(), instance), 0u);
        T* object = library.make<T>(symbol);
        EXPECT_NE(object, nullptr) << symbol;
        if (object == nullptr) return nullptr;
        kinds.push_back(object);
        EXPECT_EQ(object->initializeBase(modules.back().get()), 0u);
        return object;
    }
    /* A request (a "?" starts its query); a body makes it a form POST. */
    ProxyRig& request(const std::string& uri, const std::string& body = "", const std::string& cookie = "",
                      const std::string& extraHeader = "") {
        rigs.push_back(std::make_unique<ProxyRig>());
        ProxyRig& rig = *rigs.back();
        const std::string method = body.empty() ? "GET" : "POST";
        const size_t query = uri.find('?');
        rig.plugin.request.method = method;
        rig.plugin.request.uri = uri.substr(0, query);
        if (query != std::string::npos) rig.plugin.request.query = uri.substr(query + 1);
        std::string http = method + " " + uri + " HTTP/1.1\r\nHost: www.example.com\r\n";
        if (!cookie.empty()) http += "Cookie: " + cookie + "\r\n";
        if (!extraHeader.empty()) http += extraHeader + "\r\n";
        if (!body.empty())
            http += "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
                    std::to_string(body.size()) + "\r\n";
        rig.plugin.request.http = http + "\r\n" + body;
        rig.build();
        return rig;
    }
    /* The Set-Cookie header the response ends with for that cookie. */
    static std::string setCookie(ProxyRig& rig, const std::string& name) {
        EXPECT_EQ(rig.response->finalizeHeader(), 0u);
        for (const std::string& c : rig.commands()) {
            const size_t at = c.find("Set-Cookie: " + name + "=");
            if (at != std::string::npos) return c.substr(at + 12);
        }
        return "<none>";
    }
    static bool has(const std::vector<std::string>& commands, const std::string& part) {
        for (const std::string& c : commands)
            if (c.find(part) != std::string::npos) return true;
        return false;
    }

    static bool contains(const std::string& text, const std::string& part) {
        return text.find(part) != std::string::npos;
    }

    std::vector<std::unique_ptr<ZKNModule>> modules;
    std::vector<ZKNModuleIF*> kinds;
    std::vector<std::unique_ptr<ProxyRig>> rigs;
};

TEST_F(TestModules, TheLoginPageLogsTheUserInAndSendsHimBackToALocalPageOnly) {
    load("[www]\n[login]\nlogin-page = zkntest-login.html\n");
    Library library = open("kvzkntest-login");
    auto* login = kind<ZKNAuthModule>(library, ZKN_AUTH_MODULE_CREATE_SYMBOL, "login");
    ASSERT_NE(login, nullptr);
    ASSERT_EQ(login->initialize(), 0u);
    ASSERT_EQ(login->finalize(), 0u);
    // The form's URI passes its body and skips the decision.
    ASSERT_NE(uris.find(ZKNString("/zkntest/login", -1)), nullptr);
    EXPECT_EQ(uris.find(ZKNString("/zkntest/login", -1))->flags, 3u);

    // The page file through the login-form assistant, its macros escaped
    // for the page: the URL to come back to (with its query) URL-encoded,
    // never the raw markup; the form posts to the page with the login URI
    // as its query.
    ProxyRig& ask = request("/private/a\"b<c>.html?q=1");
    ZKNSessionRef anonymous;
    ASSERT_EQ(login->generateAuthRequest(ask.transaction.get(), &anonymous, 0), 0u);
    EXPECT_EQ(ask.transaction->answerCode(), zkn_send_rsp_to_client);
    const std::string page = bodyOf(ask.commands());
    EXPECT_TRUE(contains(page, "<h1>Log in</h1>")) << page;
    EXPECT_TRUE(contains(page, "action=\"http://www.example.com:443/private/a%22b%3Cc%3E.html?/zkntest/login\"")) << page;
    EXPECT_TRUE(contains(page, "name=\"zkn_url\" value=\"http://www.example.com:443/private/a%22b%3Cc%3E.html?q=1\""))
        << page;
    EXPECT_FALSE(contains(page, "<c>")) << page;

    // The login URI without a POST is the web server's 404; another URI
    // is not this kind's.
    ZKNSessionRef none;
    ProxyRig& got = request("/zkntest/login");
    EXPECT_EQ(login->authenticate(got.transaction.get(), &none, 0), 0u);
    EXPECT_EQ(got.transaction->answerCode(), zkn_send_default_rsp_to_client);
    EXPECT_EQ(login->authenticate(request("/private/x", "username=alice&password=x").transaction.get(), &none, 0),
              0x35f02002u);

    // A wrong password: the form again with the failure, the user name
    // typed HTML-escaped, still leading back to the same page.
    ZKNSessionRef wrong;
    ProxyRig& bad = request("/zkntest/login", "username=%22%3E%3Cb%3Ealice&password=nope&zkn_url=/private/x");
    EXPECT_EQ(login->authenticate(bad.transaction.get(), &wrong, 0), 0x35f02183u);
    const std::string again = bodyOf(bad.commands());
    EXPECT_TRUE(contains(again, "title=\"0x35F02183\"")) << again;
    EXPECT_TRUE(contains(again, "value=\"&quot;&gt;&lt;b&gt;alice\"")) << again;
    EXPECT_TRUE(contains(again, "name=\"zkn_url\" value=\"/private/x\"")) << again;

    // The "zkn_url" field as the page wrote it, form-encoded in the POST.
    struct Case {
        const char* back;
        uint32_t status;
        const char* location;  // null: no redirect
    } const cases[] = {
        {"/private/x", 0, "/private/x"},
        // The page's escapes of "/p?q=%3Cx%3E%20" undone.
        {"/p%3Fq%3D%25253Cx%25253E%252520", 0, "/p?q=%3Cx%3E%20"},
        {"//evil.example/", 0x35f0205du, nullptr},
        {"https://evil.example/", 0x35f0205du, nullptr},
        {"/a%0d%0aSet-Cookie:%20x=1", 0x35f0205du, nullptr},
        {"/a%250d%250aSet-Cookie:%20x=1", 0x35f0205du, nullptr},
    };
    for (const Case& c : cases) {
        ZKNSessionRef ref;
        ProxyRig& post = request("/zkntest/login", std::string("username=alice&password=Alice-pass-1&zkn_url=") + c.back);
        EXPECT_EQ(login->authenticate(post.transaction.get(), &ref, 0), c.status) << c.back;
        ASSERT_NE(ref.getSession(), nullptr) << c.back;
        EXPECT_EQ(text(*ref.getSession()->userName()), "alice");
        EXPECT_EQ(post.transaction->answerCode() == zkn_send_rsp_to_client, c.location != nullptr) << c.back;
        if (c.location != nullptr) {
            EXPECT_TRUE(has(post.commands(), std::string("Location: ") + c.location)) << c.back;
        }
        ref.destroySession();
    }
}

// The copy is the one the host's locale decision picks: the browser's
// languages in order, then the host's "user-agent" rules, else the
// server's own language.
TEST_F(TestModules, TheLoginPageComesInTheBrowsersLanguage) {
    load("[www]\n[login]\nlogin-page = zkntest-login.html\n[user-agent:www]\n*GermanOnly* = de, utf-8\n");
    Library library = open("kvzkntest-login");
    auto* login = kind<ZKNAuthModule>(library, ZKN_AUTH_MODULE_CREATE_SYMBOL, "login");
    ASSERT_NE(login, nullptr);
    ASSERT_EQ(login->initialize(), 0u);
    struct Case {
        const char* what;
        const char* headers;
        const char* heading;
    } const cases[] = {
        {"no preference", "", "<h1>Log in</h1>"},
        {"German first", "Accept-Language: de-DE, de;q=0.9, en;q=0.5", "<h1>Anmeldung</h1>"},
        {"a language without pages, then German", "Accept-Language: fr, de;q=0.8", "<h1>Anmeldung</h1>"},
        {"only languages without pages", "Accept-Language: fr", "<h1>Log in</h1>"},
        {"a user-agent rule of the host", "User-Agent: GermanOnly/1.0", "<h1>Anmeldung</h1>"},
    };
    for (const Case& c : cases) {
        ProxyRig& ask = request("/private/x", "", "", c.headers);
        ZKNSessionRef none;
        ASSERT_EQ(login->generateAuthRequest(ask.transaction.get(), &none, 0), 0u) << c.what;
        const std::string page = bodyOf(ask.commands());
        EXPECT_TRUE(contains(page, c.heading)) << c.what << ": " << page;
    }
    ProxyRig& german = request("/private/x", "", "", "Accept-Language: de");
    ZKNSessionRef none;
    ASSERT_EQ(login->generateAuthRequest(german.transaction.get(), &none, 0), 0u);
    EXPECT_TRUE(contains(bodyOf(german.commands()), "f\xc3\xbcr diese Seite")) << "the utf-8 copy as it is";
}

TEST_F(TestModules, TheLoginModuleNeedsItsPage) {
    load("[www]\n[login]\n[nowhere]\nlogin-page = nowhere.html\n");
    Library library = open("kvzkntest-login");
    struct Case {
        const char* instance;
        uint32_t status;
        unsigned long logged;
    } const cases[] = {
        {"login", DVZIC0220E, DVZIC0222E},    // no page named
        {"nowhere", DVZIC0004E, DVZIC1144E},  // no copy in the server's language
    };
    for (const Case& c : cases) {
        auto* login = kind<ZKNAuthModule>(library, ZKN_AUTH_MODULE_CREATE_SYMBOL, c.instance);
        ASSERT_NE(login, nullptr);
        EXPECT_EQ(login->initialize(), c.status) << c.instance;
        EXPECT_EQ(count(c.logged), 1u) << c.instance;
        EXPECT_EQ(uris.getCount(), 0) << "nothing registered for " << c.instance;
    }
}

TEST_F(TestModules, StepUpAsksTheSessionsOwnUserAgain) {
    addUser("bob", "Bob-pass-1");
    reload();
    load("[www]\n[login]\nlogin-page = zkntest-login.html\n[second]\nstepup-page = zkntest-stepup.html\n");
    Library first = open("kvzkntest-login"), second = open("kvzkntest-stepup");
    auto* login = kind<ZKNAuthModule>(first, ZKN_AUTH_MODULE_CREATE_SYMBOL, "login");
    auto* stepUp = kind<ZKNAuthModule>(second, ZKN_AUTH_MODULE_CREATE_SYMBOL, "second");
    ASSERT_NE(login, nullptr);
    ASSERT_NE(stepUp, nullptr);
    ASSERT_EQ(login->initialize(), 0u);
    ASSERT_EQ(stepUp->initialize(), 0u);
    ASSERT_EQ(login->finalize(), 0u);
    ASSERT_EQ(stepUp->finalize(), 0u);

    // Only a logged-in session is stepped up, on a page that names its user.
    ZKNSessionRef ref;
    EXPECT_EQ(stepUp->generateAuthRequest(request("/deep").transaction.get(), &ref, 0), 0x35f02002u);
    ASSERT_EQ(login->authenticate(request("/zkntest/login", "username=alice&password=Alice-pass-1").transaction.get(),
                                  &ref, 0),
              0x35f0205du);
    ZKNSession* session = ref.getSession();
    ProxyRig& asked = request("/deep");
    EXPECT_EQ(stepUp->generateAuthRequest(asked.transaction.get(), &ref, 0), 0u);
    const std::string page = bodyOf(asked.commands());
    EXPECT_TRUE(contains(page, "alice, this page asks")) << page;
    EXPECT_TRUE(contains(page, "action=\"http://www.example.com:443/deep?/zkntest/stepup\"")) << page;
    EXPECT_TRUE(contains(page, "name=\"zkn_url\" value=\"http://www.example.com:443/deep\"")) << page;
    // Another user's password does not step alice up.
    EXPECT_EQ(stepUp->authenticate(request("/zkntest/stepup", "password=Bob-pass-1").transaction.get(), &ref, 0),
              0x35f02183u);
    ASSERT_EQ(stepUp->authenticate(request("/zkntest/stepup", "password=Alice-pass-1&zkn_url=/deep").transaction.get(),
                                   &ref, 0),
              0u);
    EXPECT_EQ(ref.getSession(), session);
    EXPECT_EQ(text(*session->userName()), "alice");
    EXPECT_EQ(session->getAuthType(), 0x5355u);
    ref.destroySession();
}

TEST_F(TestModules, TheSessionModuleFindsItsSessionsByTheCookieItSets) {
    load("[www]\n[sessions]\nmax-entries = 10\ntimeout = 600\ninactive-timeout = 300\n"
         "[cookie]\ncookie-name = ZT\n");
    Library library = open("kvzkntest-session");
    auto* sessions = kind<ZKNSessionModule>(library, ZKN_SESSION_MODULE_CREATE_SYMBOL, "cookie");
    ASSERT_NE(sessions, nullptr);
    ASSERT_EQ(sessions->initialize(), 0u);
    EXPECT_EQ(sessions->initialize(), 0x35f0200fu);
    ASSERT_EQ(sessions->cache()->bucketCount(), 51);

    ZKNSessionRef ref;
    EXPECT_EQ(sessions->getSession(request("/").transaction.get(), &ref), 0x35f02002u);
    EXPECT_EQ(sessions->storeSession(request("/").transaction.get(), &ref), 0x35f02002u);

    ZKNSession* session = sessions->createSession();
    ASSERT_NE(session, nullptr);
    ASSERT_EQ(session->lock(true), 0u);
    ref.setSession(session);
    ProxyRig& store = request("/");
    ASSERT_EQ(sessions->storeSession(store.transaction.get(), &ref), 0u);
    ZKNStringRef id;
    ASSERT_EQ(session->getSessionID(&id), 0u);
    const std::string cookie = "ZT=" + text(id);
    const std::string set = setCookie(store, "ZT");
    EXPECT_EQ(set.rfind(cookie + ";", 0), 0u) << set;
    EXPECT_NE(set.find("HttpOnly"), std::string::npos) << set;
    ref.releaseSession();

    ZKNSessionRef found;
    ASSERT_EQ(sessions->getSession(request("/", "", cookie).transaction.get(), &found), 0u);
    EXPECT_EQ(found.getSession(), session);
    found.releaseSession();

    ZKNSessionRef stale;
    EXPECT_EQ(sessions->getSession(request("/", "", "ZT=no-such-session").transaction.get(), &stale), 0x35f02180u);
    EXPECT_TRUE(stale.getSessionNotFound());

    ProxyRig& out = request("/", "", cookie);
    ZKNSessionRef leaving;
    EXPECT_EQ(sessions->logoutSession(out.transaction.get(), &leaving), 0u);
    const std::string emptied = setCookie(out, "ZT");
    EXPECT_EQ(emptied.rfind("ZT=;", 0), 0u) << emptied;
    ZKNSessionRef gone;
    EXPECT_EQ(sessions->getSession(request("/", "", cookie).transaction.get(), &gone), 0x35f02180u);
}

TEST_F(TestModules, ThePreAuthorizationModuleDeniesAsksForItsLoginAndLogsOut) {
    load("[www]\n[gate]\ndeny-prefix = /secret/\nauth-prefix = /mine/\nlogout-uri = /bye\n");
    Library library = open("kvzkntest-preauthz");
    auto* gate = kind<ZKNPreAuthznModule>(library, ZKN_PRE_AUTHZN_MODULE_CREATE_SYMBOL, "gate");
    ASSERT_NE(gate, nullptr);
    ASSERT_EQ(gate->initialize(), 0u);
    ZKNSessionRef none;
    struct Case {
        const char* uri;
        uint32_t status;
    } const cases[] = {{"/secret/x", 0x35f02034u}, {"/mine/y", 0x35f02189u}, {"/bye", 0x35f02002u}, {"/z", 0x35f02002u}};
    for (const Case& c : cases)
        EXPECT_EQ(gate->handlePreAuthzn(request(c.uri).transaction.get(), &none, nullptr), c.status) << c.uri;

    // Its authentication kind takes the vouched-for user.
    auto* header = kind<ZKNAuthModule>(library, ZKN_AUTH_MODULE_CREATE_SYMBOL, "gate");
    ASSERT_NE(header, nullptr);
    ZKNSessionRef ref;
    EXPECT_EQ(header->authenticate(request("/mine/y").transaction.get(), &ref, 0), 0x35f02002u);
    ASSERT_EQ(header->authenticate(request("/mine/y", "", "", "X-Zkntest-User: alice").transaction.get(), &ref, 0), 0u);
    ASSERT_NE(ref.getSession(), nullptr);
    EXPECT_EQ(text(*ref.getSession()->userName()), "alice");

    // With a session the logout URI answers with its page and asks for the logout.
    ProxyRig& bye = request("/bye");
    EXPECT_EQ(gate->handlePreAuthzn(bye.transaction.get(), &ref, nullptr), 0x35f0218bu);
    EXPECT_EQ(bye.transaction->answerCode(), zkn_send_rsp_to_client);
    ref.destroySession();
}

TEST_F(TestModules, TheTransactionModuleMarksRequestsAndRefusesItsPrefix) {
    load("[www]\n[mark]\nrefuse-prefix = /no/\n");
    Library library = open("kvzkntest-transaction");
    auto* mark = kind<ZKNTransactionModule>(library, ZKN_TRANSACTION_MODULE_CREATE_SYMBOL, "mark");
    ASSERT_NE(mark, nullptr);
    ASSERT_EQ(mark->initialize(), 0u);
    ZKNSessionRef none;
    ProxyRig& yes = request("/yes");
    EXPECT_EQ(mark->handleTransaction(yes.transaction.get(), &none), 0u);
    EXPECT_TRUE(has(yes.commands(), "X-Zkntest-Transaction: mark"));
    EXPECT_EQ(mark->handleTransaction(request("/no/x").transaction.get(), &none), 0x35f02034u);
}

}  // namespace
}  // namespace zkntest
