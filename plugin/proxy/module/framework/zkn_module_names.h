// Names the module bases build: audit sink names and the permission names
// kept for the life of the process.
#ifndef ZKN_MODULE_NAMES_H
#define ZKN_MODULE_NAMES_H

#include "zkn/zkn_strings.h"

/* "zkn.<host>.[<infix>.]<name>.successful" (or ".unsuccessful"); false
 * when memory runs out. */
bool zkn_module_sink_name(const ZKNString& host, const char* infix, const ZKNString& name, bool success,
                          ZKNString* out);

/* A terminated copy of the text that lives until the process ends, one
 * per distinct text; null when memory runs out. */
const char* zkn_module_intern_name(const ZKNStringRef& text);
const char* zkn_module_intern_name(const ZKNString& text);

#endif
