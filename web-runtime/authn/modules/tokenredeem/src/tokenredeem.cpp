// libtokenredeem, mechanism "sso-consume": finds a cross-domain or
// vouch-for token in the query string, decrypts it with the key shared
// with the sending server, checks every field, its age and that it is used
// only once, maps the user through the credential-mapping front and fills
// the identity with the user and the token's attributes.
#include <strings.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "ReplayRecord.h"
#include "TokenFields.h"
#include "kv/olq.h"
#include "plox/plox.h"
#include "ssotoken/sso_configuration.h"
#include "ssotoken/sso_support.h"
#include "webcore/cdsso.h"
#include "webcore/webmsg.h"
#include "wwa_msgs.h"
#include "xauthn/kvxglue.h"
#include "xauthn/xauthn.h"


namespace {

constexpr unsigned long kBad = 2;
constexpr unsigned long kNoMemory = 5;
constexpr unsigned long kMissing = 14;
constexpr unsigned long kMapping = 23;

char* g_level = nullptr;
ReplayRecord g_replays;

bool lookup(xnvlist_t* list, const char* name, std::string* value) {
    void* v = nullptr;
    int size = 0;
    if (xnvlist_lookup(list, name, &v, &size) != 0 || v == nullptr || size <= 0) return false;
    value->assign(static_cast<const char*>(v), strnlen(static_cast<const char*>(v), static_cast<size_t>(size)));
    return true;
}

bool digits_only(const char* text) {
    for (const char* p = text; *p != '\0'; ++p) {
        if (!std::isdigit(static_cast<unsigned char>(*p))) return false;
    }
    return true;
}

unsigned long add_extended_attribute(xauthn_identity* identity, const char* name, const char* value) {
    char* n = strdup(name);
    char* v = strdup(value);
    if (n == nullptr || v == nullptr || xattr_set(&identity->attrs, n, v) != 0) {
        std::free(n);
        std::free(v);
        return kNoMemory;
    }
    return 0;
}

// The framework's text of one of its statuses, for the vouch-for refusal.
const char* framework_text(unsigned long code) {
    switch (code) {
        case 0x132120cd: return "The user's account has been disabled";
        case 0x132120c8: return "Authentication failed";
        default: return "Authentication failed";
    }
}

// What a decoded token says, whatever its kind.
struct Decoded {
    std::string principal;
    std::string host;
    time_t created = 0;
    cdsso_attrlist* attributes = nullptr;  // owned by the token
};

unsigned long consume(xnvlist_t* list, xauthn_identity* identity) {
    std::string type;
    if (!lookup(list, "xauthn_sso_type", &type) || type != "SSO_CONSUME") return kBad;
    std::string config, tokenType, query;
    if (!lookup(list, "xauthn_config", &config) || !lookup(list, "xauthn_token_type", &tokenType) ||
        !lookup(list, "xauthn_query_string", &query))
        return kMissing;
    std::string referer;
    if (!lookup(list, "xauthn_referer", &referer)) {
        KV_SVC_MSG(trv_svc_handle, wwa_s_cdsso, svc_c_sev_warning, QNFWA1985W);
        return kMissing;
    }
    const auto* c = static_cast<const sso_configuration*>(xauthn_util_entry_to_pointer(config.c_str()));
    if (c == nullptr) return kMissing;
    const long kind = std::strtol(tokenType.c_str(), nullptr, 10);
    const bool kindAgrees = c->kind == SSO_KIND_CDSSO ? (kind == CDSSO_TYPE_AUTHTOK || kind == CDSSO_TYPE_AUTHTOK_ARG)
                                                      : kind == CDSSO_TYPE_VFT;
    if (!kindAgrees) return kMissing;

    std::string argument;
    int protection = CDSSO_FLAG_ENCRYPT;
    if (kind == CDSSO_TYPE_VFT) {
        argument = c->ecssoTokensUseArgument ? c->vfArgument : "KV-VF";
        protection = c->vfProtection;
    } else if (kind == CDSSO_TYPE_AUTHTOK_ARG) {
        argument = c->cdssoTokensUseArgument ? c->cdssoArgument : "KV-ID";
    } else {
        argument = "KV-ID";
    }
    size_t start = 0, length = 0;
    if (!sso_find_query_token(query.c_str(), argument.c_str(), &start, &length)) return kMissing;
    const char* segment = query.c_str() + start;

    std::string server;
    if (!get_server_from_string(referer.c_str(), &server)) return kMissing;
    std::string keyName;
    if (!cdsso_key_search(c->domainOrNull(), server, &keyName)) return kBad;

    const char* what = kind == CDSSO_TYPE_VFT ? "Vouch-For Token" : "Authentication Token";
    void* structure = nullptr;
    ReplayRecord::Identity id{};
    const int ts = cdsso_token_decode_id(static_cast<int>(kind), keyName.c_str(), protection, segment, length,
                                         c->noUtf8 ? 1 : 0, &structure, id.data());
    if (ts != CDSSO_OK) return module_token_error(ts, what);

    Decoded d;
    int32_t lifetime = 0;
    cdsso_authtok* authtok = nullptr;
    cdsso_vft* vft = nullptr;
    unsigned long result = 0;
    // Nothing of a token counts before all of it validates.
    const char* invalid = nullptr;
    if (kind != CDSSO_TYPE_VFT) {
        authtok = static_cast<cdsso_authtok*>(structure);
        invalid = authtok_invalid_field(*authtok, *c);
    } else {
        vft = static_cast<cdsso_vft*>(structure);
        invalid = vft_invalid_field(*vft, *c);
    }
    if (invalid != nullptr) {
        KV_SVC_MSG(trv_svc_handle, wwa_s_cdsso, svc_c_sev_warning, QNFWA4001W, what, invalid);
        result = kBad;
    } else if (authtok != nullptr) {
        d = {authtok->principal, authtok->domain, authtok->timestamp, authtok->attributes};
        lifetime = c->authtokenLifetime;
    } else {
        if (vft->status != 0) {
            const unsigned long code = vft->status == 2 ? 0x132120cd : 0x132120c8;
            KV_SVC_MSG(trv_svc_handle, wwa_s_cdsso, svc_c_sev_error, QNFWA2074E, vft->domain != nullptr ? vft->domain : "",
                       framework_text(code), code);
            result = vft->status == 2 ? 18 : vft->status == 3 ? 13 : 1;
        } else if (c->ecommunityName != (vft->community != nullptr ? vft->community : "")) {
            KV_SVC_MSG(trv_svc_handle, wwa_s_cdsso, svc_c_sev_warning, QNFWA1990W,
                       vft->community != nullptr ? vft->community : "", c->ecommunityName.c_str());
            result = kMissing;
        } else {
            d = {vft->user, vft->domain, vft->timestamp, vft->attributes};
            lifetime = c->vfTokenLifetime;
        }
    }
    const time_t now = std::time(nullptr);
    if (result == 0) {
        const bool fresh = d.created + lifetime >= now && now + lifetime >= d.created;
        // A token is a login once: a second use, and a token made before
        // this process started or in its first second, count as expired
        // tokens.
        if (!fresh || !g_replays.firstUse(id, d.created, now, d.created + lifetime)) {
            KV_SVC_MSG(trv_svc_handle, wwa_s_cdsso, svc_c_sev_warning, QNFWA1977W, what, d.principal.c_str(),
                       d.host.c_str());
            result = kMissing;
        }
    }
    cdsso_user_info mapped{};
    if (result == 0) {
        // Only the attributes the incoming rules preserve go on.
        cdsso_attrlist* kept = nullptr;
        if (d.attributes != nullptr && d.attributes->count > 0) {
            kept = plox_create_usr_attr_list();
            for (int32_t i = 0; i < d.attributes->count; ++i) {
                cdsso_user_attr* a = d.attributes->items[i];
                if (a == nullptr) continue;
                if (c->incoming != nullptr && kvwcr_config_evaluate_attr(c->incoming, a->name) != 2) continue;
                cdsso_user_attr* copy = plox_create_usr_attr(a->name);
                for (int32_t v = 0; v < a->count; ++v) plox_add_value_to_attr(a->values[v], copy);
                plox_add_attr_to_list(copy, kept);
            }
            if (kept->count == 0) {
                plox_destroy_usr_attr_list(kept);
                kept = nullptr;
            }
        }
        cdsso_user_info in{const_cast<char*>(d.principal.c_str()), const_cast<char*>(d.host.c_str()), kept};
        if (plox_map_usr(&in, &mapped) != 0 || mapped.name == nullptr) result = kMapping;
        plox_destroy_usr_attr_list(kept);
    }
    if (result == 0) {
        const char* registry = bexa_registry_type(nullptr);
        identity->type = registry == nullptr || std::strcmp(registry, "Stub") == 0 ? 1 : 2;
        identity->name = strdup(mapped.name);
        if (identity->name == nullptr) result = kNoMemory;
        if (result == 0 && g_level != nullptr) result = add_extended_attribute(identity, "AUTHENTICATION_LEVEL", g_level);
        if (result == 0 && mapped.attributes != nullptr) {
            for (int32_t i = 0; i < mapped.attributes->count && result == 0; ++i) {
                const cdsso_user_attr* a = mapped.attributes->items[i];
                if (a != nullptr && a->count > 0 && a->values[0] != nullptr)
                    result = add_extended_attribute(identity, a->name, a->values[0]);
            }
        }
    }
    plox_free_user_info(&mapped);
    if (authtok != nullptr) cdsso_authtok_free(&authtok);
    if (vft != nullptr) cdsso_vft_free(&vft);
    return result;
}

}  // namespace

extern "C" {

unsigned long xauthn_initialize(int argc, const char** argv) {
    kvxauthn_set_configure_function(sso_configure);
    if (argc == 0) return 0;
    if (argc == 2 && std::strcmp(argv[0], "-l") == 0) {
        if (!digits_only(argv[1])) {
            KV_SVC_MSG(trv_svc_handle, wwa_s_cdsso, svc_c_sev_error, QNFWA2089E, "-l");
            return kBad;
        }
        char* level = strdup(argv[1]);
        if (level == nullptr) return kNoMemory;
        std::free(g_level);
        g_level = level;
        return 0;
    }
    if (argc != 2 && argc >= 1 && std::strcmp(argv[0], "-l") == 0) {
        KV_SVC_MSG(trv_svc_handle, wwa_s_cdsso, svc_c_sev_error, QNFWA2087E, "-l");
        return kBad;
    }
    KV_SVC_MSG(trv_svc_handle, wwa_s_cdsso, svc_c_sev_error, QNFWA2020E);
    return kBad;
}

unsigned long xauthn_authenticate(xnvlist_t* list, xauthn_identity* identity) {
    try {
        return consume(list, identity);
    } catch (const std::bad_alloc&) {
        return kNoMemory;
    }
}

unsigned long xauthn_change_password(xnvlist_t*) { return 0; }

unsigned long xauthn_shutdown(void) { return 0; }

}  // extern "C"
