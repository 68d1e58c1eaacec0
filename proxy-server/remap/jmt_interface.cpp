// The junction function interface of the junction mapping table.
#include <cstdlib>

#include "remap/JuncMapTable.h"

void jct_jmt_load(unsigned long* status) { *status = JuncMapTable::reload(); }

void jct_jmt_clear(unsigned long* status) {
    JuncMapTable::clear();
    *status = 0;
}

bool jmt_request_resolve(const char* url, char** target) {
    *target = nullptr;
    if (url == nullptr) return false;
    return JuncMapTable::mapRequest(url, target);
}
