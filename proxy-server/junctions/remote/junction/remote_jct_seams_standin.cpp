// Stand-ins of remote_jct_seams.h: the cookie jar as if switched off.
#include "junctions/remote/remote_jct_seams.h"
#include "remap/JuncMapTable.h"

// tagvalue_add_headers and portalSvc_addHeaders are the real ones of
// proxy-server/userinfo.

unsigned long cookie_jar_prepare_request(void*, HTTPRequest*, const char*, const char*, const char*,
                                         bool, bool, bool) {
    return 0;
}

void cookie_jar_process_response(void*, HTTPResponse*, const char*) {}

// Not a stand-in: the junction mapping table answers for itself.
bool jct_mapping_table_has(const char* point) { return JuncMapTable::junctionInTable(point); }
