#include "adldap/ad_ldap_helpers.h"

#include <strings.h>

#include <algorithm>
#include <bit>

#include <cstdio>
#include <cstring>

#include "kv/kv_ldap_directory.h"
#include "kv/kv_trace.h"

namespace adldap {
namespace {

void trace(const std::string& text) {
    kv_trace_component_public* c = nullptr;
    if (kv_trace_get_handle("kv.cas.certmap", &c) == 0 && c != nullptr)
        kv_trace(c, __FILE__, __LINE__, 6, "%s", text.c_str());
}

bool same(const std::string& a, const std::string& b) { return strcasecmp(a.c_str(), b.c_str()) == 0; }

}  // namespace

unsigned long ui_convert_ldap_error(int result, int kind) {
    unsigned long status = 6;
    switch (result) {
        case 0: status = 0; break;
        case 32: {
            const unsigned long byKind[] = {10, 11, 12, 13, 32, 8, 17, 62};
            status = kind >= 0 && kind <= 7 ? byKind[kind] : 6;
            break;
        }
        case 48:
        case 50: status = 51; break;
        case 49: status = 23; break;
        case 51: status = 69; break;
        // 116 is a code of another client library: this one never gives
        // it, the row stays for results relayed from elsewhere.
        case 52:
        case 81:
        case 91:
        case 116: status = 50; break;
        case 68: {
            const unsigned long byKind[] = {40, 40, 41, 41, 42, 8, 45};
            status = kind >= 0 && kind <= 6 ? byKind[kind] : 6;
            break;
        }
        case 90: status = 3; break;
        default: status = 6;
    }
    if (status != static_cast<unsigned long>(result)) {
        char text[96];
        std::snprintf(text, sizeof text, "LDAP error code (%d) was converted to (%lu)", result, status);
        trace(text);
    }
    return status;
}

std::string ui_generate_search_filter(const char* prefix, const char* value, const char* suffix, int mode) {
    const std::string v = value == nullptr ? std::string() : mode == 0 ? std::string(value)
                                                                        : kvreg::escapeFilterValue(value);
    if (prefix == nullptr) return v;
    return std::string(prefix) + v + (suffix != nullptr ? suffix : "");
}

unsigned long ui_get_domaindc_from_dn(std::string& dn) {
    if (dn.empty()) {
        trace("ui_get_domaindc_from_dn(): Invalid parameter.  NULL parameter was passed in.");
        return kAdIoError;
    }
    for (size_t i = 0; i + 4 <= dn.size(); ++i)
        if (dn[i] == ',' && strncasecmp(dn.c_str() + i + 1, "dc=", 3) == 0) dn.replace(i + 1, 3, "dc=");
    size_t at = strncasecmp(dn.c_str(), "dc=", 3) == 0 ? 0 : dn.find(",dc=");
    if (at == std::string::npos) {
        trace("ui_get_domaindc_from_dn(): Invalid registry DN - " + dn + " doesn't contain AD domain.");
        return kAdIoError;
    }
    if (at > 0) ++at;
    dn.replace(0, at + 3, "dc=");
    return kAdOk;
}

unsigned long ui_invalidate_id(const std::string& id, const RegistryHandle& h, int kind) {
    const size_t ats = static_cast<size_t>(std::count(id.begin(), id.end(), '@'));
    if (h.multiDomain != 0) {
        if (ats == 0) {
            trace("ui_invalidate_id(): AD multiple domain - Invalid objectname: no @<domain.name> in object ID " + id);
            return kAdIoError;
        }
        if (ats > 1) {
            trace("AD multiple domain - Object id " + id + " contained more than one @ sign");
            return kAdIoError;
        }
    } else if (ats > 0 && !(h.useEmailAsUserId != 0 && kind != kGroup)) {
        trace("Ad single domain - @<domain.name> is invalid in " + id);
        return kAdIoError;
    }
    static const char* invalid = "/\\[]:;|=,+*?<>\"";
    if (id.find_first_of(invalid) != std::string::npos) {
        trace("yt_mbs_validchars_int() returned error. ID " + id +
              " can not contain one or more of these invalid characters " + invalid);
        return kAdIoError;
    }
    return kAdOk;
}

std::optional<std::string> ui_generate_internal_dn(const char* id, const char* id2, const RegistryHandle& h, int type) {
    if (type < 0 || type > 9) {
        trace("ui_generate_internal_dn(): invalid type");
        return std::nullopt;
    }
    const std::string currentDotted = ui_dc_to_dot(h.currentDomain);
    // The identifier cut at its "@", unless e-mail identifiers keep it.
    auto rdn = [&](const char* value, bool mayKeepDomain) -> std::optional<std::string> {
        if (value == nullptr) return std::nullopt;
        std::string v = value;
        const size_t at = v.find('@');
        if (at != std::string::npos) {
            const bool keep = h.useEmailAsUserId != 0 && mayKeepDomain && !same(v.substr(at + 1), currentDotted);
            if (!keep) v.erase(at);
        }
        return "cn=" + kvreg::escapeDnValue(v);
    };
    const auto ID = rdn(id, type == 0 || type == 2 || type == 4);
    const auto ID2 = rdn(id2, type == 0 || type == 2);
    const std::string tail = h.domainRDN + ",cn=Bexolin KV Domains," + (h.DNforKV.empty() ? "" : h.DNforKV + ",") +
                             h.currentDomain;
    switch (type) {
        case 0:
        case 7: return (ID ? *ID + "," : std::string()) + "cn=users," + tail;
        case 1: return (ID ? *ID + "," : std::string()) + "cn=groups," + tail;
        case 2:
        case 8:
            if (!ID) break;
            return (ID2 ? *ID2 + "," : std::string()) + "cn=policies," + *ID + ",cn=users," + tail;
        case 3:
            if (!ID) break;
            return *ID + ",cn=policies," + tail;
        case 5: return (ID2 ? *ID2 + "," : std::string()) + "cn=resources," + tail;
        case 6: return (ID2 ? *ID2 + "," : std::string()) + "cn=resgroups," + tail;
        case 4:
        case 9:
            if (!ID || !ID2) {
                trace("ui_generate_internal_dn(): invalid argument passed in. Must pass in user id and rescreds id");
                return std::nullopt;
            }
            return *ID2 + ",cn=ResCreds," + *ID + ",cn=users," + tail;
    }
    trace("ui_generate_internal_dn(): invalid argument passed in.  id can not be NULL for policies dn.");
    return std::nullopt;
}

std::vector<Modification> ui_generate_pmods(const std::vector<ChangeRecord>& records) {
    std::vector<Modification> out;
    for (const ChangeRecord& r : records) {
        const bool binary = r.length > 0 || r.operation > 127;
        const int op = binary ? (r.operation | 0x80) : r.operation;
        Modification* m = nullptr;
        for (Modification& existing : out)
            if (existing.operation == op && same(existing.attribute, r.attribute)) m = &existing;
        if (m == nullptr) {
            out.push_back({op, r.attribute, {}});
            m = &out.back();
        }
        if (!r.hasValue) continue;
        m->values.push_back(binary && r.length > 0 ? r.value.substr(0, static_cast<size_t>(r.length)) : r.value);
    }
    return out;
}

int ui_check_duplicate_entry(const std::vector<std::string>& names) {
    if (names.size() < 2) return 0;
    for (size_t i = 0; i + 1 < names.size(); ++i)
        if (same(names[i], names.back())) return 1;
    return 0;
}

int ui_zw_bytes_swap_to_little_endian(void* buffer, int flag) {
    static_assert(std::endian::native == std::endian::little, "directory byte order is this machine's");
    return buffer == nullptr || flag == 0 ? 1 : 0;
}

}  // namespace adldap
