// Searches and binds of the adapter on a borrowed connection, with or
// without the configured time limit, their LDAP results mapped to registry
// statuses; and the look-up of a user's domain in the global catalog.
#ifndef ADLDAP_AD_LDAP_OPS_H
#define ADLDAP_AD_LDAP_OPS_H

#include <string>

#include "adldap/ad_ldap_pool.h"

typedef struct ldapmsg LDAPMessage;

namespace adldap {

// Connection selector: the global-catalog connection of the copy, or its
// domain connection.
enum Selector { kDomainConnection = 0, kGcConnection = 1 };

// 0 or the mapped status for the object kind (50 on a time-out). The
// caller frees *result (also after a failure). *ldapResult: the raw
// result when the server refused the search, else 0.
unsigned long ui_ldap_search(const Lent& copy, const char* base, int scope, const char* filter, char** attrs,
                             int attrsOnly, int selector, LDAPMessage** result, int kind, int* ldapResult);

// A simple bind on a connection (0, the mapped status of kind 5, or 50 on a
// time-out). The password is never traced.
unsigned long ui_ldap_simple_bind(const RegistryHandle& h, LDAP* ld, const char* dn, const char* password,
                                  const char* server, int* ldapResult);

// The domain DN of a user (and the user's DN): in single-domain mode the
// handle's domain, in multi-domain mode from the global catalog by
// userPrincipalName (30 none, 72 more than one).
unsigned long ui_gc_get_domain_using_userid(RegistryHandle& h, const std::string& userId, std::string& domainDn,
                                            std::string* userDn);

}  // namespace adldap

#endif
