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
        page = dir_ + "/login.html";
        std::ofstream(page) << "<form action=\"/zkntest/login\">url=%URL% status=%STATUS%</form>";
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
    /* A request; a body makes it a form POST. */
    ProxyRig& request(const std::string& uri, const std::string& body = "", const std::string& cookie = "",
                      const std::string& extraHeader = "") {
        rigs.push_back(std::make_unique<ProxyRig>());
        ProxyRig& rig = *rigs.back();
        const std::string method = body.empty() ? "GET" : "POST";
        rig.plugin.request.method = method;
        rig.plugin.request.uri = uri;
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

    std::string page;
    std::vector<std::unique_ptr<ZKNModule>> modules;
    std::vector<ZKNModuleIF*> kinds;
    std::vector<std::unique_ptr<ProxyRig>> rigs;
};

TEST_F(TestModules, TheLoginPageLogsTheUserInAndSendsHimBackToALocalPageOnly) {
    load("[www]\n[login]\nlogin-page = " + page + "\n");
    Library library = open("kvzkntest-login");
    auto* login = kind<ZKNAuthModule>(library, ZKN_AUTH_MODULE_CREATE_SYMBOL, "login");
    ASSERT_NE(login, nullptr);
    ASSERT_EQ(login->initialize(), 0u);
    ASSERT_EQ(login->finalize(), 0u);
    // The form's URI passes its body and skips the decision.
    ASSERT_NE(uris.find(ZKNString("/zkntest/login", -1)), nullptr);
    EXPECT_EQ(uris.find(ZKNString("/zkntest/login", -1))->flags, 3u);

    ProxyRig& ask = request("/private/a&b.html");
    ZKNSessionRef anonymous;
    ASSERT_EQ(login->generateAuthRequest(ask.transaction.get(), &anonymous, 0), 0u);
    EXPECT_EQ(ask.transaction->answerCode(), zkn_send_rsp_to_client);
    EXPECT_TRUE(has(ask.commands(), "url=/private/a&amp;b.html status=")) << "page";

    // Not a login POST: the next kind is asked.
    ZKNSessionRef none;
    EXPECT_EQ(login->authenticate(request("/zkntest/login").transaction.get(), &none, 0), 0x35f02002u);

    ZKNSessionRef wrong;
    ProxyRig& bad = request("/zkntest/login", "username=alice&password=nope&url=/private/x");
    EXPECT_EQ(login->authenticate(bad.transaction.get(), &wrong, 0), 0x35f02183u);
    EXPECT_TRUE(has(bad.commands(), "status=failed"));

    struct Case {
        const char* back;
        uint32_t status;
        bool redirected;
    } const cases[] = {
        {"/private/x", 0, true},
        {"//evil.example/", 0x35f0205du, false},
        {"https://evil.example/", 0x35f0205du, false},
        {"/a%0d%0aSet-Cookie:%20x=1", 0x35f0205du, false},
    };
    for (const Case& c : cases) {
        ZKNSessionRef ref;
        ProxyRig& post = request("/zkntest/login", std::string("username=alice&password=Alice-pass-1&url=") + c.back);
        EXPECT_EQ(login->authenticate(post.transaction.get(), &ref, 0), c.status) << c.back;
        ASSERT_NE(ref.getSession(), nullptr) << c.back;
        EXPECT_EQ(text(*ref.getSession()->userName()), "alice");
        EXPECT_EQ(post.transaction->answerCode() == zkn_send_rsp_to_client, c.redirected) << c.back;
        ref.destroySession();
    }
}

TEST_F(TestModules, TheLoginModuleNeedsItsPage) {
    load("[www]\n[login]\n");
    Library library = open("kvzkntest-login");
    auto* login = kind<ZKNAuthModule>(library, ZKN_AUTH_MODULE_CREATE_SYMBOL, "login");
    ASSERT_NE(login, nullptr);
    EXPECT_EQ(login->initialize(), DVZIC0220E);
    EXPECT_EQ(count(DVZIC0222E), 1u);
}

TEST_F(TestModules, StepUpAsksTheSessionsOwnUserAgain) {
    addUser("bob", "Bob-pass-1");
    reload();
    load("[www]\n[login]\nlogin-page = " + page + "\n[second]\nstepup-page = " + page + "\n");
    Library first = open("kvzkntest-login"), second = open("kvzkntest-stepup");
    auto* login = kind<ZKNAuthModule>(first, ZKN_AUTH_MODULE_CREATE_SYMBOL, "login");
    auto* stepUp = kind<ZKNAuthModule>(second, ZKN_AUTH_MODULE_CREATE_SYMBOL, "second");
    ASSERT_NE(login, nullptr);
    ASSERT_NE(stepUp, nullptr);
    ASSERT_EQ(login->initialize(), 0u);
    ASSERT_EQ(stepUp->initialize(), 0u);
    ASSERT_EQ(login->finalize(), 0u);
    ASSERT_EQ(stepUp->finalize(), 0u);

    // Only a logged-in session is stepped up.
    ZKNSessionRef ref;
    EXPECT_EQ(stepUp->generateAuthRequest(request("/deep").transaction.get(), &ref, 0), 0x35f02002u);
    ASSERT_EQ(login->authenticate(request("/zkntest/login", "username=alice&password=Alice-pass-1").transaction.get(),
                                  &ref, 0),
              0x35f0205du);
    ZKNSession* session = ref.getSession();
    EXPECT_EQ(stepUp->generateAuthRequest(request("/deep").transaction.get(), &ref, 0), 0u);
    // Another user's password does not step alice up.
    EXPECT_EQ(stepUp->authenticate(request("/zkntest/stepup", "password=Bob-pass-1").transaction.get(), &ref, 0),
              0x35f02183u);
    ASSERT_EQ(stepUp->authenticate(request("/zkntest/stepup", "password=Alice-pass-1&url=/deep").transaction.get(),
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
