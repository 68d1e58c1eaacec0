/* A page that makes the browser post name/value pairs to a URL: the pairs
 * become hidden fields of a form whose action is the URL, so that they
 * travel in a form post rather than in a redirect's query. The page is a
 * localized page file whose "%POST_URL%" is the form's action and whose
 * "%CUSTOM%" stands where the fields go. One builder per response; it
 * refers to the caller's texts, which must live until send returns. */
#ifndef ZKN_FORM_REDIRECT_H
#define ZKN_FORM_REDIRECT_H

#include <stdint.h>

#include "zkn/zkn_strings.h"

class ZKNAllocator;
class ZKNProxyi18nMacroFile;
class ZKNProxyTransaction;

class ZKNFormRedirect {
public:
    /* allocator: where the field records live (the transaction's). */
    ZKNFormRedirect(const ZKNStringRef& url, const ZKNProxyi18nMacroFile* pageFile, ZKNAllocator* allocator);
    ZKNFormRedirect(const ZKNFormRedirect&) = delete;
    ZKNFormRedirect& operator=(const ZKNFormRedirect&) = delete;
    ~ZKNFormRedirect();

    /* 0, or 0x35f0200c when the record cannot be made. */
    uint32_t addField(const ZKNStringRef& name, const ZKNStringRef& value);
    /* The page with the fields, most recently added first, each name and
     * value HTML-escaped; 0x35f0200c (nothing sent) when the text cannot be
     * built, else the page's status. */
    uint32_t send(ZKNProxyTransaction* transaction) const;

private:
    struct Field;

    const ZKNProxyi18nMacroFile* m_pageFile;
    ZKNStringRef m_url;
    Field* m_fields = nullptr;  // most recently added first
    ZKNAllocator* m_allocator;
};

#endif
