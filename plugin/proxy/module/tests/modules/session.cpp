// A session module for the tests: keeps sessions in its session cache under
// the value of a cookie it sets ("cookie-name", default "ZKNTEST-SESSION");
// a captured response finds its session by the identifier it carries.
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
        ZKNStringRef id;
        uint32_t status = session->getSessionID(&id);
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
    ZKNModuleInitFlag m_initialized;
    std::string m_cookie;
};

}  // namespace

ZKN_MODULE_VERSION_DATA()
ZKN_MODULE_FACTORY(zkn_session_module_create, ZKNSessionModule, CookieSessionKind)
