/* Static marshalled names: built once when the library is loaded, their
 * length measured and hash cached then, so that threads only read them. */
#ifndef ZKN_SESSION_DATA_NAMES_H
#define ZKN_SESSION_DATA_NAMES_H

#include <initializer_list>

#include "zkn/zkn_strings.h"

#define ZKN_SESSION_DATA_NAME(text) ZKNStringRef((text), static_cast<int>(sizeof(text) - 1), nullptr, true)

/* Caches each name's hash; run from a static object after the names. */
inline int zkn_prime_session_data_names(std::initializer_list<const ZKNStringRef*> names) {
    for (const ZKNStringRef* name : names) name->hash();
    return 0;
}

#endif
