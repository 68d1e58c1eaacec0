// The steps of a program's message set-up that the plug-in's and the
// session tools' forms share.
#ifndef ZKNMSG_SETUP_H
#define ZKNMSG_SETUP_H

#include "kv/kv_svc.h"
#include "kv/msg_table.h"

namespace zknmsg {

// Defines the message table and registers the component's handle; 0 or the
// status (also in *status when given).
unsigned long define_catalog(const char* component, kv_svc_subcomp_t* table, const kv_msg_table_row_t* messages,
                             unsigned int count, kv_svc_handle_t* handle, unsigned long* status);
// Writes why the set-up failed (what, then the status in hexadecimal, padded
// to eight places or not) to the system log and standard error and closes
// the log; 0, the set-up's answer.
int setup_failed(const char* what, unsigned long status, bool padded = true);
// The process's code sets, with UTF-8 as the text services' default when
// asked for.
void make_code_sets(int make_utf8_default);

}  // namespace zknmsg

#endif
