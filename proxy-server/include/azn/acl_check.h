// The ACL check: whether a client identity holds one permission on one
// object of this server's protected-object space ("/Vortane/<server-name>/"
// and the path), and what the protected-object policy says about it.
#ifndef KX_AZN_ACL_CHECK_H
#define KX_AZN_ACL_CHECK_H

#include <string>

#include "azn.h"

struct tarv_client_ident_s_t;

// The policy attributes the proxy reads from a decision's permission
// information (the authorization set-up asks the runtime for them).
extern const char* const vortane_perminfo_reauth;
extern const char* const vortane_perminfo_audithttp;
extern const char* const vortane_perminfo_document_cache_control;
extern const char* const vortane_perminfo_document_compression;
extern const char* const vortane_perminfo_request_streaming;
extern const char* const vortane_perminfo_response_streaming;
extern const char* const vortane_perminfo_preserve_inactivity;
extern const char* const vortane_perminfo_icap;
extern const char* const vortane_perminfo_httptransformation;

// The permission letter of one permission bit ("r" for 0x1 ... "s" for
// 0x40), or null for anything else (0, several bits, 0x80 and above).
const char* acl_permission_letter(unsigned permission);

// The object name of a path: "/Vortane", "/" and the server name, "/" and
// the path without a leading "./", "." or "/". False when it is not a
// well-formed name.
bool acl_object_name(const char* path, std::string* name);

// Non-zero when the permission is granted. *status is 0 or the reason of a
// refusal (0x1005b2ef bad object name, 0x1005b1d7 bad permission, 0x38cf08cc
// time of day, 0x1005b41f quality of protection, 0x1005b427 step-up with
// *stepupLevel). *policyFlags (when given) is cleared, then gets the policy
// flag bits. permInfo, when given, is the caller's and receives the
// decision's permission information; only then is a rule-failure reason read
// into *ruleReason (released with azn_release_string). With forwardReason a
// refusal that came with a rule-failure reason counts as granted.
// *decisionStatus (when given) gets the runtime's own status of the decision.
int acl_check_path(tarv_client_ident_s_t* ident, const char* path, unsigned permission,
                   unsigned* stepupLevel, unsigned* policyFlags, azn_attrlist_h_t appContext,
                   azn_attrlist_h_t permInfo, char** ruleReason, int forwardReason,
                   unsigned long* status, unsigned long* decisionStatus);

// 1 when the permission information makes a decision a refusal (quality of
// protection above the identity's, or step-up), with *status set; else 0,
// and the policy flag bits in *policyFlags when given.
int check_attributes(azn_attrlist_h_t permInfo, const tarv_client_ident_s_t* ident,
                     unsigned long* status, unsigned* stepupLevel, unsigned* policyFlags);

#endif
