// The per-request objects the request road owns, as the connection worker
// names them.
#ifndef KX_HTTP_SERVER_KX_CONN_SEAMS_H
#define KX_HTTP_SERVER_KX_CONN_SEAMS_H

#include <cstddef>

#include "azn/KXPOPAttrs.h"

// Owned by the request road and deleted by its clean-up.
class KXAuditAuthn;
class KXAuditHttpReqData;
class KxHost;

#endif
