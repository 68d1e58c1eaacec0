// No request log, audit sink or timing log is set up yet: nothing is written.
#include "server/logging/request_audit_log.h"

void log_audit(h_s_t*, HTTPRequest*, HTTPResponse*, unsigned, unsigned long, unsigned) {}

void log_timing(h_s_t*, HTTPResponse*, HTTPRequest*) {}
