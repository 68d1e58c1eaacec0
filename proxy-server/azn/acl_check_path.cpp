#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>

#include "azn/KXObjectName.h"
#include "dvweb/thread_scratch_text.h"
#include "azn/acl_check.h"
#include "azn/request_authorize.h"
#include "http/server/tarv_client_ident.h"
#include "kx_stats.h"
#include "server/config/kx_config.h"
#include "webcore/dvwazn.h"
#include "wwa_msgs.h"

const char* const vortane_perminfo_reauth = "reauth";
const char* const vortane_perminfo_audithttp = "audithttp";
const char* const vortane_perminfo_document_cache_control = "document-cache-control";
const char* const vortane_perminfo_document_compression = "document-compression";
const char* const vortane_perminfo_request_streaming = "request-buffer-control";
const char* const vortane_perminfo_response_streaming = "response-buffer-control";
const char* const vortane_perminfo_preserve_inactivity = "preserve-inactivity-time";
const char* const vortane_perminfo_icap = "ICAP";
const char* const vortane_perminfo_httptransformation = "HTTPTransformation";

namespace {

constexpr unsigned long kInvalidObjectName = AZN_MINOR_INVALID_OBJECT_NAME;
constexpr unsigned long kInvalidOperation = AZN_MINOR_INVALID_OPERATION;
constexpr unsigned long kStepupRequired = AZN_MINOR_STEPUP_REQUIRED;
constexpr unsigned long kInsufficientQop = AZN_MINOR_INSUFFICIENT_QOP;

void count(bool passed) {
    if (_kx_stats_authz_enabled == 0) return;
    if (passed) kx_stats_authz_pass();
    else kx_stats_authz_fail();
}

// Whether the string attribute is present and, when `value` is given,
// equal to it without regard to case.
bool string_is(azn_attrlist_h_t list, const char* name, const char* value) {
    azn_string_t text = nullptr;
    if (azn_attrlist_get_entry_string_value(list, name, 0, &text) != AZN_S_COMPLETE) return false;
    const bool match = value == nullptr || (text != nullptr && strcasecmp(text, value) == 0);
    azn_release_string(&text);
    return match;
}

unsigned policy_flags(azn_attrlist_h_t info) {
    unsigned flags = 0;
    if (string_is(info, vortane_perminfo_reauth, nullptr)) flags |= ACL_FLAG_REAUTH;
    if (string_is(info, vortane_perminfo_audithttp, "no")) flags |= ACL_FLAG_NO_AUDIT;
    if (string_is(info, vortane_perminfo_document_cache_control, "public")) flags |= ACL_FLAG_CACHE_PUBLIC;
    if (string_is(info, vortane_perminfo_document_cache_control, "no-cache")) flags |= ACL_FLAG_CACHE_NO_CACHE;
    if (string_is(info, vortane_perminfo_document_compression, "no")) flags |= ACL_FLAG_NO_COMPRESSION;
    if (string_is(info, vortane_perminfo_request_streaming, "bypass") ||
        string_is(info, vortane_perminfo_request_streaming, "streaming")) {
        flags |= ACL_FLAG_REQUEST_STREAMING;
    }
    if (string_is(info, vortane_perminfo_response_streaming, "bypass") ||
        string_is(info, vortane_perminfo_response_streaming, "streaming")) {
        flags |= ACL_FLAG_RESPONSE_STREAMING;
    }
    if (string_is(info, vortane_perminfo_preserve_inactivity, nullptr)) flags |= ACL_FLAG_PRESERVE_INACTIVITY;
    return flags;
}

}  // namespace

const char* acl_permission_letter(unsigned permission) {
    switch (permission) {
        case ACL_PERM_READ: return "r";
        case ACL_PERM_MODIFY: return "m";
        case ACL_PERM_EXECUTE: return "x";
        case ACL_PERM_LIST: return "l";
        case ACL_PERM_DELETE: return "d";
        case ACL_PERM_CONTROL: return "c";
        case ACL_PERM_SERVER: return "s";
        default: return nullptr;
    }
}

namespace {
// The thread's buffer for an object name being built.
struct AclObjectNameText;
}  // namespace

namespace {

// The name built and normalised from the path text, without the cache.
bool build_object_name(const char* path, std::string* name) {
    const char* p = path != nullptr ? path : "";
    if (std::strncmp(p, "./", 2) == 0) p += 2;
    else if (*p == '.') p += 1;
    else if (*p == '/') p += 1;
    ThreadScratchText<AclObjectNameText> scratch;
    std::string& text = *scratch;
    text = "/Vortane";
    const char* server = kxcfg.server_server_name;
    if (server != nullptr && *server != '\0') {
        text += '/';
        text += server;
    }
    if (*p != '\0') {
        if (text.back() != '/') text += '/';
        if (*p == '/' && p[1] != '\0') ++p;
        text += p;
    }
    return KXObjectName::normalise(text, *name);
}

// The object names of the paths this thread asked about lately. A
// junction's paths repeat from request to request, and a path's name
// depends on nothing but its text, the server's name and the locale's
// character width: when either of those differs from what the names were
// made under, they all go. One slot per hash value, so a lookup is one
// hash and one comparison; a path that is long is not kept.
class ObjectNames {
public:
    static constexpr size_t kSlots = 128;
    static constexpr size_t kLongest = 256;

    // The kept name of the path (valid or not, in *valid), or null. It
    // stays as it is until the thread keeps another name.
    const std::string* find(std::string_view path, bool* valid) {
        if (path.size() > kLongest) return nullptr;
        renew();
        const Entry& e = slots_[slotOf(path)];
        if (!e.used || e.path != path) return nullptr;
        *valid = e.valid;
        return &e.name;
    }
    void keep(std::string_view path, const std::string& name, bool valid) {
        if (path.size() > kLongest) return;
        Entry& e = slots_[slotOf(path)];
        e.path.assign(path);
        e.name = name;
        e.valid = valid;
        e.used = true;
    }
    static ObjectNames& mine() {
        thread_local ObjectNames names;
        return names;
    }

private:
    struct Entry {
        std::string path;
        std::string name;
        bool valid = false;
        bool used = false;
    };
    static size_t slotOf(std::string_view path) { return std::hash<std::string_view>{}(path) % kSlots; }
    void renew() {
        const char* server = kxcfg.server_server_name != nullptr ? kxcfg.server_server_name : "";
        const size_t width = MB_CUR_MAX;
        if (width == width_ && server_ == server) return;
        for (Entry& e : slots_) e.used = false;
        server_ = server;
        width_ = width;
    }

    Entry slots_[kSlots];
    std::string server_;
    size_t width_ = 0;
};

}  // namespace

namespace {

// The name of the path: the thread's kept one, read in place, else built
// into `built` (and kept).
const std::string& object_name_of(const char* path, std::string& built, bool* valid) {
    const std::string_view text = path != nullptr ? path : "";
    ObjectNames& names = ObjectNames::mine();
    if (const std::string* kept = names.find(text, valid)) return *kept;
    *valid = build_object_name(path, &built);
    names.keep(text, built, *valid);
    return built;
}

}  // namespace

bool acl_object_name(const char* path, std::string* name) {
    bool valid = false;
    std::string built;
    *name = object_name_of(path, built, &valid);
    return valid;
}

int check_attributes(azn_attrlist_h_t permInfo, const tarv_client_ident_s_t* ident, unsigned long* status,
                     unsigned* stepupLevel, unsigned* policyFlags) {
    *status = 0;
    // Most objects have no POP: nothing below is there to find.
    if (unsigned names = 0; azn_attrlist_get_num_names(permInfo, &names) == AZN_S_COMPLETE && names == 0) {
        if (policyFlags != nullptr) *policyFlags = 0;
        return 0;
    }
    unsigned long required = 0;
    // 0 for plain clients, 2 (privacy) for TLS and administrative ones.
    const unsigned long level =
        ident != nullptr && (ident->protection == 2 || ident->kind == TARV_CLIENT_SSL) ? 2 : 0;
    if (azn_attrlist_get_entry_ulong_value(permInfo, azn_perminfo_qop_ulong, 0, &required) == AZN_S_COMPLETE &&
        level < required) {
        *status = kInsufficientQop;
        return 1;
    }
    unsigned long stepup = 0;
    if (stepupLevel != nullptr &&
        azn_attrlist_get_entry_ulong_value(permInfo, azn_perminfo_stepup_level, 0, &stepup) == AZN_S_COMPLETE &&
        stepup != 0) {
        *stepupLevel = static_cast<unsigned>(stepup);
        *status = kStepupRequired;
        return 1;
    }
    if (policyFlags == nullptr) return 0;
    *policyFlags = policy_flags(permInfo);
    return 0;
}

int acl_check_path(tarv_client_ident_s_t* ident, const char* path, unsigned permission, unsigned* stepupLevel,
                   unsigned* policyFlags, azn_attrlist_h_t appContext, azn_attrlist_h_t permInfo,
                   char** ruleReason, int forwardReason, unsigned long* status, unsigned long* decisionStatus) {
    *status = 0;
    if (policyFlags != nullptr) *policyFlags = 0;
    if (path == nullptr) return 0;

    // The thread's kept name is read in place: nothing this call does
    // keeps another one meanwhile (the decision never waits). A name not
    // kept yet is built once for the path.
    std::string built;
    bool valid = false;
    const std::string& object = object_name_of(path, built, &valid);
    if (!valid) {
        *status = kInvalidObjectName;
        count(false);
        return 0;
    }
    azn_attrlist_h_t info = permInfo;
    if (info == 0 && azn_attrlist_create(&info) != AZN_S_COMPLETE) {
        count(false);
        return 0;
    }
    const char* letter = acl_permission_letter(permission);
    if (letter == nullptr) {
        *status = kInvalidOperation;
        count(false);
        if (permInfo == 0) azn_attrlist_delete(&info);
        return 0;
    }

    int answer = AZN_C_NOT_PERMITTED;
    const azn_creds_h_t creds = ident != nullptr ? ident->creds : 0;
    const azn_status_t decided =
        dvw_azn_decision_access_allowed_ext(creds, object.c_str(), letter, appContext, &answer, &info);
    if (decisionStatus != nullptr) *decisionStatus = decided;
    bool permitted = decided == AZN_S_COMPLETE && answer == AZN_C_PERMITTED;

    if (!permitted && permInfo != 0 && ruleReason != nullptr) {
        azn_string_t reason = nullptr;
        if (azn_attrlist_get_entry_string_value(info, azn_perminfo_reason_rule_failed, 0, &reason) ==
                AZN_S_COMPLETE &&
            reason != nullptr) {
            *ruleReason = reason;
            if (forwardReason != 0) permitted = true;
        }
    }
    if (!permitted) {
        unsigned long failReason = 0;
        bool timeOfDay = false;
        if (kxcfg.acnt_mgt_client_notify_tod != 0 &&
            azn_attrlist_get_entry_ulong_value(info, azn_perminfo_fail_reason, 0, &failReason) == AZN_S_COMPLETE &&
            failReason == azn_perminfo_fail_reason_tod) {
            *status = QNFWA2252E;
            timeOfDay = true;
        }
        if (kxcfg.step_up_show_all_auth_prompts == 0 && !timeOfDay)
            (void)check_attributes(info, ident, status, stepupLevel, policyFlags);
    } else if (check_attributes(info, ident, status, stepupLevel, policyFlags) != 0) {
        permitted = false;
    }

    if (permInfo == 0) azn_attrlist_delete(&info);
    count(permitted);
    return permitted ? 1 : 0;
}
