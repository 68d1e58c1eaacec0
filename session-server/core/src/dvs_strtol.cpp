// Strict number conversion of the session tools: the whole text must be the
// number.
#include <errno.h>
#include <limits.h>
#include <stdlib.h>

#include "dvs/dvs_services.h"
#include "wsc_msgs.h"

extern "C" unsigned long dvs_strtol(const char* text, int base, long* value) {
    errno = 0;
    char* end = nullptr;
    *value = strtol(text, &end, base);
    if (end != nullptr && *end != '\0') return WMPSC0176E;
    if (errno == ERANGE && (*value == LONG_MAX || *value == LONG_MIN)) return WMPSC0177E;
    return 0;
}
