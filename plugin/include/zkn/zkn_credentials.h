/* Credential routines over the authorization API (group membership, equal
 * principals, client-address attributes, a readable attribute dump) and
 * authentication routines over the authentication API (address fields,
 * the unauthenticated credential).
 *
 * Two switches of the virtual host decide the address attributes: the IPv6
 * switch ("ipv6-support": address text, family and network-order forms)
 * and the IPv4 compatibility switch ("compat-ipv4-support": the older
 * 32-bit forms). */
#ifndef ZKN_CREDENTIALS_H
#define ZKN_CREDENTIALS_H

#include <netinet/in.h>
#include <stdint.h>

#include "azn.h"
#include "kv/ytauthn.h"
#include "zkn/zkn_strings.h"

class ZKNAuthnStatusMap;

bool zkn_is_uuid_group_member(const unsigned char* groupUuid, long creds);
bool zkn_is_group_member(const char* groupName, long creds);
bool zkn_azn_creds_id_equal(long creds1, long creds2);
void zkn_azn_set_id_attrs(azn_authdefault2_t& defaults, in_addr* address, const ZKNStringRef& ipText,
                          const ZKNStringRef& familyText, int family, bool ipv6Switch, bool compatSwitch);
uint32_t zkn_azn_clean_cred_ipaddr_attrs(const ZKNStringRef& ipText, long creds, bool ipv6Switch, bool compatSwitch);
uint32_t zkn_azn_update_cred_attrs(long creds, const char* qop, const char* browser, const char* ipText,
                                   bool ipv6Switch, bool compatSwitch);
void zkn_azn_attrs_dump(long attrList, const ZKNStringRef& label, ZKNString* out);

/* Fills the address fields of an authentication record; address receives
 * the parsed IPv4 address and must outlive the record. Fields already set
 * keep their values. */
uint32_t zkn_authn_add_ipaddr_fields(const ZKNStringRef& ipText, ytauthn_authn_info_t* record, in_addr* address,
                                     bool ipv6Switch, bool compatSwitch);
uint32_t zkn_authn_create_unauth_cred(long* cred, const char* qop, const char* browser, const char* ipText,
                                      bool ipv6Switch, bool compatSwitch, ZKNAuthnStatusMap* statusMap);

#endif
