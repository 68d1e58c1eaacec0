#include <cstring>

#include "authn/login_data.h"
#include "http/http_request.h"
#include "server/config/kx_config.h"

namespace {

bool equals(const char* text, const char* expected) { return text != nullptr && std::strcmp(text, expected) == 0; }
bool empty(const char* text) { return text == nullptr || *text == '\0'; }

// The form's own type, else the configured default, else null.
const char* form_type(const char* own) {
    if (!empty(own)) return own;
    if (!empty(kxcfg.forms_default_login_form_type)) return kxcfg.forms_default_login_form_type;
    return nullptr;
}

}  // namespace

int getLoginFormData(HTTPRequest* request, unsigned long allowedTypes, unsigned long* formKind,
                     char** userName, const char** password) {
    *formKind = 0;
    *userName = nullptr;
    HTTPPostArgsSet& args = request->postArgs;
    const char* user = args.get("username", 0);
    *password = args.get("password", 0);
    const char* ownType = args.get("login-form-type", 0);

    if ((allowedTypes & LOGIN_FORM_TOKEN) != 0 && equals(kxcfg.forms_default_login_form_type, "token")) {
        const char* tokenUser = args.get("tokenuser", 0);
        const char* passcode = args.get("passcode", 0);
        if ((tokenUser == nullptr) != (passcode == nullptr)) return 0;
        if (tokenUser != nullptr) {
            bool useToken = true;
            if (*tokenUser == '\0' && *passcode == '\0') {
                // Empty token fields next to an ordinary form: the ordinary
                // form counts; a password without a user name is no login.
                if (user != nullptr) {
                    useToken = false;
                } else if (*password != nullptr) {
                    return 0;
                }
            }
            if (useToken) {
                *userName = strdup(tokenUser);
                if (*userName == nullptr) return 0;
                *password = passcode;
                *formKind = LOGIN_FORM_TOKEN;
                return 1;
            }
        }
    }

    if (user == nullptr || *password == nullptr) return 0;
    const char* type = form_type(ownType);
    if (type == nullptr) return 0;
    if (kxcfg.forms_allow_empty_form_fields == 0 && (*user == '\0' || **password == '\0')) {
        if (equals(type, "pwd")) *formKind = LOGIN_FORM_PASSWORD;
        if (equals(type, "token")) *formKind = LOGIN_FORM_TOKEN;
        return 0;
    }
    if ((allowedTypes & LOGIN_FORM_PASSWORD) != 0 && equals(type, "pwd")) {
        *formKind = LOGIN_FORM_PASSWORD;
    } else if ((allowedTypes & LOGIN_FORM_TOKEN) != 0 && equals(type, "token")) {
        *formKind = LOGIN_FORM_TOKEN;
    } else {
        return 0;
    }
    *userName = strdup(user);
    return *userName != nullptr ? 1 : 0;
}
