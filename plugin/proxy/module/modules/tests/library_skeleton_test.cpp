// The product's module libraries opened by file name as the module manager
// opens them: the kinds each one offers (its factories), its version data,
// whether it may be reloaded, and the kinds that refuse a second
// initialisation.
#include <dlfcn.h>

#include <string>
#include <vector>

#include "module_fixture.h"
#include "pic_msgs.h"
#include "zkn/module/zkn_module.h"
#include "zkn/module/zkn_module_factories.h"
#include "zkn/module/zkn_pre_authzn_module.h"
#include "zkn/module/zkn_session_module.h"
#include "zkntest/module_libraries.h"

namespace zkntest {
namespace {

// Opens module libraries with dlopen and drives them through the factory symbols they export.
// open() yields a library handle, moduleOf() builds and initialises a module from it, and kind()
// creates an object on top of that module. Both builders record what they make, so that TearDown()
// can shut it down and delete it. A test calls load() with its configuration first, then opens a
// library, then builds modules and kinds.
class LibrarySkeleton : public ModuleTest {
protected:
    void* open(const std::string& library) {
        // "kvzkn-ba-module" becomes <dir>/libkvzkn-ba-module.so. RTLD_NOW makes an unresolved
        // function fail here, with its name in dlerror(), and not at the first call into the
        // library.
        void* handle = dlopen((moduleLibraryDir() + "/lib" + library + ".so").c_str(), RTLD_NOW);
        EXPECT_NE(handle, nullptr) << dlerror();
        if (handle != nullptr) handles.push_back(handle);
        return handle;
    }
    void TearDown() override {
        // Kinds go before the modules, newest first, because each was handed its module in
        // initializeBase().
        for (auto it = made.rbegin(); it != made.rend(); ++it) {
            (*it)->shutdown();
            (*it)->shutdownBase();
            delete *it;
        }
        for (ZKNModule* m : modules) {
            m->shutdown();
            m->shutdownBase();
            delete m;
        }
        ModuleTest::TearDown();
    }
    template <class Kind>
    Kind* kind(void* library, const char* symbol, ZKNModule* module) {
        using Factory = uint32_t (*)(Kind**);
        // dlsym gives an untyped address, so nothing checks that Kind matches the symbol: the
        // caller must pair them, as ZKNSessionModule with ZKN_SESSION_MODULE_CREATE_SYMBOL. A
        // symbol the library lacks gives nullptr and records nothing.
        auto factory = reinterpret_cast<Factory>(dlsym(library, symbol));
        if (factory == nullptr) return nullptr;
        Kind* k = nullptr;
        EXPECT_EQ(factory(&k), 0u);
        EXPECT_EQ(k->initializeBase(module), 0u);
        made.push_back(k);
        return k;
    }
    ZKNModule* moduleOf(void* library, const char* instance) {
        auto factory = reinterpret_cast<zkn_module_create_t>(dlsym(library, ZKN_MODULE_CREATE_SYMBOL));
        EXPECT_NE(factory, nullptr);
        ZKNModule* module = nullptr;
        EXPECT_EQ(factory(&module), 0u);
        EXPECT_EQ(initModule(*module, instance), 0u);
        // Recorded even when initModule() reported an error, since EXPECT_EQ doesn't leave the
        // function.
        modules.push_back(module);
        return module;
    }

    std::vector<void*> handles;
    std::vector<ZKNModuleIF*> made;
    std::vector<ZKNModule*> modules;
};

// Each library offers exactly its kinds, answers that it may be reloaded
// and carries the version data the version tool finds.
TEST_F(LibrarySkeleton, FactoriesVersionDataAndReload) {
    load("[www]\n");
    struct Case {
        const char* library;
        std::vector<const char*> kinds;
    } const cases[] = {
        {"kvzkn-forms-module", {ZKN_AUTH_MODULE_CREATE_SYMBOL, ZKN_PRE_AUTHZN_MODULE_CREATE_SYMBOL,
                                ZKN_POST_AUTHZN_MODULE_CREATE_SYMBOL}},
        {"kvzkn-ba-module", {ZKN_AUTH_MODULE_CREATE_SYMBOL, ZKN_SESSION_MODULE_CREATE_SYMBOL,
                             ZKN_POST_AUTHZN_MODULE_CREATE_SYMBOL}},
        {"kvzkn-acct-mgmt-module", {ZKN_PRE_AUTHZN_MODULE_CREATE_SYMBOL}},
        {"kvzkn-sesscookie-module", {ZKN_SESSION_MODULE_CREATE_SYMBOL}},
        {"kvzkn-sslid-module", {ZKN_SESSION_MODULE_CREATE_SYMBOL}},
        {"kvzkn-loginredirect-module", {ZKN_PRE_AUTHZN_MODULE_CREATE_SYMBOL}},
    };
    // Every case is checked against this whole list, so a kind too many fails like a missing one.
    // The response and transaction symbols appear in no case and must therefore be absent from all
    // six libraries.
    const char* all[] = {ZKN_AUTH_MODULE_CREATE_SYMBOL,       ZKN_SESSION_MODULE_CREATE_SYMBOL,
                         ZKN_PRE_AUTHZN_MODULE_CREATE_SYMBOL, ZKN_POST_AUTHZN_MODULE_CREATE_SYMBOL,
                         ZKN_RESPONSE_MODULE_CREATE_SYMBOL,   ZKN_TRANSACTION_MODULE_CREATE_SYMBOL};
    for (const Case& c : cases) {
        void* library = open(c.library);
        ASSERT_NE(library, nullptr) << c.library;
        for (const char* symbol : all) {
            bool offered = false;
            // Compares the text, as equal literals need not share an address. For
            // kvzkn-sslid-module only the session symbol gives true; the other five lookups must
            // return null.
            for (const char* k : c.kinds) offered = offered || std::string(k) == symbol;
            EXPECT_EQ(dlsym(library, symbol) != nullptr, offered) << c.library << " " << symbol;
        }
        // dlsym returns the address of the variable, which is itself a pointer to the text, hence
        // the one dereference below.
        auto* product = static_cast<const char* const*>(dlsym(library, "kvzkn_product"));
        ASSERT_NE(product, nullptr) << c.library;
        EXPECT_STREQ(*product, "Kvsarnik Web Plug-in");
        ZKNModule* module = moduleOf(library, "m");
        EXPECT_TRUE(module->isReloadable()) << c.library;
    }
}

// A kind that holds state refuses a second initialisation (DVZIC0015E),
// even after a first one that failed.
TEST_F(LibrarySkeleton, ASecondInitializeIsRefused) {
    // [cookie] and [broken] differ only in the two cookie names, so the empty stanza is what makes
    // the first initialisation fail.
    load("[www]\n[sessions]\nmax-entries = 10\ntimeout = 60\ninactive-timeout = 60\n"
         "[cookie]\nhttp-cookie-name = H\nhttps-cookie-name = S\n[broken]\n");
    void* library = open("kvzkn-sesscookie-module");
    ASSERT_NE(library, nullptr);
    for (const char* instance : {"cookie", "broken"}) {
        auto* sessions = kind<ZKNSessionModule>(library, ZKN_SESSION_MODULE_CREATE_SYMBOL, moduleOf(library, instance));
        ASSERT_NE(sessions, nullptr);
        const uint32_t first = sessions->initialize();
        // "cookie" must return 0 and "broken" anything else; the exact error isn't pinned here.
        EXPECT_EQ(first == 0, std::string(instance) == "cookie") << instance;
        EXPECT_EQ(sessions->initialize(), DVZIC0015E) << instance;
    }
    void* sslid = open("kvzkn-sslid-module");
    // The configuration has no [tls] stanza, so the first initialisation has to succeed without
    // settings of its own.
    auto* tls = kind<ZKNSessionModule>(sslid, ZKN_SESSION_MODULE_CREATE_SYMBOL, moduleOf(sslid, "tls"));
    ASSERT_NE(tls, nullptr);
    EXPECT_EQ(tls->initialize(), 0u);
    EXPECT_EQ(tls->initialize(), DVZIC0015E);
}

}  // namespace
}  // namespace zkntest
