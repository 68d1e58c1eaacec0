// Where the crypto context's reports go, and the texts of its statuses.
#ifndef KV_CRYPTOCTX_NBR_REPORT_H
#define KV_CRYPTOCTX_NBR_REPORT_H

#include "kv/kv_svc.h"

namespace kvnbr {

// The handle given with DVWNBRSetReportHandle, or null before one is given.
kv_svc_handle_t report_handle();
unsigned int report_subcomponent();

// Defines the context's message table for the look-up once per process, so
// a caller shows the text of a status the context returned even when the
// owner of the component set up no messages.
void define_messages();

}  // namespace kvnbr

#endif
