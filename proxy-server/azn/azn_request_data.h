// Request data that decision information and rule data read: the peeked
// (not consumed) body and form arguments parsed from a text.
#ifndef KX_AZN_AZN_REQUEST_DATA_H
#define KX_AZN_AZN_REQUEST_DATA_H

#include <cstddef>
#include <cstdint>

#include "azn.h"

class HTTPPostArgsSet;
class HTTPRequest;

namespace kxazn {

// The most a parsed query, form body or JSON body may hold.
inline constexpr uint64_t kMaxParsedSize = 65536;

// The body as far as it is buffered, de-chunked; 0 or the peek's status.
unsigned long peek_body(HTTPRequest* request, const char** data, size_t* length, bool* whole);
// "name=value&..." into args (names keep their case, every value kept).
unsigned long parse_form(const char* text, size_t length, bool partial, bool allowMalformed, HTTPPostArgsSet* args);
// Adds one string to the list (created when 0); logs QNFYT0201E and gives
// 0x38ad50ca on failure.
unsigned long add_entry(azn_attrlist_h_t* list, const char* name, const char* value);

}  // namespace kxazn

#endif
