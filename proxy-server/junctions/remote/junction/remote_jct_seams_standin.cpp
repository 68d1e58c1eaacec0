// The junction mapping table's answer for remote_jct_seams.h.
#include "junctions/remote/remote_jct_seams.h"
#include "remap/JuncMapTable.h"

// tagvalue_add_headers and portalSvc_addHeaders are the real ones of
// proxy-server/userinfo, the cookie jar's those of proxy-server/credscache.

bool jct_mapping_table_has(const char* point) { return JuncMapTable::junctionInTable(point); }
