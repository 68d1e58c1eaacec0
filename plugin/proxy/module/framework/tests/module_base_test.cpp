// The module object and the kind bases: their default answers, the
// registrations they make for their library, the listeners of
// authentication outcomes, the audit sinks, and the pieces of the
// module-library skeleton (configuration, flags, allocators, factories).
#include <stdlib.h>

#include <string>
#include <vector>

#include "kv/kv_audit.h"
#include "module_fixture.h"
#include "zkn/module/zkn_auth_module.h"
#include "zkn/module/zkn_module_library.h"
#include "zkn/module/zkn_post_authzn_module.h"
#include "zkn/module/zkn_pre_authzn_module.h"
#include "zkn/module/zkn_response_module.h"
#include "zkn/module/zkn_session_cache.h"
#include "zkn/module/zkn_session_module.h"
#include "zkn/module/zkn_transaction_module.h"
#include "zkn/module/zkn_yt_auth_module.h"
#include "zkn/zkn_trace.h"

namespace zkntest {
namespace {

constexpr uint32_t kNotSupported = 0x35f02001u;
constexpr uint32_t kNoData = 0x35f02002u;

ZKNString str(const char* text) { return ZKNString(text, -1); }

struct Auth : ZKNAuthModule {
    uint32_t shutdown() override { return 0; }
    uint32_t authenticate(ZKNProxyTransaction*, ZKNSessionRef*, int) override { return kNoData; }
    uint32_t generateAuthRequest(ZKNProxyTransaction*, ZKNSessionRef*, int) override { return kNoData; }
};
struct Session : ZKNSessionModule {
    uint32_t shutdown() override { return 0; }
    uint32_t getSession(ZKNProxyTransaction*, ZKNSessionRef*) override { return kNoData; }
    uint32_t logoutSession(ZKNProxyTransaction*, ZKNSessionRef*) override { return kNoData; }
    uint32_t storeSession(ZKNProxyTransaction*, ZKNSessionRef*) override { return kNoData; }
    uint32_t getDependencies() const override { return 1; }
};
struct Pre : ZKNPreAuthznModule {
    uint32_t shutdown() override { return 0; }
    uint32_t handlePreAuthzn(ZKNProxyTransaction*, ZKNSessionRef*, ZKNProxyDecision*) override { return 0; }
    /* What the listener answers, and what it was told. */
    uint32_t answer = 0;
    std::vector<std::string> heard;
    uint32_t handleAuditEvent(uint32_t status, const char* principal) override {
        heard.push_back(std::to_string(status) + ":" + (principal != nullptr ? principal : "<null>"));
        return answer;
    }
};
struct Post : ZKNPostAuthznModule {
    uint32_t shutdown() override { return 0; }
    uint32_t handlePostAuthzn(ZKNProxyTransaction*, ZKNSessionRef*, ZKNProxyDecision*) override { return 0; }
    uint32_t getDependencies() const override { return 4 | 16; }
};
struct Response : ZKNResponseModule {
    uint32_t shutdown() override { return 0; }
    uint32_t handleResponse(ZKNProxyTransaction*, ZKNSessionRef*) override { return 0; }
};
struct Transaction : ZKNTransactionModule {
    uint32_t shutdown() override { return 0; }
    uint32_t handleTransaction(ZKNProxyTransaction*, ZKNSessionRef*) override { return 0; }
};
struct YTAuth : ZKNYTAuthModule {
    explicit YTAuth(const char* mechanism) : ZKNYTAuthModule(mechanism, true) {}
    uint32_t shutdown() override { return 0; }
    uint32_t authenticate(ZKNProxyTransaction*, ZKNSessionRef*, int) override { return kNoData; }
    uint32_t generateAuthRequest(ZKNProxyTransaction*, ZKNSessionRef*, int) override { return kNoData; }
};

class ModuleBase : public ModuleTest {
protected:
    void SetUp() override {
        ModuleTest::SetUp();
        auditDir = dir_ + "/audit";
        setenv("KV_AUDIT_DIR", auditDir.c_str(), 1);
    }
    void TearDown() override {
        unsetenv("KV_AUDIT_DIR");
        ModuleTest::TearDown();
    }
    std::string auditDir;
};

TEST_F(ModuleBase, KindBasesAnswerTheirDefaults) {
    load("[www]\n");
    ZKNModule module;
    ASSERT_EQ(initModule(module, "mod"), 0u);
    Auth auth;
    Session session;
    Pre pre;
    Post post;
    Response response;
    Transaction transaction;
    ZKNModuleIF* kinds[] = {&auth, &session, &pre, &post, &response, &transaction};
    for (ZKNModuleIF* kind : kinds) {
        ASSERT_EQ(kind->initializeBase(&module), 0u);
        EXPECT_EQ(kind->initialize(), 0u);
        EXPECT_EQ(kind->finalize(), 0u);
        EXPECT_EQ(kind->handleEvent(0, nullptr, nullptr), kNotSupported);
        if (kind != &pre) {
            EXPECT_EQ(kind->handleAuditEvent(0, "someone"), kNotSupported);
        }
    }
    EXPECT_EQ(auth.getDependencies(), 0u);
    EXPECT_EQ(pre.ZKNModuleIF::handleAuditEvent(0, nullptr), kNotSupported);
    // authenticationResult passes the outcome through unchanged.
    for (uint32_t status : {0u, 0x35f02183u, 0x35f0205du}) {
        EXPECT_EQ(auth.authenticationResult(nullptr, nullptr, status), status);
        EXPECT_EQ(session.authenticationResult(nullptr, nullptr, status), status);
        EXPECT_EQ(pre.authenticationResult(nullptr, nullptr, status), status);
        EXPECT_EQ(post.authenticationResult(nullptr, nullptr, status), status);
        EXPECT_EQ(transaction.authenticationResult(nullptr, nullptr, status), status);
    }
    EXPECT_EQ(auth.generateHTTPAuthRequest(nullptr, nullptr, 0), kNotSupported);
    EXPECT_EQ(post.logout(nullptr, nullptr), 0u);
    EXPECT_EQ(module.initialize(), 0u);
    EXPECT_FALSE(module.isReloadable());

    // The kind takes its names and services from its library.
    EXPECT_EQ(text(pre.name()), "mod");
    EXPECT_EQ(text(pre.virtualHostName()), "www");
    EXPECT_EQ(pre.getModule(), &module);
    EXPECT_EQ(pre.trace(), module.trace());
    EXPECT_EQ(pre.configMgr(), &mgr);
    EXPECT_EQ(pre.lockMgr(), &lockMgr);
    pre.shutdownBase();
    EXPECT_EQ(pre.getModule(), nullptr);
    EXPECT_EQ(pre.trace(), nullptr);
    // A kind no longer bound refuses to register.
    EXPECT_EQ(pre.registerURI(str("/x"), 2, 0), 0x35f02010u);
}

TEST_F(ModuleBase, InitializeBaseRegistersTheTraceOnceAndRefusesASecondCall) {
    load("[www]\n");
    ZKNModule module;
    ASSERT_EQ(initModule(module, "forms-one", "/opt/kvsarnik/lib/libkvzkn-forms-module.so"), 0u);
    EXPECT_EQ(text(module.name()), "forms-one");
    EXPECT_EQ(text(module.libraryPath()), "/opt/kvsarnik/lib/libkvzkn-forms-module.so");
    EXPECT_EQ(text(module.virtualHostName()), "www");
    ASSERT_NE(module.trace(), nullptr);
    EXPECT_STREQ(module.trace()->getComponent(), "kvsarnik.module.forms-one");
    EXPECT_EQ(ZKNTraceRegistry::instance()->get("kvsarnik.module.forms-one"), module.trace());
    EXPECT_EQ(initModule(module, "other"), 0x35f0200fu);
    EXPECT_EQ(text(module.name()), "forms-one");
    module.shutdownBase();
    EXPECT_EQ(module.configMgr(), nullptr);
    EXPECT_EQ(module.trace(), nullptr);
}

TEST_F(ModuleBase, RegistrationsBeforeInitializeBaseAreRefused) {
    ZKNModule module;
    EXPECT_EQ(module.registerURI(str("/a"), 1, 0), 0x35f02010u);
    EXPECT_EQ(module.registerPermInfo(ZKNPermInfo("x", 0)), 0x35f02010u);
    EXPECT_EQ(module.registerPermInfoHandler(ZKNPermInfo("x", 0), nullptr, nullptr), 0x35f02010u);
    EXPECT_EQ(module.registerAznSvc(ZKNAznSvc(ZKNAznSvc::kEntitlements, "s", "d")), 0x35f02010u);
}

TEST_F(ModuleBase, URIsAreRegisteredUpToTheQueryWithTheirBodySize) {
    load("[www]\n");
    ZKNModule module;
    ASSERT_EQ(initModule(module, "mod"), 0u);
    struct Case {
        const char* uri;
        int flags, minBody;
        const char* key;
        uint32_t storedBody;
    } const cases[] = {
        {"/pkmslogin.form?token=1&x=2", 1, 0, "/pkmslogin.form", 1},  // flag 1 needs at least one byte
        {"/bypass", 2, 0, "/bypass", 0},
        {"/big", 3, 4096, "/big", 4096},
        {"?only-query", 2, 0, "", 0},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(module.registerURI(str(c.uri), c.flags, c.minBody), 0u) << c.uri;
        const ZKNModuleURIData* data = uris.find(str(c.key));
        ASSERT_NE(data, nullptr) << c.uri;
        EXPECT_EQ(data->flags, static_cast<uint32_t>(c.flags)) << c.uri;
        EXPECT_EQ(data->minBody, c.storedBody) << c.uri;
    }
    // A URI registered twice has two entries; the later one is found.
    ASSERT_EQ(module.registerURI(str("/bypass?again"), 1, 7), 0u);
    EXPECT_EQ(uris.getCount(), 5);
    EXPECT_EQ(uris.find(str("/bypass"))->flags, 1u);
    EXPECT_EQ(uris.find(str("/bypass"))->minBody, 7u);
}

TEST_F(ModuleBase, PermissionNamesAndServicesAreKeptOncePerNameIgnoringCase) {
    load("[www]\n");
    ZKNModule module;
    ASSERT_EQ(initModule(module, "mod"), 0u);
    EXPECT_EQ(module.registerPermInfo(ZKNPermInfo("Step-Up-Level", ZKNPermInfo::kPopAttrs)), 0u);
    EXPECT_EQ(module.registerPermInfo(ZKNPermInfo("STEP-UP-LEVEL", ZKNPermInfo::kAclAttrs)), 0u);
    EXPECT_EQ(module.registerPermInfo(ZKNPermInfo("step-up", 0)), 0u);
    ASSERT_EQ(permInfo.getCount(), 2);
    EXPECT_EQ(text(permInfo.begin().element()->name()), "Step-Up-Level");
    EXPECT_EQ(permInfo.begin().element()->flags(), ZKNPermInfo::kPopAttrs);

    // A handler is found whatever the case of the decision's attribute,
    // and registering it registers its name too.
    static int called = 0;
    auto handler = +[](void* data, ZKNProxyTransaction*, ZKNSessionRef*, ZKNProxyDecision*, unsigned count) -> uint32_t {
        called += *static_cast<int*>(data) + static_cast<int>(count);
        return 0;
    };
    int bonus = 10;
    ASSERT_EQ(module.registerPermInfoHandler(ZKNPermInfo("Risk-Score", ZKNPermInfo::kObjectAttrs), handler, &bonus),
              0u);
    EXPECT_EQ(permInfo.getCount(), 3);
    const ZKNPermInfoHandler* found = handlers.find(ZKNCaseStringRef("RISK-score"));
    ASSERT_NE(found, nullptr);
    found->callback(found->userData, nullptr, nullptr, nullptr, 2);
    EXPECT_EQ(called, 12);

    const ZKNAznSvc ent(ZKNAznSvc::kEntitlements, "ent_svc", "libent.so & -opt");
    EXPECT_EQ(module.registerAznSvc(ent), 0u);
    EXPECT_EQ(module.registerAznSvc(ZKNAznSvc(ZKNAznSvc::kAdministration, "ENT_SVC", "other.so")), 0u);
    ASSERT_EQ(aznSvc.getCount(), 1);
    ZKNString line;
    ASSERT_TRUE(aznSvc.begin().element()->text(&line));
    EXPECT_EQ(text(line), "ent_svc=libent.so & -opt");
    EXPECT_EQ(aznSvc.begin().element()->kind(), ZKNAznSvc::kEntitlements);
}

TEST_F(ModuleBase, ConfigFlagsAreReplacedNotMergedAndClearedByBits) {
    load("[www]\n");
    ZKNModule module;
    ASSERT_EQ(initModule(module, "mod"), 0u);
    Pre kind;
    kind.initializeBase(&module);
    EXPECT_EQ(kind.registerConfigFlags(1), 0u);
    EXPECT_EQ(kind.registerConfigFlags(4), 0u);
    EXPECT_EQ(configFlags, 4u);
    EXPECT_EQ(kind.registerConfigFlags(6), 0u);
    EXPECT_EQ(kind.deRegisterConfigFlags(4), 0u);
    EXPECT_EQ(configFlags, 2u);
}

TEST_F(ModuleBase, DependenciesAreTheOrOfThePresentKinds) {
    load("[www]\n");
    ZKNModule module;
    ASSERT_EQ(initModule(module, "mod"), 0u);
    Session session;
    Post post;
    ZKNModuleIFSet set;
    set.set(zkn_kind_session, &session);
    module.setInterfaces(&set);
    EXPECT_EQ(module.getDependencies(), 1u);
    set.set(zkn_kind_post_authzn, &post);
    module.setInterfaces(&set);
    EXPECT_EQ(module.getDependencies(), 1u | 4u | 16u);
    EXPECT_EQ(module.getInterfaces()->at(zkn_kind_post_authzn), &post);
    EXPECT_EQ(module.getInterfaces()->auth, nullptr);
}

TEST_F(ModuleBase, AuditListenersHearTheirHostInOrderUntilOneAnswers) {
    load("[www]\n[shop]\n");
    ZKNVirtualHostConfig shop;
    ASSERT_EQ(shop.initialize(ZKNStringRef("shop"), false, &mgr, 1), 0u);
    ZKNModule www, other;
    ASSERT_EQ(initModule(www, "mod"), 0u);
    ASSERT_EQ(other.initializeBase(ZKNStringRef("mod"), ZKNStringRef("lib"), &shop, &mgr, &clock, &lockMgr, nullptr,
                                   &uris, &permInfo, &handlers, &aznSvc, nullptr, &configFlags),
              0u);
    Pre first, second, elsewhere, raiser;
    first.initializeBase(&www);
    second.initializeBase(&www);
    raiser.initializeBase(&www);
    elsewhere.initializeBase(&other);

    // No listener for the host: 0.
    EXPECT_EQ(raiser.processAuditEvent(0x35f02183u, "alice"), 0u);
    ASSERT_EQ(first.registerForAuditEvents(), 0u);
    ASSERT_EQ(second.registerForAuditEvents(), 0u);
    ASSERT_EQ(elsewhere.registerForAuditEvents(), 0u);

    EXPECT_EQ(raiser.processAuditEvent(0, "alice"), 0u);
    EXPECT_EQ(first.heard, std::vector<std::string>{"0:alice"});
    EXPECT_EQ(second.heard, std::vector<std::string>{"0:alice"});
    EXPECT_TRUE(elsewhere.heard.empty());

    first.answer = 0x35f02183u;
    EXPECT_EQ(raiser.processAuditEvent(7, nullptr), 0x35f02183u);
    EXPECT_EQ(first.heard.size(), 2u);
    EXPECT_EQ(second.heard.size(), 1u);  // not asked after the first answered

    ASSERT_EQ(first.deregisterFromAuditEvents(), 0u);
    EXPECT_EQ(raiser.processAuditEvent(8, "bob"), 0u);
    EXPECT_EQ(first.heard.size(), 2u);
    EXPECT_EQ(second.heard.back(), "8:bob");
    // Removing a kind that is not listed changes nothing.
    EXPECT_EQ(raiser.deregisterFromAuditEvents(), 0u);
    EXPECT_EQ(elsewhere.processAuditEvent(9, "carol"), 0u);
    EXPECT_EQ(elsewhere.heard, std::vector<std::string>{"9:carol"});
}

TEST_F(ModuleBase, SinksAreAttachedUnderTheirNamesAndDetachedAtShutdown) {
    load("[www]\n");
    ZKNModule module;
    ASSERT_EQ(initModule(module, "forms"), 0u);
    Auth auth;
    Pre pre;
    auth.initializeBase(&module);
    pre.initializeBase(&module);
    EXPECT_EQ(module.successAuditSink(), nullptr);
    ASSERT_EQ(module.finalize(), 0u);
    ASSERT_EQ(auth.finalizeBase(), 0u);
    struct Sink {
        kv_audit_sink* sink;
        const char* file;
    } const sinks[] = {
        {module.successAuditSink(), "zkn.www.forms.successful.log"},
        {module.failureAuditSink(), "zkn.www.forms.unsuccessful.log"},
        {pre.successAuditSink(), "zkn.www.forms.successful.log"},  // a kind other than authentication: the library's
        {auth.successAuditSink(), "zkn.www.authn.forms.successful.log"},
        {auth.failureAuditSink(), "zkn.www.authn.forms.unsuccessful.log"},
    };
    for (const Sink& s : sinks) {
        ASSERT_NE(s.sink, nullptr) << s.file;
        EXPECT_EQ(std::string(kv_audit_sink_path(s.sink)), auditDir + "/" + s.file);
    }
    EXPECT_EQ(auth.shutdownBase(), 0u);
    EXPECT_EQ(auth.successAuditSink(), nullptr);
    EXPECT_EQ(auth.failureAuditSink(), nullptr);
    EXPECT_EQ(auth.getModule(), nullptr);
    EXPECT_EQ(module.shutdown(), 0u);
    EXPECT_EQ(module.successAuditSink(), nullptr);
}

TEST_F(ModuleBase, MechanismIsSelectedInFinalizeExceptForUnauthenticated) {
    ASSERT_EQ(kvtest::initTable({}), 0u);
    load("[www]\n");
    ZKNModule module;
    ASSERT_EQ(initModule(module, "mod"), 0u);
    struct Case {
        const char* mechanism;
        bool unauthenticated;
        bool selects;
    } const cases[] = {
        {"unauthenticated", true, true},  // never selected: no table entry needed
        {nullptr, false, true},
        {"password", false, true},        // built into the framework: no table entry needed
        {"token-card", false, false},     // not configured
    };
    for (const Case& c : cases) {
        YTAuth kind(c.mechanism);
        EXPECT_EQ(kind.unauthenticated(), c.unauthenticated) << (c.mechanism ? c.mechanism : "null");
        EXPECT_EQ(kind.mechanism(), c.mechanism);
        EXPECT_TRUE(kind.audits());
        ASSERT_EQ(kind.initializeBase(&module), 0u);
        const uint32_t status = kind.finalize();
        if (c.selects)
            EXPECT_EQ(status, 0u) << (c.mechanism ? c.mechanism : "null");
        else
            EXPECT_NE(status, 0u) << c.mechanism;
    }
}

TEST_F(ModuleBase, ModuleConfigurationTakesTheHostsStanzaThenTheModulesThenTheDefault) {
    load("[www]\n"
         "[forms:www]\nlogin-page = qualified.html\nretries = 0x10\n"
         "[forms]\nlogin-page = plain.html\nhelp-page = plain-help.html\nmode = strict\n"
         "[forms:shop]\nhelp-page = other-host.html\n"
         "[kvweb-plugins]\nweb-server = apache\n");
    ZKNModule module;
    ASSERT_EQ(initModule(module, "forms"), 0u);
    Pre kind;
    kind.initializeBase(&module);
    static const char* modes[] = {"lax", "strict", nullptr};
    ZKNModuleConfig config(kind);
    const int login = config.add("login-page", ZKNModuleConfig::kString, "default.html");
    const int help = config.add("help-page", ZKNModuleConfig::kString, "default-help.html");
    const int logout = config.add("logout-page", ZKNModuleConfig::kString, "default-logout.html", false, true);
    const int retries = config.add("retries", ZKNModuleConfig::kInteger, "3");
    const int secure = config.add("secure-only", ZKNModuleConfig::kBoolean, "yes");
    const int mode = config.add("mode", ZKNModuleConfig::kEnum, "lax", false, false, modes);
    const int unset = config.add("no-default", ZKNModuleConfig::kString, nullptr);
    const int server = config.addGlobal("kvweb-plugins", "web-server", ZKNModuleConfig::kString, nullptr);
    ASSERT_EQ(config.load(), 0u);
    EXPECT_STREQ(config.string(login), "qualified.html");
    EXPECT_STREQ(config.string(help), "plain-help.html");
    EXPECT_STREQ(config.string(logout), "default-logout.html");
    EXPECT_TRUE(config.isFromDefault(logout));
    EXPECT_FALSE(config.isFromDefault(login));
    EXPECT_EQ(config.integer(retries), 16);
    EXPECT_TRUE(config.boolean(secure));
    EXPECT_EQ(config.enumIndex(mode), 1);
    EXPECT_FALSE(config.hasValue(unset));
    EXPECT_EQ(config.string(unset), nullptr);
    EXPECT_STREQ(config.string(server), "apache");
    // Only the default that asked for it is warned, with the instance's inserts.
    const std::vector<std::string> warned = texts(DVZIC0223W);
    ASSERT_EQ(warned.size(), 1u);
    EXPECT_NE(warned[0].find("[www:forms]"), std::string::npos) << warned[0];
    EXPECT_NE(warned[0].find("logout-page"), std::string::npos) << warned[0];
    EXPECT_NE(warned[0].find("default-logout.html"), std::string::npos) << warned[0];
}

TEST_F(ModuleBase, AMissingRequiredKeyFailsTheLoadWithTheReportItAskedFor) {
    load("[www]\n[ext]\nother = 1\n");
    ZKNModule module;
    ASSERT_EQ(initModule(module, "ext"), 0u);
    capture_->clear();  // the host's own defaults are warned too
    {
        ZKNModuleConfig config(module);
        config.add("auth-url", ZKNModuleConfig::kString, nullptr, true);
        EXPECT_EQ(config.load(), DVZIC0220E);
        ASSERT_EQ(count(DVZIC0222E), 1u);
        const std::string message = texts(DVZIC0222E)[0];
        // The message's own words, exactly.
        EXPECT_EQ(message, "DVZIC0222E   [www:ext] The ext stanza of " + path +
                               " requires specification of the auth-url configuration parameter.");
    }
    {
        ZKNModuleConfig config(module, ZKNModuleConfig::kStanzaMessages);
        config.add("trigger-url", ZKNModuleConfig::kString, nullptr, true);
        config.add("header", ZKNModuleConfig::kString, "X-Name", false, true);
        EXPECT_EQ(config.load(), DVZIC0214E);
        EXPECT_EQ(count(DVZIC0211E), 1u);
        EXPECT_EQ(count(DVZIC0221W), 1u);
    }
}

TEST_F(ModuleBase, AKindsSecondInitializeIsRefused) {
    ZKNModuleInitFlag flag;
    EXPECT_EQ(flag.begin(), 0u);
    EXPECT_TRUE(flag.initialized());
    EXPECT_EQ(flag.begin(), 0x35f0200fu);
    EXPECT_TRUE(flag.initialized());
    flag.clear();
    EXPECT_EQ(flag.begin(), 0u);
}

TEST_F(ModuleBase, AClassAllocatorLivesWhileAKindUsesIt) {
    ZKNSessionDataClassAllocator allocator(48);
    ASSERT_EQ(allocator.acquire(), 0u);
    ZKNAllocator* first = allocator.get();
    ASSERT_EQ(allocator.acquire(), 0u);
    EXPECT_EQ(allocator.get(), first);
    void* block = ZKNAllocator::allocate(first, 48);
    ASSERT_NE(block, nullptr);
    ZKNAllocator::deallocate(first, block);
    allocator.release();
    EXPECT_EQ(allocator.users(), 1);
    allocator.release();
    EXPECT_EQ(allocator.users(), 0);
}

}  // namespace
}  // namespace zkntest

// A factory as a library writes it.
ZKN_MODULE_FACTORY(zkn_test_pre_authzn_module_create, ZKNPreAuthznModule, zkntest::Pre)

TEST(ModuleFactories, FactoriesStoreANewObjectAndKindsHaveTheirSymbols) {
    ZKNPreAuthznModule* kind = nullptr;
    ASSERT_EQ(zkn_test_pre_authzn_module_create(&kind), 0u);
    ASSERT_NE(kind, nullptr);
    EXPECT_EQ(kind->handlePreAuthzn(nullptr, nullptr, nullptr), 0u);
    delete kind;
    const char* const expected[] = {"zkn_auth_module_create",        "zkn_session_module_create",
                                    "zkn_pre_authzn_module_create",  "zkn_post_authzn_module_create",
                                    "zkn_response_module_create",    "zkn_transaction_module_create"};
    for (int k = 0; k < zkn_kind_count; ++k) EXPECT_STREQ(zkn_module_kind_factory_symbol(k), expected[k]);
    EXPECT_EQ(zkn_module_kind_factory_symbol(zkn_kind_count), nullptr);
    EXPECT_EQ(zkn_module_kind_factory_symbol(-1), nullptr);
}

namespace zkntest {
namespace {

TEST_F(ModuleBase, ASessionKindReadsItsCacheSettingsFromItsStanzaThenSessions) {
    load("[www]\n[sessions]\nmax-entries = 100\ntimeout = 3600\n[cookie-sess:www]\ninactive-timeout = 60\n"
         "[other-sess]\nmax-entries = 5\n");
    ZKNModule module, other;
    ASSERT_EQ(initModule(module, "cookie-sess"), 0u);
    ASSERT_EQ(initModule(other, "other-sess"), 0u);
    Session complete, incomplete;
    complete.initializeBase(&module);
    incomplete.initializeBase(&other);
    ASSERT_EQ(complete.initializeCache(5, 2), 0u);
    ASSERT_NE(complete.cache(), nullptr);
    EXPECT_EQ(complete.cache()->bucketCount(), 5);
    EXPECT_EQ(complete.cache()->idleLimit(), 60);
    EXPECT_EQ(complete.cache()->lifetimeLimit(), 3600);
    complete.checkSessionTimeouts(static_cast<long>(clock.time()));
    EXPECT_EQ(complete.shutdownBase(), 0u);
    EXPECT_EQ(complete.cache()->bucketCount(), 0);

    // [sessions] gives max-entries and timeout, nothing gives the idle limit.
    EXPECT_EQ(incomplete.initializeCache(5, 2), 0x35f020d8u);
    const std::vector<std::string> missing = texts(DVZIC0400E);
    ASSERT_EQ(missing.size(), 1u);
    // The message's own words, exactly.
    EXPECT_EQ(missing[0],
              "DVZIC0400E   The other-sess session module configured for virtual host www requires specification "
              "of the inactive-timeout session cache configuration parameter.");
}

}  // namespace
}  // namespace zkntest
