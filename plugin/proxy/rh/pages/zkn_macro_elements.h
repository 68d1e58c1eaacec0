/* The values one generated page or redirect substitutes for its macros.
 * Whoever asks for a page builds a set on the transaction's allocator,
 * fills what it knows and hands it to the generator; an empty value makes
 * the generator fall back to the request or its server. */
#ifndef ZKN_RH_PAGES_MACRO_ELEMENTS_H
#define ZKN_RH_PAGES_MACRO_ELEMENTS_H

#include "zkn/zkn_allocator.h"
#include "zkn/zkn_buffer.h"
#include "zkn/zkn_macro.h"
#include "zkn/zkn_strings.h"

struct ZKNMacro::Elements {
    /* Strings empty on allocator, body empty, both body flags false, custom
     * escape on, protocol and port -1, old session off; the three given
     * texts are copied in (a length of -1: up to the NUL). */
    Elements(ZKNAllocator* allocator, int errorCode, long credential, const ZKNStringRef* userName,
             const ZKNStringRef* postURL, const ZKNStringRef* custom);
    Elements(const Elements&) = delete;
    Elements& operator=(const Elements&) = delete;
    ~Elements() = default;

    int errorCode;            // -1: none ("%ERROR_CODE%", "%ERROR_TEXT%")
    ZKNString userName;       // "%USERNAME%"
    long credential;          // the user's credential handle, 0: none
    ZKNString custom;         // "%CUSTOM%"
    bool customEscape;        // HTML-escape "%CUSTOM%" in pages
    ZKNString postURL;        // "%POST_URL%"
    ZKNString pageURL;        // second choice of "%URL%"
    ZKNString serverName;     // kept for callers; no page shows it
    ZKNString url;            // first choice of "%URL%"
    ZKNString referrer;       // "%REFERER%", "%BACK_URL%", "%BACK_NAME%"
    ZKNString cookies;        // "%COOKIES%"
    ZKNBuffer body;           // "%HTTP_BODY%"; the bytes are not owned
    bool bodyEncoded;         // the body is already in the page's form
    bool noBody;              // "%HTTP_BODY%" stays empty
    int protocol;             // -1: not set; otherwise 0 plain, else secure
    ZKNString hostName;       // "%HOSTNAME%" and the host of the base macros
    int port;                 // -1: not set
    ZKNString portText;       // port of the base macros
    bool oldSession;          // "%OLDSESSION%" is "1"
    int pageStatus;           // the status a server-error page goes out with; 0: 500
};

#endif
