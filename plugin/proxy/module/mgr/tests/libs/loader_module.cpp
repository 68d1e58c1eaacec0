// A small module library for the loader's tests, built in several shapes:
// ZKNTEST_WITH_MODULE exports zkn_module_create, ZKNTEST_KINDS is the bit
// set of the kinds whose factories it exports. Its kinds behave by the
// configured module name: "refuse-own" refuses its kind with the kind's own
// code, "refuse-other" with another kind's, "needs-auth" (and "needs-auth-
// session") declares a dependency on the authentication (session) kind.
// Every kind shut down is written to an event list the tests read.
#include <string.h>

#include <mutex>
#include <string>

#include "zkn/module/zkn_auth_module.h"
#include "zkn/module/zkn_module.h"
#include "zkn/module/zkn_module_factories.h"
#include "zkn/module/zkn_post_authzn_module.h"
#include "zkn/module/zkn_pre_authzn_module.h"
#include "zkn/module/zkn_response_module.h"
#include "zkn/module/zkn_session_module.h"
#include "zkn/module/zkn_transaction_module.h"

namespace {

std::mutex g_mutex;
std::string g_events;

void event(const char* what, const ZKNString& name) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_events += what;
    g_events += ':';
    g_events.append(name.getData() != nullptr ? name.getData() : "", static_cast<size_t>(name.getLen()));
    g_events += ' ';
}

bool named(const ZKNString& name, const char* text) {
    return name.getLen() == static_cast<int>(strlen(text)) && memcmp(name.getData(), text, strlen(text)) == 0;
}

uint32_t initializeAs(const ZKNModuleIF& kind, uint32_t ownCode) {
    if (named(kind.name(), "refuse-own")) return ownCode;
    if (named(kind.name(), "refuse-other")) return ownCode == 0x35f021b1u ? 0x35f021b3u : 0x35f021b1u;
    return 0;
}

uint32_t dependencies(const ZKNModuleIF& kind) {
    if (named(kind.name(), "needs-auth")) return 1;
    if (named(kind.name(), "needs-auth-session")) return 3;
    return 0;
}

// The kinds' answers, so the tests see the handle forwards them untouched.
constexpr uint32_t kAnswer = 0x35f02187u;

class TestModule : public ZKNModule {
public:
    uint32_t initialize() override {
        event("module-init", name());
        return named(name(), "fail-module") ? 0x35f020e5u : 0;
    }
    uint32_t shutdown() override {
        event("module-shutdown", name());
        return ZKNModule::shutdown();
    }
};

class TestAuth : public ZKNAuthModule {
public:
    uint32_t initialize() override { return initializeAs(*this, 0x35f021b1u); }
    uint32_t shutdown() override {
        event("auth-shutdown", name());
        return 0;
    }
    uint32_t getDependencies() const override { return dependencies(*this); }
    uint32_t authenticate(ZKNProxyTransaction*, ZKNSessionRef*, int) override { return kAnswer; }
    uint32_t generateAuthRequest(ZKNProxyTransaction*, ZKNSessionRef*, int) override { return kAnswer; }
};

class TestSession : public ZKNSessionModule {
public:
    uint32_t initialize() override { return initializeAs(*this, 0x35f021b3u); }
    uint32_t shutdown() override {
        event("session-shutdown", name());
        return 0;
    }
    uint32_t getDependencies() const override { return dependencies(*this); }
    uint32_t getSession(ZKNProxyTransaction*, ZKNSessionRef*) override { return kAnswer; }
    uint32_t logoutSession(ZKNProxyTransaction*, ZKNSessionRef*) override { return kAnswer; }
    uint32_t storeSession(ZKNProxyTransaction*, ZKNSessionRef*) override { return kAnswer; }
};

class TestPre : public ZKNPreAuthznModule {
public:
    uint32_t initialize() override { return initializeAs(*this, 0x35f021b5u); }
    uint32_t shutdown() override {
        event("pre-shutdown", name());
        return 0;
    }
    uint32_t getDependencies() const override { return dependencies(*this); }
    uint32_t handlePreAuthzn(ZKNProxyTransaction*, ZKNSessionRef*, ZKNProxyDecision*) override { return kAnswer; }
};

class TestPost : public ZKNPostAuthznModule {
public:
    uint32_t shutdown() override { return 0; }
    uint32_t handlePostAuthzn(ZKNProxyTransaction*, ZKNSessionRef*, ZKNProxyDecision*) override { return kAnswer; }
};

class TestResponse : public ZKNResponseModule {
public:
    uint32_t shutdown() override { return 0; }
    uint32_t handleResponse(ZKNProxyTransaction*, ZKNSessionRef*) override { return kAnswer; }
};

class TestTransaction : public ZKNTransactionModule {
public:
    uint32_t shutdown() override { return 0; }
    uint32_t getDependencies() const override { return dependencies(*this); }
    uint32_t handleTransaction(ZKNProxyTransaction*, ZKNSessionRef*) override { return kAnswer; }
};

template <class Base, class Class>
uint32_t make(Base** out) {
    Class* object = new (static_cast<ZKNAllocator*>(nullptr)) Class;
    *out = object;
    return 0;
}

}  // namespace

ZKN_MODULE_EXPORT const char* zkntest_module_events() { return g_events.c_str(); }
ZKN_MODULE_EXPORT void zkntest_module_events_clear() { g_events.clear(); }

#if ZKNTEST_WITH_MODULE
ZKN_MODULE_EXPORT uint32_t zkn_module_create(ZKNModule** out) { return make<ZKNModule, TestModule>(out); }
#endif
#if ZKNTEST_KINDS & 1
ZKN_MODULE_EXPORT uint32_t zkn_auth_module_create(ZKNAuthModule** out) { return make<ZKNAuthModule, TestAuth>(out); }
#endif
#if ZKNTEST_KINDS & 2
ZKN_MODULE_EXPORT uint32_t zkn_session_module_create(ZKNSessionModule** out) {
    return make<ZKNSessionModule, TestSession>(out);
}
#endif
#if ZKNTEST_KINDS & 4
ZKN_MODULE_EXPORT uint32_t zkn_pre_authzn_module_create(ZKNPreAuthznModule** out) {
    return make<ZKNPreAuthznModule, TestPre>(out);
}
#endif
#if ZKNTEST_KINDS & 8
ZKN_MODULE_EXPORT uint32_t zkn_post_authzn_module_create(ZKNPostAuthznModule** out) {
    return make<ZKNPostAuthznModule, TestPost>(out);
}
#endif
#if ZKNTEST_KINDS & 16
ZKN_MODULE_EXPORT uint32_t zkn_response_module_create(ZKNResponseModule** out) {
    return make<ZKNResponseModule, TestResponse>(out);
}
#endif
#if ZKNTEST_KINDS & 32
ZKN_MODULE_EXPORT uint32_t zkn_transaction_module_create(ZKNTransactionModule** out) {
    return make<ZKNTransactionModule, TestTransaction>(out);
}
#endif
// A library whose factory fails.
#if ZKNTEST_FAILING_FACTORY
ZKN_MODULE_EXPORT uint32_t zkn_auth_module_create(ZKNAuthModule**) { return 0x35f0200cu; }
#endif
