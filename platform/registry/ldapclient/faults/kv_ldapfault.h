/* The fault-injecting LDAP client library of the tests: every call goes to
 * libkvldapclient, except those a rule selects, which fail with the rule's
 * result code and server message (ldap_get_lderrno then reports them for
 * that connection). A test opens the library by the path the adapter loads
 * (dlopen gives the same copy) and sets rules through these calls. */
#ifndef KV_LDAPFAULT_H
#define KV_LDAPFAULT_H

#ifdef __cplusplus
extern "C" {
#endif

/* A rule: the calls named (ldap_simple_bind_s, ldap_search_s,
 * ldap_search_ext, ldap_search_ext_s, ldap_modify_ext_s, ldap_modify_s,
 * ldap_add_ext_s, ldap_delete_ext_s, ldap_init, ldap_ssl_init) whose DN,
 * base, filter or host contains match (NULL or "": every one) fail after
 * skip matching calls have passed, at most times times (-1: always), with
 * the classic result code and the server message (may be NULL). ldap_init
 * and ldap_ssl_init fail by returning no connection. */
void kvldapfault_add(const char* call, const char* match, int code, const char* message, int skip, int times);
/* Removes every rule and resets the counts. */
void kvldapfault_clear(void);
/* How many calls of that name were made, and how many of them failed by a
 * rule, since the last clear. */
int kvldapfault_calls(const char* call);
int kvldapfault_hits(const char* call);
/* 1 when the DN, base or host of the last call of that name since the last
 * clear was exactly name (a NULL one counts as ""), else 0. */
int kvldapfault_last_name_is(const char* call, const char* name);

typedef void (*kvldapfault_add_fn)(const char*, const char*, int, const char*, int, int);
typedef void (*kvldapfault_clear_fn)(void);
typedef int (*kvldapfault_count_fn)(const char*);
typedef int (*kvldapfault_name_fn)(const char*, const char*);

#ifdef __cplusplus
}
#endif
#endif
