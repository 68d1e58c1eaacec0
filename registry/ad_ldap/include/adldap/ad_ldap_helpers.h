// What the adapter's directory operations share: LDAP results as registry
// statuses, filters, the domain part of a DN, identifier checks, the DNs of
// the suite's own objects in the domain, and modification lists.
#ifndef ADLDAP_AD_LDAP_HELPERS_H
#define ADLDAP_AD_LDAP_HELPERS_H

#include <optional>
#include <string>
#include <vector>

#include "adldap/ad_ldap_handle.h"

namespace adldap {

// Object kinds of the result mapping.
enum ObjectKind { kUser = 0, kKvUser = 1, kGroup = 2, kKvGroup = 3, kPolicy = 4, kConnection = 5, kResCreds = 6, kOther = 7 };

// An LDAP result (classic code) as a registry status for the kind of object.
unsigned long ui_convert_ldap_error(int ldapResult, int kind);

// prefix + value + suffix (the value alone without prefix); mode 0 takes the
// value as it is, other modes escape it as a filter value.
std::string ui_generate_search_filter(const char* prefix, const char* value, const char* suffix, int mode);

// The DN cut to its domain part ("cn=x,DC=Example,DC=com" ->
// "dc=Example,dc=com"); 6 when it has none.
unsigned long ui_get_domaindc_from_dn(std::string& dn);

// 0, or 6 for an identifier the directory cannot hold as a name: "@" rules
// by mode, and none of "/\[]:;|=,+*?<>"".
unsigned long ui_invalidate_id(const std::string& id, const RegistryHandle& h, int kind);

// The DN of one of the suite's objects (type 0-9, see the source), or none
// when a required identifier is missing or the type is unknown.
std::optional<std::string> ui_generate_internal_dn(const char* id, const char* id2, const RegistryHandle& h, int type);

// Change records gathered into modifications: the same attribute (case
// ignored), operation and kind of value (text or bytes) give one.
struct ChangeRecord {
    int operation;  // above 127: carries the binary flag 0x80 already
    std::string attribute;
    std::string value;
    bool hasValue = true;
    int length = 0;  // above 0: a binary value of that many bytes
};
struct Modification {
    int operation;  // with 0x80 for binary values
    std::string attribute;
    std::vector<std::string> values;
};
std::vector<Modification> ui_generate_pmods(const std::vector<ChangeRecord>& records);

// 1 when the last name equals another one of the list (case ignored).
int ui_check_duplicate_entry(const std::vector<std::string>& names);

// Puts a directory's little-endian binary value (a UUID, a SID) into this
// machine's byte order. x86-64 is little-endian, so nothing moves: 1 when
// there is no buffer or the caller asks for no swap, else 0.
int ui_zw_bytes_swap_to_little_endian(void* buffer, int flag);

}  // namespace adldap

#endif
