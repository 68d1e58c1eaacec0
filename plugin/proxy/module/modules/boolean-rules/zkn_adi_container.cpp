// The request-data container's text.
#include "zkn_adi_container.h"

#include <string.h>

// Recognizes a container name by its prefix, giving the position in kPrefixes, which has to follow
// the order of zkn_adi_kind_e.
int zkn_adi_kind(const char* name, size_t length) {
    static const char* const kPrefixes[] = {"DVKX_qs_", "DVKX_hd_", "DVKX_pb_"};
    if (name == nullptr || length < 8) return -1;
    for (int kind = 0; kind < 3; ++kind)
        if (memcmp(name, kPrefixes[kind], 8) == 0) return kind;
    return -1;
}

void zkn_adi_format(std::string* out, const char* name, size_t nameLength, const char* value, size_t valueLength) {
    // Only a size estimate, as append grows the string if needed: for a 9-byte name and "x<y" it
    // reserves 6 + 18 + 6 = 30 bytes, and 29 are written.
    out->reserve(out->size() + 2 * valueLength + 2 * nameLength + 6);
    out->push_back('<');
    out->append(name, nameLength);
    out->push_back('>');
    for (size_t i = 0; i < valueLength; ++i) {
        switch (value[i]) {
            case '"': out->append("&quot;"); break;
            case '&': out->append("&amp;"); break;
            case '\'': out->append("&apos;"); break;
            case '<': out->append("&lt;"); break;
            case '>': out->append("&gt;"); break;
            default: out->push_back(value[i]); break;
        }
    }
    out->append("</");
    out->append(name, nameLength);
    out->push_back('>');
}
