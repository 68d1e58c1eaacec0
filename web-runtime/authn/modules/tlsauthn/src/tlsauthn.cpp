// libtlsauthn, mechanism "ssl": the user of a client certificate's subject.
#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "kv/olq.h"
#include "webcore/authmech.h"
#include "webcore/dvw_utf8.h"
#include "xauthn/directmod.h"

namespace {

constexpr uint32_t kSubject = 616;
constexpr int kNoCommonName = 10;

}  // namespace

extern "C" {

int pam_sm_init(kv_pam_handle_t* handle, int, int, const char**) { return directmod_init(handle); }

int pam_sm_authenticate(kv_pam_handle_t* handle, int, int, const char**) {
    ytauthn_authn_info_t* info = nullptr;
    if (int r = directmod_mechanism(handle, "ssl", 0, &info); r != 0) return r;
    const auto* record = static_cast<const ytauthn_ssl_info_t*>(info->mech_info);
    const ytauthn_cert_element_t* element = nullptr;
    for (uint32_t i = 0; record != nullptr && record->elements != nullptr && i < record->count; ++i) {
        if (record->elements[i].type == kSubject && record->elements[i].data != nullptr) {
            element = &record->elements[i];
            break;
        }
    }
    if (element == nullptr) return set_pam_error(handle, 0x132120c9);
    const std::string raw(static_cast<const char*>(element->data), element->size);
    const std::string subject = directmod::unescapeDn(raw);
    if (unsigned long st = authmech_check_tod_access2(info->domain, subject.c_str()); st != 0)
        return set_pam_error(handle, st);

    auto* identity = static_cast<yt_identity_t*>(std::calloc(1, sizeof(yt_identity_t)));
    if (identity == nullptr) return set_pam_error(handle, 0x1321206f);
    const bool adapter = olq_enabled() != 0;
    if (adapter) {
        const std::optional<std::string> cn = directmod::firstCommonName(raw);
        if (!cn) {
            authmech_ident_cleanup(handle, identity, 0);
            return kNoCommonName;
        }
        identity->type = 2;
        identity->name = dvw_utf8_strtolower(cn->c_str());
    } else {
        identity->type = 1;
        identity->name = strdup(subject.c_str());
    }
    identity->mech_info = strdup("SSL Client Certificate");
    if (identity->name == nullptr || identity->mech_info == nullptr) {
        authmech_ident_cleanup(handle, identity, 0);
        return KV_PAM_BUF_ERR;
    }
    if (!adapter) {
        unsigned long status = 0;
        authmech_add_extcred_tags(subject.c_str(), &identity->attrs, &status);
        if (status != 0) return directmod_fail(handle, identity, status);
    }
    return directmod_attach_identity(handle, identity);
}

int pam_sm_chauthtok(kv_pam_handle_t* handle, int, int, const char**) { return directmod_unsupported(handle); }

}  // extern "C"
