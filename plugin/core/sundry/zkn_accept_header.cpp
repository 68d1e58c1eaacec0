#include "zkn/zkn_accept_header.h"

#include <stdio.h>
#include <string.h>
#include <strings.h>

#include <algorithm>

#include "nqe/nqe.h"

namespace {

struct Element {
    char name[zkn_accept_name_max + 1];
    float quality;
    int order;
};

bool isBlank(char c) { return c == ' ' || c == '\t'; }

// Splits at commas and reads "name[;...=quality]" from each element, as
// the scan "%17[^;]%*[^=]=%f" does: the name up to the first ";" (cut to 17
// characters, blanks kept), the quality after the first "=" that follows.
int parseElements(const char* text, int length, Element* out, int max) {
    int count = 0;
    int i = 0;
    int order = 0;
    while (i < length && count < max) {
        while (i < length && isBlank(text[i])) ++i;
        if (i >= length) break;
        int end = i;
        while (end < length && text[end] != ',') ++end;
        char element[256];
        const int elementLength = std::min(end - i, static_cast<int>(sizeof element) - 1);
        memcpy(element, text + i, static_cast<size_t>(elementLength));
        element[elementLength] = '\0';
        i = end + 1;
        Element e;
        e.quality = 1.0f;
        e.order = order++;
        const int found = sscanf(element, "%17[^;]%*[^=]=%f", e.name, &e.quality);
        if (found < 1 || e.name[0] == '\0') continue;
        if (found < 2) e.quality = 1.0f;
        out[count++] = e;
    }
    return count;
}

int sortedElements(const ZKNStringRef& header, Element* elements, int max) {
    const int count = parseElements(header.getData(), header.getLen(), elements, max);
    std::stable_sort(elements, elements + count,
                     [](const Element& a, const Element& b) { return a.quality > b.quality; });
    return count;
}

}  // namespace

void zkn_parse_accept_charset(const ZKNStringRef& header, ZKNString* out) {
    Element elements[zkn_accept_charset_max];
    const int count = sortedElements(header, elements, zkn_accept_charset_max);
    bool first = true;
    for (int i = 0; i < count; ++i) {
        if (elements[i].quality <= 0.0f || elements[i].name[0] == '*') continue;
        if (!first) out->append(',');
        out->append(elements[i].name, -1);
        first = false;
    }
}

void zkn_parse_accept_language(const ZKNStringRef& header, ZKNString* out) {
    Element elements[zkn_accept_language_max];
    const int count = sortedElements(header, elements, zkn_accept_language_max);
    char languages[zkn_accept_language_max][33];
    int languageCount = 0;
    bool first = true;
    const int before = out->getLen();
    for (int i = 0; i < count; ++i) {
        if (elements[i].quality <= 0.0f) continue;
        char canonical[33] = "";
        if (nqe_canonical_loc(elements[i].name, canonical, sizeof canonical) != 0) canonical[0] = '\0';
        if (!first) out->append(',');
        out->append(canonical, -1);
        first = false;
        if (strcasecmp(elements[i].name, "en") == 0) out->append(",C", 2);
        const char* underscore = strchr(canonical, '_');
        if (underscore != nullptr) {
            const size_t length = static_cast<size_t>(underscore - canonical);
            bool seen = false;
            for (int k = 0; k < languageCount && !seen; ++k)
                seen = strlen(languages[k]) == length && strncmp(languages[k], canonical, length) == 0;
            if (!seen) {
                memcpy(languages[languageCount], canonical, length);
                languages[languageCount++][length] = '\0';
            }
        }
    }
    if (out->getLen() == before) return;
    out->append(',');
    for (int k = 0; k < languageCount; ++k) {
        out->append(languages[k], -1);
        out->append(',');
    }
}
