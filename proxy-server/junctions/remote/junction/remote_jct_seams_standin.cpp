// Stand-ins of remote_jct_seams.h: each subsystem as if switched off.
#include "junctions/remote/remote_jct_seams.h"

unsigned long tagvalue_add_headers(h_s_t*, Junction*, HTTPRequest*) { return 0; }

unsigned long portalSvc_addHeaders(Junction*, azn_creds_h_t, const char*, HTTPHeaderSet*) {
    return 0;
}

unsigned long cookie_jar_prepare_request(void*, HTTPRequest*, const char*, const char*, const char*,
                                         bool, bool, bool) {
    return 0;
}

void* jct_response_timing_start(h_s_t*, Junction*, bool, const char*, const char*, HTTPRequest*) {
    return nullptr;
}

void jct_response_timing_stop(void*, int) {}

void cookie_jar_process_response(void*, HTTPResponse*, const char*) {}

bool jct_mapping_table_has(const char*) { return false; }
