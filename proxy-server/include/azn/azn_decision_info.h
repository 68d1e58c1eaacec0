// Decision information: facts of a request that authorization rules and the
// dynamic decision-information service evaluate, put into the decision's
// application context. Three sources: the entries of [azn-decision-info]
// (before the first decision), the target URL (when the dynamic service is
// loaded) and the rule data a refusing decision asks for (then the caller
// decides once more).
#ifndef KX_AZN_AZN_DECISION_INFO_H
#define KX_AZN_AZN_DECISION_INFO_H

#include "azn.h"

class HTTPRequest;
struct h_s_t;
struct tarv_client_ident_s_t;

// Reads [azn-decision-info] of the configuration file at start-up: 0, or
// 0x38cfc193 (file not readable) or 0x389d5210 (an entry that is empty,
// repeated, of unknown kind or without its argument; logged as QNFAD0412E).
unsigned long load_azn_decision_info(const char* configPath);
void cleanup_azn_decision_info();
// Notes whether the authorization runtime's initialisation output names the
// dynamic decision-information service ("dynADI" under azn_svc_version).
void isDynADILoaded(azn_attrlist_h_t initInfo);
bool dyn_adi_loaded();

// Adds the configured attributes of the request to *appContext (created when
// 0); 0 or 0x38ad50ca.
unsigned long prepare_azn_decision_info(HTTPRequest* request, h_s_t* h, azn_attrlist_h_t* appContext);
// Adds the request's original URL as azn_dynadi_target_url when the dynamic
// service is loaded; *status 0, 0x38cf0456 (no host) or 0x38ad50ca.
void kxaznrule_add_target_url(const tarv_client_ident_s_t* ident, HTTPRequest* request,
                              azn_attrlist_h_t* appContext, unsigned long* status);
// Serves what a refusing decision asked for: a provider redirect URL (kept
// in h, *status 0x38cf0452) or rule data added to *appContext (*status
// 0x38cf0453: decide again); 0 when it asked for nothing, else a failure
// (0x38cf0454 data missing, 0x38cf044c body too large, ...).
void kxaznrule_add_rules_data(h_s_t* h, HTTPRequest* request, azn_attrlist_h_t permInfo,
                              azn_attrlist_h_t* appContext, unsigned long* status);
// True when the header value is the media type, alone or followed by ";".
bool isContentType(const char* value, const char* mediaType);

#endif
