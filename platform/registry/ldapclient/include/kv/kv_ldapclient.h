/* The LDAP client library the registry adapter loads at run time: the
 * classic client interface (with its TLS and locale calls) over OpenLDAP's
 * libldap. Everything libldap has keeps its prototype (see <ldap.h>); the
 * calls below are the classic interface's own. Result codes are the classic
 * positive numbers throughout: libldap's negative client codes (-1 server
 * down ... -17 referral limit) come back as 0x51 ... 0x61. */
#ifndef KV_LDAPCLIENT_H
#define KV_LDAPCLIENT_H

#include <ldap.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The trust store for every TLS connection made afterwards: a PEM file of
 * CA certificates, or a PKCS#12 key database whose password is given (its
 * certificates are the trusted ones). Server certificates must verify and
 * name the host connected to. timeout is reserved. 0, or a classic code
 * with *failure_reason set (0 none, 1 the file cannot be read). */
int ldap_ssl_client_init(const char* keyring, const char* keyring_pw, int timeout, int* failure_reason);
/* A handle for ldaps:// to host (blank-separated host[:port] names are
 * tried in order) at port; label (the client certificate) is unused. */
LDAP* ldap_ssl_init(char* host, int port, char* label);
/* FIPS mode: off is accepted; on is refused (no FIPS provider here). */
int ldap_ssl_set_fips_mode_np(int on);
int ldap_ssl_set_suiteb_mode(int mode);
int ldap_ssl_set_extn_sigalg(LDAP* ld, const char* algorithms);

/* The last result of the handle (classic code); *m the matched DN and *s
 * the server's message, both owned by the handle (may be NULL). */
int ldap_get_lderrno(LDAP* ld, char** m, char** s);
int ldap_get_errno(LDAP* ld);
int ldap_count_attributes(LDAP* ld, LDAPMessage* entry);
void ldap_ber_free(BerElement* ber, int freebuf);

/* Locales and code sets: texts are UTF-8 on both sides here, so the
 * translations leave the buffer as it is. */
int ldap_set_locale(LDAP* ld, const char* locale);
char* ldap_get_locale(LDAP* ld);
int ldap_xlate_local_to_utf8(char* buffer, unsigned long* length, int flag);
int ldap_xlate_utf8_to_local(char* buffer, unsigned long* length, int flag);

/* Locating servers through DNS is not offered: LDAP_NOT_SUPPORTED. */
int ldap_server_locate(void* request, void* reply);
int ldap_server_free_list(void* list);

#ifdef __cplusplus
}
#endif

#endif
