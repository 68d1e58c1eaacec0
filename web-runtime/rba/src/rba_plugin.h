// The decision steps behind the plug-in's entry points, for its tests.
#ifndef RBA_RBA_PLUGIN_H
#define RBA_RBA_PLUGIN_H

#include <ctime>
#include <string>

#include "NROXRequest.h"
#include "azn.h"

unsigned long process(azn_creds_h_t creds, azn_const_string_t protected_resource, azn_const_string_t operation,
                      azn_attrlist_h_t app_context, int* permission, azn_attrlist_h_t* permission_info,
                      AuditMap* audit_map);
void issueAudit(const AuditMap& map);
// The event's text: "<nrox-event>", one line per key in key order, the end.
std::string nrox_audit_text(const AuditMap& map);
// The clock of the audit time stamps (tests only; null: the wall clock).
void nrox_set_audit_clock(std::time_t (*clock)());

#endif
