#include "http/http_header_name.h"

#include <cstring>

#include "http/http_header_set.h"
#include "http/http_header_table.h"

void HTTPHeaderName::refer(const char* name) {
    if (name == nullptr) name = "";
    // Asked per message with the same text: one pass over it, without
    // measuring it first.
    if (std::strcmp(spelling_.c_str(), name) == 0) return;
    spelling_ = name;
    slot_ = HTTPHeaderSet::getHeaderIndex(name);
    // The key as the set makes it for a name given as text.
    key_ = name;
    lRWtoLower(key_);
    hash_ = key_.hash();
}
