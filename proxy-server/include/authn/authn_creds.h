// Credential acquisition: every authentication mechanism ends in one call of
// the authentication framework with the request's connection data and the
// mechanism's own record. Each function returns a new credential that the
// caller owns (0 when none) and reports through *status (0 success).
#ifndef KX_AUTHN_AUTHN_CREDS_H
#define KX_AUTHN_AUTHN_CREDS_H

#include <cstdint>

#include "azn.h"
#include "kv/ytauthn.h"
#include "webcore/nvlist.h"

class HTTPRequest;
class HTTPResponse;
class KXCredsCacheEntry;
struct h_s_t;

// The only way to the framework's authenticate call; maps the framework's
// extra flag and the registry's policy status.
void kvweb_authenticate(const char* mechanism, ytauthn_authn_info_t* info, azn_creds_h_t* creds,
                        void** outputToken, unsigned long* status);

// The connection part of an authenticate record (everything but the
// mechanism data and the existing credential); texts and address bytes live
// in the request's pool.
void get_standard_auth_info(h_s_t* h, ytauthn_authn_info_t* info);

// User name with password ("password") or passcode ("token-card", formKind
// 0x8). Refuses an empty password or a user name ending in white space by
// configuration without asking the framework. An expired password is the one
// failure that still returns its credential.
azn_creds_h_t get_user_pwd_cred(h_s_t* h, const char* user, const char* nextTokenUser,
                                const char* password, unsigned long formKind,
                                azn_creds_h_t existing, unsigned long* status);
// The password expiry of the credential into the request handle, when the
// warning is on and the credential carries one.
void checkPwdWarning(h_s_t* h, azn_creds_h_t creds);

azn_creds_h_t get_HTTPHeader_cred(h_s_t* h, HTTPRequest* request, const char* headerName,
                                  const char* headerValue, unsigned long* status);
azn_creds_h_t get_IP_cred(h_s_t* h, HTTPRequest* request, unsigned long* status);
// From the data an external authentication application answered with (the
// list's "eai_..." keys).
azn_creds_h_t get_EAI_cred(h_s_t* h, azn_creds_h_t existing, nvlist_s_t* eaiData,
                           unsigned long* status);
// The client certificate's data elements ("ssl"), or its DER body alone
// ("certificate") when the legacy certificate mechanism is configured.
azn_creds_h_t get_cert_cred(h_s_t* h, azn_creds_h_t existing, ytauthn_cert_element_t* elements,
                            int count, unsigned long* status);
// The client certificate mapped by the external authentication application
// at [certificate] eai-uri: the server sends it a GET of its own with the
// client's headers and cookies and the [certificate] eai-data fields
// ("Unknown" for a field the certificate lacks), and logs in whom its EAI
// answer names. The cookies the application set go to the client with the
// request's answer (kept in the handle meanwhile), its redirect URL becomes
// the handle's EAI redirect. No data or no user: QNFIA0211E.
azn_creds_h_t get_cert_eai_cred(h_s_t* h, HTTPRequest* request, HTTPResponse* response, azn_creds_h_t existing,
                                ytauthn_cert_element_t* elements, int count, unsigned long* status);
// The credential a front-end proxy forwards in "yt-creds" ("<anything>,<exported
// credential>"); 0 on any failure.
azn_creds_h_t get_delegate_cred(h_s_t* h, HTTPRequest* request);

// Changes the password of the session's user; audited. No page is written.
void chpass_request(h_s_t* h, const char* user, const char* oldPassword, const char* newPassword,
                    const char* newPasswordAgain, KXCredsCacheEntry* entry, unsigned long* status);
// The failure-reason name of a password-change status (static text).
const char* map_chpass_fail_reason(unsigned long status);

// Start-up: draws the password that stands in for an empty form password
// (allow-empty-form-fields). No account can hold it.
void authn_placeholder_password_init();
// For the tests: the drawn password (empty before the draw).
const char* authn_placeholder_password();

#endif
