/* HTML escaping for text put into generated pages, unescaping of the
 * common entities, and the check for text that would change markup. */
#ifndef ZKN_HTML_H
#define ZKN_HTML_H

#include "zkn/zkn_strings.h"

extern const ZKNStringRef zkn_html_amp;
extern const ZKNStringRef zkn_html_lt;
extern const ZKNStringRef zkn_html_gt;
extern const ZKNStringRef zkn_html_quot;

class ZKNHTML {
public:
    /* Appends the text with '"', '&', '<', '>' as entities; with all, also
     * control bytes, the apostrophe, the colon, the backslash and 8-bit
     * bytes as numeric references. 0 or 0x35f0200c. */
    static uint32_t escape(const ZKNStringRefT<char>& text, ZKNStringT<char>* out, bool all);
    /* Appends the text with "&amp;", "&gt;", "&lt;", "&quot;" replaced. */
    static uint32_t unescape(const ZKNStringRefT<char>& text, ZKNStringT<char>* out);
    static bool tainted(const ZKNStringRefT<char>& text);
};

#endif
