#include "http/http_header_name.h"

#include "http/http_header_set.h"
#include "http/http_header_table.h"

void HTTPHeaderName::refer(const char* name) {
    if (name == nullptr) name = "";
    if (spelling_ == name) return;
    spelling_ = name;
    slot_ = HTTPHeaderSet::getHeaderIndex(name);
    // The key as the set makes it for a name given as text.
    key_ = name;
    lRWtoLower(key_);
    hash_ = key_.hash();
}
