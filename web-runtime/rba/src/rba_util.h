// Small routines of the risk-based plug-in: its number reader, its entry
// reader for values that may be stored protected, and freeing a decision
// service's answer.
#ifndef RBA_RBA_UTIL_H
#define RBA_RBA_UTIL_H

#include "bexsec_axiscpp/AxisTypes.h"

// Base by prefix (0x hexadecimal, 0 octal, else decimal); text after the
// number is ignored, an empty text is 0. A value that does not fit throws
// ParseException.
unsigned long stringToUnsignedLong(const char* text);

extern "C" {
// Every value of the key in [stanza] or [stanza:qualifier] (qualifier not
// empty), read with the foundation's stanza properties (which restore
// protected values). A malloc'ed NULL-ended array of copies in *values_out;
// false (and QNFBA0303E unless quiet) when the key has no value. Freed with
// kvw_release_entry_data.
bool nrox_load_entry_with_obfuscation_support(const char* config_file, const char* stanza, const char* qualifier,
                                              const char* key, char*** values_out, int quiet);
// Frees a decision-service answer and clears the pointer.
void nrox_eas_cleanup(bexsec_axiscpp::AnyType** answer);
}

#endif
