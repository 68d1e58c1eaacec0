// A session module for the tests: keeps sessions in its session cache under
// the value of a cookie it sets ("cookie-name", default "ZKNTEST-SESSION");
// a captured response finds its session by the identifier it carries. A
// session stored again after a step-up gets a new identifier and cookie.
#include "test_module_util.h"
#include "zkn/module/zkn_session.h"
#include "zkn/module/zkn_session_cache.h"
#include "zkn/module/zkn_session_module.h"
#include "zkn/module/zkn_session_ref.h"

using namespace zkntest_module;

namespace {

class CookieSessionKind : public ZKNSessionModule {
public:
    uint32_t initialize() override {
        uint32_t status = m_initialized.begin();
        if (status != 0) return status;
        ZKNModuleConfig config(*this);
        const int name = config.add("cookie-name", ZKNModuleConfig::kString, "ZKNTEST-SESSION");
        status = config.load();
        if (status == 0) m_cookie = config.string(name);
        if (status == 0) status = initializeCache(51, 50);
        if (status != 0) m_initialized.clear();
        return status;
    }
    uint32_t shutdown() override {
        m_initialized.clear();
        return 0;
    }
    uint32_t getSession(ZKNProxyTransaction* transaction, ZKNSessionRef* sessionRef) override {
        std::string value;
        // A captured back-end response names its session itself (the
        // request is not there yet).
        ZKNStringRef captured;
        if (transaction->response()->getSessionID(&captured) == 0) {
            if (captured.getLen() <= 0) return DVZIC0002E;
            value = text(captured);
        } else if (!cookie(transaction, m_cookie, &value)) {
            return DVZIC0002E;
        }
        ZKNStringSessionKey key;
        key.set(ZKNStringRef(value.c_str()), false);
        const uint32_t status = cache()->get(&key, sessionRef);
        if (status != 0) sessionRef->setSessionNotFound(true);
        return status;
    }
    uint32_t storeSession(ZKNProxyTransaction* transaction, ZKNSessionRef* sessionRef) override {
        ZKNSession* session = sessionRef->getSession();
        if (session == nullptr) return DVZIC0002E;
        uint32_t status = 0;
        // A session stored before that asks to be stored again (its
        // authentication level changed) moves to a new identifier: the
        // cookie a browser held before the step-up names nothing any more.
        // Putting it back under its old key instead would make the cache
        // drop its own entry of the session, and the session's place in the
        // identifier table, while the session is in use.
        if (session->stored() && (status = moveToNewIdentifier(sessionRef)) != 0) return status;
        session = sessionRef->getSession();
        ZKNStringRef id;
        status = session->getSessionID(&id);
        if (status != 0) return status;
        auto* key = new ZKNStringSessionKey;
        if (key == nullptr) return DVZIC0012E;
        status = key->set(id, true);
        if (status == 0) status = cache()->put(key, session);
        if (status != 0) {
            key->deleteMe();
            return status;
        }
        const ZKNStringRef path("/");
        transaction->response()->setCookie(ZKNStringRef(m_cookie.c_str()), id, &path, nullptr, nullptr, nullptr, -1,
                                           true, -1);
        return 0;
    }
    uint32_t logoutSession(ZKNProxyTransaction* transaction, ZKNSessionRef*) override {
        std::string value;
        if (!cookie(transaction, m_cookie, &value)) return DVZIC0002E;
        ZKNStringSessionKey key;
        key.set(ZKNStringRef(value.c_str()), false);
        bool restored = false;
        cache()->remove(&key, &restored);
        const ZKNStringRef path("/"), gone("0");
        transaction->response()->setCookie(ZKNStringRef(m_cookie.c_str()), ZKNStringRef(""), &path, nullptr, nullptr,
                                           &gone, -1, true, -1);
        return 0;
    }

private:
    /* A copy of the held session, with its data, takes its place in the
     * reference; the old one leaves the cache and the identifier table. */
    uint32_t moveToNewIdentifier(ZKNSessionRef* sessionRef) {
        ZKNSession* old = sessionRef->getSession();
        ZKNStringRef oldId;
        uint32_t status = old->getSessionID(&oldId);
        if (status != 0) return status;
        ZKNStringSessionKey oldKey;
        if ((status = oldKey.set(oldId, true)) != 0) return status;
        ZKNSession* moved = createSession();
        if (moved == nullptr) return DVZIC0012E;
        moved->lock(true);
        if ((status = old->clone(moved, true, false)) != 0) {
            ZKNSessionRef unused;
            unused.setSession(moved);
            unused.destroySession();
            return status;
        }
        bool restored = false;
        cache()->remove(&oldKey, &restored);
        sessionRef->setSession(moved);
        return 0;
    }

    ZKNModuleInitFlag m_initialized;
    std::string m_cookie;
};

}  // namespace

ZKN_MODULE_VERSION_DATA()
ZKN_MODULE_FACTORY(zkn_session_module_create, ZKNSessionModule, CookieSessionKind)
