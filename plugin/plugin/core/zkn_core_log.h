/* The core's own failures: the catalog text of a message, formatted with its
 * inserts, logged at ERROR under the component "KVSarnik". */
#ifndef ZKN_CORE_LOG_H
#define ZKN_CORE_LOG_H

#include "zkn/zkn_log.h"

void zkn_core_log_error(ZKNLog* log, const char* file, unsigned line, unsigned long messageId, ...);
/* The catalog text of a status a peer sent, never used as a format. */
void zkn_core_log_status(ZKNLog* log, const char* file, unsigned line, unsigned long status);
/* The text of a status into buffer (the status in hex when it has none). */
const char* zkn_core_status_text(unsigned long status, char* buffer, size_t size);

#define ZKN_CORE_LOG_ERROR(log, ...) zkn_core_log_error((log), __FILE__, __LINE__, __VA_ARGS__)

#endif
