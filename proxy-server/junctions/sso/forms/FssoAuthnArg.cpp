#include "junctions/sso/FssoAuthnArg.h"

#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "azn.h"
#include "fsso_report.h"
#include "junctions/SSOService.h"
#include "junctions/client_ident.h"
#include "junctions/sso/FssoLoginPage.h"
#include "junctions/sso/FssoTransaction.h"
#include "wwa_msgs.h"

void FssoAuthnArg::readFssoArg(const char* key, const char* rule, std::string* output,
                               unsigned long* status) {
    *status = 0;
    const char* text = rule != nullptr ? rule : "";
    const char* colon = std::strchr(text, ':');
    if (colon == nullptr) {
        fsso_report(output, QNFWA2009E, text);
        *status = QNFWA2009E;
        return;
    }
    const std::string kind(text, colon);
    const char* value = colon + 1;
    if (strcasecmp(kind.c_str(), "vyn") == 0) {
        if (strcasecmp(value, "username") == 0) {
            vynPart_ = VYN_USERNAME;
        } else if (strcasecmp(value, "password") == 0) {
            vynPart_ = VYN_PASSWORD;
        } else {
            fsso_report(output, QNFWA2010E, text);
            *status = QNFWA2010E;
            return;
        }
        kind_ = KIND_VYN;
    } else if (strcasecmp(kind.c_str(), "cred") == 0) {
        kind_ = KIND_CRED_ATTR;
        credAttr_ = value;
    } else if (strcasecmp(kind.c_str(), "string") == 0) {
        kind_ = KIND_STRING;
        literal_ = value;
    } else {
        fsso_report(output, QNFWA2011E, text);
        *status = QNFWA2011E;
        return;
    }
    name_ = key != nullptr ? key : "";
}

std::string FssoAuthnArg::getValue(FssoTransaction* transaction,
                                   const tarv_client_ident_s_t* ident,
                                   unsigned long* status) const {
    *status = 0;
    switch (kind_) {
        case KIND_STRING: return getStringValue();
        case KIND_CRED_ATTR: return getCredAttrValue(ident, status);
        case KIND_VYN: return getVynValue(transaction, ident, status);
        default: return std::string();
    }
}

std::string FssoAuthnArg::getCredAttrValue(const tarv_client_ident_s_t* ident,
                                           unsigned long* status) const {
    if (ident == nullptr || ident->creds == 0) {
        *status = QNFWA2014E;
        return std::string();
    }
    azn_attrlist_h_t list = 0;
    const azn_status_t st = azn_creds_get_attrlist_for_subject(ident->creds, 0, &list);
    if (st != 0) {
        *status = st;
        return std::string();
    }
    std::string joined;
    unsigned int count = 0;
    if (azn_attrlist_name_get_num(list, credAttr_.c_str(), &count) == 0) {
        bool first = true;
        for (unsigned int i = 0; i < count; ++i) {
            azn_string_t value = nullptr;
            // Values that are not strings (numbers, buffers) are left out.
            if (azn_attrlist_get_entry_string_value(list, credAttr_.c_str(), i, &value) != 0) {
                continue;
            }
            if (!first) joined.append("::");
            first = false;
            if (value != nullptr) joined.append(value);
            azn_release_string(&value);
        }
    }
    azn_attrlist_delete(&list);
    return joined;
}

std::string FssoAuthnArg::getVynValue(FssoTransaction* transaction,
                                      const tarv_client_ident_s_t* ident,
                                      unsigned long* status) const {
    if (transaction == nullptr) {
        *status = QNFWA2014E;
        return std::string();
    }
    if (!transaction->hasVynData()) {
        // The vault is asked once per exchange, however many vault
        // arguments the page has.
        unsigned long st = 0;
        char* user = ident != nullptr ? client_ident_get_name(ident, &st) : nullptr;
        if (user == nullptr) {
            fsso_report(nullptr, QNFWA0605E, "");
            *status = QNFWA0605E;
            return std::string();
        }
        const FssoLoginPage* page = transaction->loginPage();
        char* backendUser = nullptr;
        char* password = nullptr;
        st = SSOService::mapPrincipal(user, page != nullptr ? page->vynResource().c_str() : "",
                                      YT_SSO_SERVICE_VYN, &backendUser, &password);
        std::free(user);
        if (st != 0) {
            *status = st;
            return std::string();
        }
        transaction->setVynData(backendUser, password);
        std::free(backendUser);
        if (password != nullptr) {
            std::memset(password, 0, std::strlen(password));
            std::free(password);
        }
    }
    if (vynPart_ == VYN_USERNAME) return transaction->vynUser();
    if (vynPart_ == VYN_PASSWORD) return transaction->vynPassword();
    return std::string();
}

void FssoAuthnArg::print() const {
    std::printf("   Argument name: %s\n", name_.c_str());
    switch (kind_) {
        case KIND_NONE: std::printf("   No argument value."); break;
        case KIND_VYN:
            std::printf(vynPart_ == VYN_USERNAME   ? "   Value: VYN Username"
                        : vynPart_ == VYN_PASSWORD ? "   Value: VYN Password"
                                                   : "   Value: ERROR - UNKNOWN VYN ARG TYPE");
            break;
        case KIND_CRED_ATTR: std::printf("   Value: Cred attr: %s\n", credAttr_.c_str()); break;
        case KIND_STRING: std::printf("   Value: String: %s\n", literal_.c_str()); break;
        default: std::printf("   Value: ERROR - UNKNOWN ARG TYPE"); break;
    }
}
