#include "zkn/zkn_credentials.h"

#include <arpa/inet.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "kv/kv_svc.h"
#include "kv/util_group.h"
#include "kv_uuid.h"
#include "nqe/nqe.h"
#include "pic_msgs.h"
#include "zkn/zkn_assert.h"
#include "zkn/zkn_authn_status_map.h"
#include "zkn/zkn_code_pages.h"
#include "zkn/zkn_config_items.h"
#include "zkn/zkn_memory_types.h"
#include "zkn/zkn_registry.h"
#include "zkn/zkn_status_maps.h"
#include "zkn_client_address.h"

namespace {

bool equalNoCase(const char* a, const char* b) {
    return nqe_stricmp(zknsvc_get_utf8_code_page(), zknsvc_get_locale(), a, b) == 0;
}

// Sets one string attribute; a failure is logged and does not change the
// caller's result.
void setAttribute(long creds, const char* name, const char* value) {
    const azn_status_t st = azn_creds_set_attr_value_string(static_cast<azn_creds_h_t>(creds), 0, name, value);
    if (st == 0) return;
    unsigned int major = 0, minor = 0;
    char* text = nullptr;
    zkn_map_azn_status_bits(st, &major, &minor, &text);
    if (text != nullptr) {
        KV_SVC_MSG_UTF8(kv_zkn_svc_handle, ZKN_SVC_COMMON, svc_c_sev_error, DVZIC0793E, name, text, major, minor);
        azn_release_string(&text);
    } else {
        KV_SVC_MSG_UTF8(kv_zkn_svc_handle, ZKN_SVC_COMMON, svc_c_sev_error, DVZIC0794E, name, major, minor);
    }
}

// The attribute's first string value, or "" when it has none.
std::string principalOf(long creds) {
    azn_string_t value = nullptr;
    if (azn_creds_get_attr_value_string(static_cast<azn_creds_h_t>(creds), 0, azn_cred_principal_name, &value) != 0 ||
        value == nullptr)
        return "";
    std::string out = value;
    azn_release_string(&value);
    return out;
}

void append(ZKNString* out, const char* text) { out->append(text, -1); }

}  // namespace

bool zkn_is_uuid_group_member(const unsigned char* groupUuid, long creds) {
    ZKN_ASSERT(creds != 0 && "creds != AZN_C_INVALID_HANDLE");
    azn_attrlist_h_t list = 0;
    if (azn_creds_get_attrlist_for_subject(static_cast<azn_creds_h_t>(creds), 0, &list) != 0) return false;
    bool member = false;
    unsigned int count = 0;
    if (azn_attrlist_name_get_num(list, azn_cred_group_uuids, &count) == 0) {
        for (unsigned int i = 0; i < count && !member; ++i) {
            azn_string_t value = nullptr;
            if (azn_attrlist_get_entry_string_value(list, azn_cred_group_uuids, i, &value) != 0 || value == nullptr)
                continue;
            member = equalNoCase(value, reinterpret_cast<const char*>(groupUuid));
            azn_release_string(&value);
        }
    }
    azn_attrlist_delete(&list);
    return member;
}

bool zkn_is_group_member(const char* groupName, long creds) {
    util_uuid_t found{};
    if (groupName == nullptr ||
        util_lookup_group_uuid(groupName, &found, zkn_get_dv_domain_name(), zkn_bexa_handle()) != 0)
        return false;
    char* text = nullptr;
    unsigned long status = 0;
    kv_uuid_to_string(&found, &text, &status);
    if (status != 0 || text == nullptr) return false;
    const bool member = zkn_is_uuid_group_member(reinterpret_cast<const unsigned char*>(text), creds);
    kv_uuid_string_free(&text, &status);
    return member;
}

bool zkn_azn_creds_id_equal(long creds1, long creds2) {
    if (creds1 == 0 || creds2 == 0) return false;
    const std::string a = principalOf(creds1);
    const std::string b = principalOf(creds2);
    if (a.empty() || b.empty()) return false;
    return equalNoCase(a.c_str(), b.c_str());
}

void zkn_azn_set_id_attrs(azn_authdefault2_t& defaults, in_addr* address, const ZKNStringRef& ipText,
                          const ZKNStringRef& familyText, int family, bool ipv6Switch, bool compatSwitch) {
    const char* text = ipText.getNullTermData();
    if (compatSwitch && family == 2 && address != nullptr) {
        address->s_addr = 0;
        const ZKNClientAddress parsed = ZKNClientAddress::read(text, ipText.getLen());
        if (parsed.kind == ZKNClientAddress::ipv4) {
            *address = parsed.address;
            if (defaults.ipaddr == 0) defaults.ipaddr = ntohl(address->s_addr);
            if (ipv6Switch && defaults.ipaddr_net == 0) defaults.ipaddr_net = address->s_addr;
        }
    }
    if (ipv6Switch) {
        if (defaults.ip_family == nullptr) defaults.ip_family = const_cast<char*>(familyText.getNullTermData());
        if (defaults.ip_address == nullptr) defaults.ip_address = const_cast<char*>(text);
    }
}

uint32_t zkn_azn_clean_cred_ipaddr_attrs(const ZKNStringRef& ipText, long creds, bool ipv6Switch, bool compatSwitch) {
    const ZKNClientAddress a = ZKNClientAddress::read(ipText.getData(), ipText.getLen());
    switch (a.kind) {
        case ZKNClientAddress::none:
            return 0;
        case ZKNClientAddress::ipv6:
            if (ipv6Switch) {
                setAttribute(creds, azn_cred_network_address_str, a.text.c_str());
                setAttribute(creds, azn_cred_ip_family, "AF_INET6");
            }
            return 0;
        case ZKNClientAddress::unparsable:
            if (!ipv6Switch && !compatSwitch) return 0;
            KV_SVC_MSG_UTF8(kv_zkn_svc_handle, ZKN_SVC_COMMON, svc_c_sev_error, DVZIC1068E, a.text.c_str(), "unknown");
            if (ipv6Switch) {
                setAttribute(creds, azn_cred_network_address_str, a.text.c_str());
                setAttribute(creds, azn_cred_ip_family, "AF_INET");
            }
            return DVZIC0002E;
        case ZKNClientAddress::ipv4:
            if (compatSwitch) setAttribute(creds, azn_cred_ip_address, a.hexReversed().c_str());
            if (ipv6Switch) {
                setAttribute(creds, azn_cred_network_address_str, a.text.c_str());
                setAttribute(creds, azn_cred_ip_family, "AF_INET");
                setAttribute(creds, azn_cred_network_address_bin, a.hexInOrder().c_str());
            }
            return 0;
    }
    return 0;
}

uint32_t zkn_azn_update_cred_attrs(long creds, const char* qop, const char* browser, const char* ipText,
                                   bool ipv6Switch, bool compatSwitch) {
    const uint32_t status = zkn_azn_clean_cred_ipaddr_attrs(ZKNStringRef(ipText != nullptr ? ipText : ""), creds,
                                                            ipv6Switch, compatSwitch);
    if (status == 0) {
        setAttribute(creds, azn_cred_qop_info, qop != nullptr ? qop : "");
        setAttribute(creds, azn_cred_browser_info, browser != nullptr ? browser : "");
    }
    return status;
}

void zkn_azn_attrs_dump(long attrList, const ZKNStringRef& label, ZKNString* out) {
    const std::string prefix(label.getData(), static_cast<size_t>(label.getLen()));
    if (attrList == 0) {
        append(out, (prefix + "<null>").c_str());
        return;
    }
    const auto list = static_cast<azn_attrlist_h_t>(attrList);
    azn_string_t* names = nullptr;
    if (azn_attrlist_get_names(list, &names) != 0 || names == nullptr) {
        append(out, (prefix + "<azn_attrlist_get_names failed>\n").c_str());
        return;
    }
    for (azn_string_t* name = names; *name != nullptr; ++name) {
        unsigned int count = 0;
        if (azn_attrlist_name_get_num(list, *name, &count) != 0) {
            append(out, (prefix + *name + " = <azn_attrlist_name_get_num failed>\n").c_str());
            continue;
        }
        for (unsigned int i = 0; i < count; ++i) {
            std::string line = prefix + *name + " = ";
            int type = 0;
            if (azn_attrlist_get_entry_type(list, *name, i, &type) != 0) {
                line += "<azn_attrlist_get_entry_type failed>\n";
            } else if (type == 0) {
                line += "<none>\n";
            } else if (type == AZN_TYPE_STRING || type == AZN_TYPE_POBJ) {
                azn_string_t value = nullptr;
                if (azn_attrlist_get_entry_string_value(list, *name, i, &value) != 0) {
                    line += "<azn_attrlist_get_entry_string_value failed>\n";
                } else {
                    line += std::string(value != nullptr ? value : "") + "\n";
                    azn_release_string(&value);
                }
            } else if (type == AZN_TYPE_BUFFER) {
                azn_buffer_t buffer = nullptr;
                if (azn_attrlist_get_entry_buffer_value(list, *name, i, &buffer) != 0 || buffer == nullptr) {
                    line += "<azn_attrlist_get_entry_buffer_value failed>\n";
                } else {
                    char text[96];
                    snprintf(text, sizeof text, "buffer 0x%08llX [length: %zu]\n",
                             static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(buffer->value)),
                             buffer->length);
                    line += text;
                    azn_release_buffer(&buffer);
                }
            } else if (type == AZN_TYPE_ULONG) {
                unsigned long value = 0;
                if (azn_attrlist_get_entry_ulong_value(list, *name, i, &value) != 0)
                    line += "<azn_attrlist_get_entry_ulong_value failed>\n";
                else
                    line += std::to_string(value) + "\n";
            } else {
                line += "<unknown entry type " + std::to_string(type) + ">\n";
            }
            append(out, line.c_str());
        }
    }
    azn_release_strings(&names);
}

uint32_t zkn_authn_add_ipaddr_fields(const ZKNStringRef& ipText, ytauthn_authn_info_t* record, in_addr* address,
                                     bool ipv6Switch, bool compatSwitch) {
    if (record == nullptr || ipText.getLen() == 0 || address == nullptr || (!ipv6Switch && !compatSwitch))
        return DVZIC0002E;
    const char* whole = ipText.getNullTermData();
    const ZKNClientAddress a = ZKNClientAddress::read(whole, ipText.getLen());
    // The record's text points into the caller's string, past any prefix.
    const char* text = whole + (ipText.getLen() - static_cast<int>(a.text.size()));
    if (a.kind == ZKNClientAddress::ipv6) {
        if (ipv6Switch) {
            if (record->ip_family == 0) record->ip_family = AF_INET6;
            if (record->ip_text == nullptr) record->ip_text = text;
        }
        return 0;
    }
    address->s_addr = 0;
    if (a.kind != ZKNClientAddress::ipv4) return DVZIC0002E;
    *address = a.address;
    // The authentication API takes the IPv4 word in network order.
    if (compatSwitch && record->ipaddr == 0) record->ipaddr = address->s_addr;
    if (ipv6Switch) {
        if (record->ip_bytes == nullptr) record->ip_bytes = reinterpret_cast<const unsigned char*>(&address->s_addr);
        if (record->ip_family == 0) record->ip_family = AF_INET;
        if (record->ip_text == nullptr) record->ip_text = text;
    }
    return 0;
}

uint32_t zkn_authn_create_unauth_cred(long* unauthCred, const char* qop, const char* browser, const char* ipText,
                                      bool ipv6Switch, bool compatSwitch, ZKNAuthnStatusMap* authnStatusMap) {
    ZKN_ASSERT(unauthCred!=NULL);
    ZKN_ASSERT(authnStatusMap!=NULL);
    *unauthCred = 0;
    ytauthn_authn_info_t info{};
    info.qop = qop;
    info.browser_info = browser;
    in_addr address{};
    const ZKNStringRef text(ipText != nullptr ? ipText : "");
    const uint32_t status = zkn_authn_add_ipaddr_fields(text, &info, &address, ipv6Switch, compatSwitch);
    if (status != 0) return status;
    azn_creds_h_t creds = 0;
    unsigned long major = 0, minor = 0;
    ytauthn_authenticate2("unauthenticated", &info, &creds, &major, &minor);
    const uint32_t mapped = authnStatusMap->mapStatus(major, minor);
    if (mapped == 0) {
        azn_creds_set_attr_value_string(creds, 0, "AUTHENTICATION_LEVEL", "0");
        *unauthCred = static_cast<long>(creds);
        return 0;
    }
    if (creds != 0) azn_creds_delete(&creds);
    return mapped;
}
