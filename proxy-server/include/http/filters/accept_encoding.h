// Whether a request's Accept-Encoding takes a content coding. Elements are
// read in order; an element's parameters play no part except a q-value of
// 0, which refuses the coding ("gzip;q=0" is no acceptance of gzip).
#ifndef KX_HTTP_FILTERS_ACCEPT_ENCODING_H
#define KX_HTTP_FILTERS_ACCEPT_ENCODING_H

#include <cstddef>

class AcceptEncodingIterator {
public:
    // A null header counts as empty.
    explicit AcceptEncodingIterator(const char* header);
    // Steps to the next element that is not refused; false at the end.
    bool next();
    // The current coding name (not terminated) and its length.
    const char* name() const { return name_; }
    size_t nameLength() const { return nameLength_; }
    bool is(const char* coding) const;

    // True when some element names the coding (any case) without q=0.
    static bool accepts(const char* header, const char* coding);

private:
    const char* position_;
    const char* name_ = nullptr;
    size_t nameLength_ = 0;
};

#endif
