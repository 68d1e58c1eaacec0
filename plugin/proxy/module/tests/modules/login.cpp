// A forms-style login for the tests: requests that need a login get the page
// "login-page" names (a page file below the page root, in the browser's
// language); the page posts "username", "password" and the login-form
// assistant's hidden fields to "login-uri" (default "/zkntest/login").
#include "test_module_util.h"

using namespace zkntest_module;

namespace {

class LoginKind : public FormLoginKind {
public:
    LoginKind() : FormLoginKind("login", "/zkntest/login", 0x464D) {}

protected:
    bool principal(ZKNProxyTransaction*, ZKNSessionRef*, std::string* user) override { return !user->empty(); }
};

}  // namespace

ZKN_MODULE_VERSION_DATA()
ZKN_MODULE_FACTORY(zkn_auth_module_create, ZKNAuthModule, LoginKind)
