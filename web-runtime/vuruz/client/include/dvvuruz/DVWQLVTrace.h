// The session client's trace: every class of the library traces through the
// one trace object of the component "kvweb.vuruz.client", published as
// vuruzTrace once the first client object is initialised (null before).
//
// Session identifiers, keys and session data values are secrets: a trace
// line shows an identifier only as a short fingerprint (the same identifier
// always gives the same one, so lines can be matched up) and a value only
// by its length.
#ifndef DVVURUZ_DVWQLVTRACE_H
#define DVVURUZ_DVWQLVTRACE_H

#include <string>

#include "dvwsoap/DVWSOAPTrace.h"

extern DVWSOAPTrace* vuruzTrace;

// "#" and 8 hexadecimal digits for a text, "(null)" for none.
std::string dvqlv_fingerprint(const char* secret);
// "<N bytes>" for a value of that length (-1: a text), "(null)" for none.
std::string dvqlv_masked_value(const char* value, int length);

#define DVQLV_TRACE(level, ...) DVWSOAP_TRACE(vuruzTrace, (level), __VA_ARGS__)

#endif
