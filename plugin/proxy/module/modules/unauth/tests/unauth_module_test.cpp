// The built-in "unauth" module library, opened by file name as the module
// manager opens it: its factories, its version data, and the anonymous
// identity its authentication kind lends to sessions, one credential per
// worker thread.
#include <dlfcn.h>

#include <memory>
#include <string>
#include <thread>

#include "azn.h"
#include "module_fixture.h"
#include "proxy_rig.h"
#include "zkn/module/zkn_auth_module.h"
#include "zkn/module/zkn_module_factories.h"
#include "zkn/module/zkn_session.h"
#include "zkn/module/zkn_session_ref.h"
#include "zkntest/module_libraries.h"

namespace zkntest {
namespace {

class UnauthModule : public ModuleTest {
protected:
    void SetUp() override {
        ModuleTest::SetUp();
        start();
        ASSERT_EQ(kvtest::initTable({}), 0u);
        library = dlopen((moduleLibraryDir() + "/libkvzkn-unauth-module.so").c_str(), RTLD_NOW);
        ASSERT_NE(library, nullptr) << dlerror();
        load("[www]\n");
        auto makeModule = reinterpret_cast<zkn_module_create_t>(dlsym(library, ZKN_MODULE_CREATE_SYMBOL));
        auto makeAuth = reinterpret_cast<zkn_auth_module_create_t>(dlsym(library, ZKN_AUTH_MODULE_CREATE_SYMBOL));
        ASSERT_NE(makeModule, nullptr);
        ASSERT_NE(makeAuth, nullptr);
        ASSERT_EQ(makeModule(&module), 0u);
        ASSERT_EQ(initModule(*module, "unauth", "libkvzkn-unauth-module.so"), 0u);
        ASSERT_EQ(module->initialize(), 0u);
        ASSERT_EQ(makeAuth(&kind), 0u);
        ASSERT_EQ(kind->initializeBase(module), 0u);
        ASSERT_EQ(kind->initialize(), 0u);
        ASSERT_EQ(module->finalize(), 0u);
        ASSERT_EQ(kind->finalizeBase(), 0u);
        ASSERT_EQ(kind->finalize(), 0u);
    }
    void TearDown() override {
        if (kind != nullptr) {
            kind->shutdown();
            kind->shutdownBase();
            delete kind;
        }
        if (module != nullptr) {
            module->shutdown();
            module->shutdownBase();
            delete module;
        }
        ModuleTest::TearDown();
    }
    /* authenticate for a request from that address; the session it left. */
    uint32_t ask(ZKNSessionRef& ref, const std::string& client) {
        ProxyRig rig;
        rig.plugin.request.clientIP = client;
        rig.plugin.request.http = "GET / HTTP/1.1\r\nHost: www.example.com\r\nUser-Agent: Anon/2\r\n\r\n";
        rig.build();
        return kind->authenticate(rig.transaction.get(), &ref, 0);
    }

    void* library = nullptr;
    ZKNModule* module = nullptr;
    ZKNAuthModule* kind = nullptr;
};

TEST_F(UnauthModule, TheLibraryOffersAModuleObjectAndAnAuthenticationKindOnly) {
    for (const char* absent : {ZKN_SESSION_MODULE_CREATE_SYMBOL, ZKN_PRE_AUTHZN_MODULE_CREATE_SYMBOL,
                               ZKN_POST_AUTHZN_MODULE_CREATE_SYMBOL, ZKN_RESPONSE_MODULE_CREATE_SYMBOL,
                               ZKN_TRANSACTION_MODULE_CREATE_SYMBOL})
        EXPECT_EQ(dlsym(library, absent), nullptr) << absent;
    EXPECT_TRUE(module->isReloadable());
    EXPECT_EQ(kind->getDependencies(), 0u);
    EXPECT_EQ(kind->generateAuthRequest(nullptr, nullptr, 0), 0x35f02001u);
    EXPECT_EQ(kind->generateHTTPAuthRequest(nullptr, nullptr, 0), 0x35f02001u);
    // The version tool finds the values past their markers.
    auto* release = static_cast<const char* const*>(dlsym(library, "kvzkn_version_release"));
    auto* product = static_cast<const char* const*>(dlsym(library, "kvzkn_product"));
    ASSERT_NE(release, nullptr);
    ASSERT_NE(product, nullptr);
    EXPECT_STREQ(*release, "7.0.0");
    EXPECT_STREQ(*(product) - strlen("@@@ Product @@@ "), (std::string("@@@ Product @@@ ") + *product).c_str());
}

TEST_F(UnauthModule, AnAnonymousRequestGetsASessionBorrowingTheThreadsCredential) {
    ZKNSessionRef first, second;
    ASSERT_EQ(ask(first, "10.0.0.1"), 0u);
    ZKNSession* session = first.getSession();
    ASSERT_NE(session, nullptr);
    EXPECT_TRUE(session->isUnauthCred());
    const long credential = session->getCredential();
    ASSERT_NE(credential, 0);
    EXPECT_EQ(kvtest::attribute(credential, "AUTHENTICATION_LEVEL"), "0");
    EXPECT_EQ(kvtest::attribute(credential, azn_cred_network_address_str), "10.0.0.1");

    // The same thread's next request reuses the credential with its own address.
    ASSERT_EQ(ask(second, "10.0.0.2"), 0u);
    ASSERT_NE(second.getSession(), nullptr);
    EXPECT_NE(second.getSession(), session);
    EXPECT_EQ(second.getSession()->getCredential(), credential);
    EXPECT_EQ(kvtest::attribute(credential, azn_cred_network_address_str), "10.0.0.2");
    EXPECT_EQ(kvtest::attribute(credential, azn_cred_browser_info), "Anon/2");

    // A session that already has one keeps its object and gets the credential.
    ASSERT_EQ(ask(first, "10.0.0.3"), 0u);
    EXPECT_EQ(first.getSession(), session);

    // Another thread has a credential of its own.
    long other = 0;
    std::thread worker([&] {
        ZKNSessionRef ref;
        EXPECT_EQ(ask(ref, "10.0.0.4"), 0u);
        if (ref.getSession() != nullptr) other = ref.getSession()->getCredential();
        ref.destroySession();
    });
    worker.join();
    EXPECT_NE(other, 0);
    EXPECT_NE(other, credential);
    first.destroySession();
    second.destroySession();
    // The borrowed credential outlives the sessions that used it.
    EXPECT_EQ(kvtest::attribute(credential, "AUTHENTICATION_LEVEL"), "0");
}

TEST_F(UnauthModule, ASessionBeingReauthenticatedIsRefused) {
    ZKNSessionRef ref;
    ASSERT_EQ(ask(ref, "10.0.0.1"), 0u);
    ref.getSession()->setReauthenticating(true);
    EXPECT_EQ(ask(ref, "10.0.0.1"), 0x35f02001u);
    ref.destroySession();
}

}  // namespace
}  // namespace zkntest
