#include "webcore/credrefresh/KVWCRRule.h"

#include "webcore/wildmat.h"

bool KVWCRRule::matches(const char* name) const { return wildmat(name, pattern_.c_str()) != 0; }
