// A second-factor login for step-up in the tests: a session that must reach
// this module's level is asked for its user's password again on the page
// "stepup-page" names (a page file below the page root, in the browser's
// language), posted as "password" (and the assistant's "zkn_url") to
// "stepup-uri" (default "/zkntest/stepup"); only the session's own user can
// step up. Its URI is decided like any object: a policy asking for this
// module's level there makes the upgrade hand the posted password to it.
#include "test_module_util.h"
#include "zkn/module/zkn_session.h"
#include "zkn/module/zkn_session_ref.h"

using namespace zkntest_module;

namespace {

class StepUpKind : public FormLoginKind {
public:
    StepUpKind() : FormLoginKind("stepup", "/zkntest/stepup", 0x5355, 1, false) {}

    uint32_t generateAuthRequest(ZKNProxyTransaction* transaction, ZKNSessionRef* sessionRef, int again) override {
        ZKNSession* session = sessionRef->getSession();
        if (session == nullptr || session->isUnauthCred()) return DVZIC0002E;  // step-up only
        return FormLoginKind::generateAuthRequest(transaction, sessionRef, again);
    }

protected:
    bool principal(ZKNProxyTransaction*, ZKNSessionRef* sessionRef, std::string* user) override {
        ZKNSession* session = sessionRef->getSession();
        const ZKNStringRef* name = session != nullptr && !session->isUnauthCred() ? session->userName() : nullptr;
        if (name == nullptr || name->getLen() == 0) return false;
        *user = text(*name);
        return true;
    }
};

}  // namespace

ZKN_MODULE_VERSION_DATA()
ZKN_MODULE_FACTORY(zkn_auth_module_create, ZKNAuthModule, StepUpKind)
