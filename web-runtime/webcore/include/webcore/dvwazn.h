/* Trace wrappers around the calls of the authorization API: each traces its
 * inputs, the call's status and its outputs on the "kvweb.wan.azn" trace
 * component (enter and exit lines at level 8, the rest at level 9) and
 * returns the API's status unchanged. */
#ifndef WEBCORE_DVWAZN_H
#define WEBCORE_DVWAZN_H

#include "azn.h"

#ifdef __cplusplus
extern "C" {
#endif

azn_status_t dvw_azn_initialize(azn_attrlist_h_t init_data, azn_attrlist_h_t* init_info);
azn_status_t dvw_azn_id_get_creds2(azn_const_string_t authority, azn_const_string_t mechanism,
                                   azn_buffer_t identity, azn_creds_h_t creds);
azn_status_t dvw_azn_entitlement_get_entitlements(azn_creds_h_t creds, azn_const_string_t service,
                                                  azn_attrlist_h_t app_context, azn_attrlist_h_t* entitlements);
azn_status_t dvw_azn_decision_access_allowed(azn_creds_h_t creds, azn_const_string_t resource,
                                             azn_const_string_t operation, int* permission);
azn_status_t dvw_azn_decision_access_allowed_ext(azn_creds_h_t creds, azn_const_string_t resource,
                                                 azn_const_string_t operation, azn_attrlist_h_t app_context,
                                                 int* permission, azn_attrlist_h_t* perminfo);

/* Dumps of a credential's attributes and of an attribute list (level 9),
 * and of a failing status with its text. Values of attributes that carry
 * secrets (passwords, cookies, Authorization headers, tokens) are shown as
 * "<hidden>". */
void dvw_creds_dump(azn_creds_h_t creds);
void dvw_attrlist_dump(const char* label, azn_attrlist_h_t list);
void dvw_check_status(const char* label, azn_status_t status);

#ifdef __cplusplus
}
#endif
#endif
