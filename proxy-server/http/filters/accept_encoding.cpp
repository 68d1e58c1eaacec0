/*
 * Walks the comma-separated elements of an Accept-Encoding value and yields the codings that a
 * zero quality value does not refuse. The iterator keeps pointers into the caller's text and
 * copies nothing, so the header must outlive it. A call of next() that returned true comes before
 * is() has a name to compare; accepts() runs that loop for one coding.
 */
#include "http/filters/accept_encoding.h"

#include <strings.h>

#include <cstring>

namespace {

bool blank(char c) { return c == ' ' || c == '\t'; }

// True when the parameters [from, to) hold "q=0", "q=0.", "q=0.0" ... .
bool refused(const char* from, const char* to) {
    const char* p = from;
    while (p < to) {
        while (p < to && (blank(*p) || *p == ';')) ++p;
        const char* start = p;
        while (p < to && *p != ';') ++p;
        const char* end = p;
        while (end > start && blank(end[-1])) --end;
        if (end - start >= 2 && (start[0] == 'q' || start[0] == 'Q')) {
            const char* v = start + 1;
            while (v < end && blank(*v)) ++v;
            if (v < end && *v == '=') {
                ++v;
                while (v < end && blank(*v)) ++v;
                if (v == end || *v != '0') return false;
                ++v;
                // After "0" and an optional "." just zeros may follow: "q=0.000" reaches the end
                // and is refused, "q=0.5" stops at the 5 and is not.
                if (v < end && *v == '.') ++v;
                while (v < end && *v == '0') ++v;
                return v == end;
            }
        }
    }
    return false;
}

}  // namespace

AcceptEncodingIterator::AcceptEncodingIterator(const char* header) : position_(header != nullptr ? header : "") {}

bool AcceptEncodingIterator::next() {
    while (*position_ != '\0') {
        const char* element = position_;
        const char* end = std::strchr(element, ',');
        if (end == nullptr) end = element + std::strlen(element);
        // Moves on before the element is checked, so that skipping an empty or refused one cannot
        // meet it again.
        position_ = *end == ',' ? end + 1 : end;
        while (element < end && blank(*element)) ++element;
        const char* nameEnd = element;
        while (nameEnd < end && *nameEnd != ';' && !blank(*nameEnd)) ++nameEnd;
        if (nameEnd == element) continue;
        const char* params = nameEnd;
        while (params < end && *params != ';') ++params;
        if (refused(params, end)) continue;
        name_ = element;
        nameLength_ = static_cast<size_t>(nameEnd - element);
        return true;
    }
    return false;
}

bool AcceptEncodingIterator::is(const char* coding) const {
    // The name is not terminated; without the length test "gz" would match "gzip".
    return name_ != nullptr && std::strlen(coding) == nameLength_ && strncasecmp(name_, coding, nameLength_) == 0;
}

bool AcceptEncodingIterator::accepts(const char* header, const char* coding) {
    AcceptEncodingIterator it(header);
    while (it.next()) {
        if (it.is(coding)) return true;
    }
    return false;
}
