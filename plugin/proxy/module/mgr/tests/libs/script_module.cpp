// A module library whose six kinds answer as the test scripts them: every
// call "<module>.<operation>" is written to an event list and answers the
// status scripted for it (0x35f02002 when none), with an optional effect:
// 'd' decides the response, 's' gives the reference a new session with a
// credential of its own, 'u' one with the unauthenticated credential.
// Dependency bits are scripted as the status of "<module>.deps".
#include <map>
#include <mutex>
#include <string>

#include "model/zkn_proxy_transaction.h"
#include "zkn/module/zkn_auth_module.h"
#include "zkn/module/zkn_module_factories.h"
#include "zkn/module/zkn_post_authzn_module.h"
#include "zkn/module/zkn_pre_authzn_module.h"
#include "zkn/module/zkn_response_module.h"
#include "zkn/module/zkn_session.h"
#include "zkn/module/zkn_session_module.h"
#include "zkn/module/zkn_session_ref.h"
#include "zkn/module/zkn_transaction_module.h"

namespace {

struct Step {
    uint32_t status;
    char effect;
};

std::mutex g_mutex;
std::map<std::string, Step> g_script;
std::string g_events;

std::string nameOf(const ZKNModuleIF& kind) {
    return std::string(kind.name().getData() != nullptr ? kind.name().getData() : "",
                       static_cast<size_t>(kind.name().getLen()));
}

uint32_t act(ZKNModuleIF& kind, const char* op, ZKNProxyTransaction* transaction, ZKNSessionRef* ref) {
    const std::string key = nameOf(kind) + "." + op;
    Step step{0x35f02002u, 0};
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        g_events += key + " ";
        const auto found = g_script.find(key);
        if (found != g_script.end()) step = found->second;
    }
    if (step.effect == 'd' && transaction != nullptr)
        transaction->setAnswerCode(static_cast<zkn_proxy_rsp_code_e>(3));
    if ((step.effect == 's' || step.effect == 'u') && ref != nullptr) {
        auto* session = new (static_cast<ZKNAllocator*>(nullptr))
            ZKNSession(kind.lockMgr(), kind.time(), 0, &kind, nullptr);
        session->setCredential(0, step.effect == 'u', true);
        session->lock(true);
        ref->setSession(session);
    }
    return step.status;
}

/* A scripted answer without effects, or fallback when none is scripted. */
uint32_t scripted(const ZKNModuleIF& kind, const char* op, uint32_t fallback) {
    const std::string key = nameOf(kind) + "." + op;
    std::lock_guard<std::mutex> lock(g_mutex);
    g_events += key + " ";
    const auto found = g_script.find(key);
    return found != g_script.end() ? found->second.status : fallback;
}

uint32_t deps(const ZKNModuleIF& kind) {
    std::lock_guard<std::mutex> lock(g_mutex);
    const auto found = g_script.find(nameOf(kind) + ".deps");
    return found != g_script.end() ? found->second.status : 0;
}

#define ZKNTEST_COMMON                                                         \
    uint32_t shutdown() override { return 0; }                                 \
    uint32_t finalize() override { return scripted(*this, "finalize", 0); }    \
    uint32_t getDependencies() const override { return deps(*this); }

class Auth : public ZKNAuthModule {
public:
    ZKNTEST_COMMON
    uint32_t finalizeBase() override {
        const uint32_t base = ZKNAuthModule::finalizeBase();
        return scripted(*this, "finalizeBase", base);
    }
    uint32_t authenticate(ZKNProxyTransaction* t, ZKNSessionRef* r, int) override { return act(*this, "authenticate", t, r); }
    uint32_t generateAuthRequest(ZKNProxyTransaction* t, ZKNSessionRef* r, int) override {
        return act(*this, "generateAuthRequest", t, r);
    }
    uint32_t generateHTTPAuthRequest(ZKNProxyTransaction* t, ZKNSessionRef* r, int) override {
        return act(*this, "generateHTTPAuthRequest", t, r);
    }
    uint32_t authenticationResult(ZKNProxyTransaction* t, ZKNSessionRef* r, uint32_t status) override {
        std::lock_guard<std::mutex> lock(g_mutex);
        const auto found = g_script.find(nameOf(*this) + ".auth.authenticationResult");
        g_events += nameOf(*this) + ".auth.authenticationResult ";
        (void)t;
        (void)r;
        return found != g_script.end() ? found->second.status : status;
    }
};

class Session : public ZKNSessionModule {
public:
    ZKNTEST_COMMON
    uint32_t getSession(ZKNProxyTransaction* t, ZKNSessionRef* r) override { return act(*this, "getSession", t, r); }
    uint32_t logoutSession(ZKNProxyTransaction* t, ZKNSessionRef* r) override {
        return act(*this, "logoutSession", t, r);
    }
    uint32_t storeSession(ZKNProxyTransaction* t, ZKNSessionRef* r) override {
        return act(*this, "storeSession", t, r);
    }
};

class Pre : public ZKNPreAuthznModule {
public:
    ZKNTEST_COMMON
    uint32_t handlePreAuthzn(ZKNProxyTransaction* t, ZKNSessionRef* r, ZKNProxyDecision*) override {
        return act(*this, "handlePreAuthzn", t, r);
    }
};

class Post : public ZKNPostAuthznModule {
public:
    ZKNTEST_COMMON
    uint32_t handlePostAuthzn(ZKNProxyTransaction* t, ZKNSessionRef* r, ZKNProxyDecision*) override {
        return act(*this, "handlePostAuthzn", t, r);
    }
    uint32_t logout(ZKNProxyTransaction* t, ZKNSessionRef* r) override { return act(*this, "logout", t, r); }
};

class Response : public ZKNResponseModule {
public:
    ZKNTEST_COMMON
    uint32_t handleResponse(ZKNProxyTransaction* t, ZKNSessionRef* r) override {
        return act(*this, "handleResponse", t, r);
    }
};

class Transaction : public ZKNTransactionModule {
public:
    ZKNTEST_COMMON
    uint32_t handleTransaction(ZKNProxyTransaction* t, ZKNSessionRef* r) override {
        return act(*this, "handleTransaction", t, r);
    }
    uint32_t authenticationResult(ZKNProxyTransaction* t, ZKNSessionRef*, uint32_t status) override {
        std::lock_guard<std::mutex> lock(g_mutex);
        g_events += nameOf(*this) + ".tx.authenticationResult ";
        const auto found = g_script.find(nameOf(*this) + ".tx.authenticationResult");
        if (found == g_script.end()) return status;
        if (found->second.effect == 'd') t->setAnswerCode(static_cast<zkn_proxy_rsp_code_e>(3));
        return found->second.status;
    }
};

template <class Base, class Class>
uint32_t make(Base** out) {
    *out = new (static_cast<ZKNAllocator*>(nullptr)) Class;
    return 0;
}

}  // namespace

ZKN_MODULE_EXPORT void zkntest_script(const char* key, uint32_t status, char effect) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_script[key] = Step{status, effect};
}
ZKN_MODULE_EXPORT void zkntest_script_reset() {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_script.clear();
    g_events.clear();
}
ZKN_MODULE_EXPORT const char* zkntest_script_events() { return g_events.c_str(); }

ZKN_MODULE_EXPORT uint32_t zkn_auth_module_create(ZKNAuthModule** out) { return make<ZKNAuthModule, Auth>(out); }
ZKN_MODULE_EXPORT uint32_t zkn_session_module_create(ZKNSessionModule** out) {
    return make<ZKNSessionModule, Session>(out);
}
ZKN_MODULE_EXPORT uint32_t zkn_pre_authzn_module_create(ZKNPreAuthznModule** out) {
    return make<ZKNPreAuthznModule, Pre>(out);
}
ZKN_MODULE_EXPORT uint32_t zkn_post_authzn_module_create(ZKNPostAuthznModule** out) {
    return make<ZKNPostAuthznModule, Post>(out);
}
ZKN_MODULE_EXPORT uint32_t zkn_response_module_create(ZKNResponseModule** out) {
    return make<ZKNResponseModule, Response>(out);
}
ZKN_MODULE_EXPORT uint32_t zkn_transaction_module_create(ZKNTransactionModule** out) {
    return make<ZKNTransactionModule, Transaction>(out);
}
