/* Page templates and redirect URLs split once into literal pieces and macro
 * markers ("%USERNAME%", "%ERROR_CODE%", ...), walked by any number of
 * request threads. Pieces point into the loaded text and never copy it. */
#ifndef ZKN_MACRO_H
#define ZKN_MACRO_H

#include "zkn/zkn_buffer.h"
#include "zkn/zkn_list.h"
#include "zkn/zkn_strings.h"

extern const char* const zknUserNameMacro;
extern const char* const zknErrorCodeMacro;
extern const char* const zknErrorTextMacro;
extern const char* const zknURLMacro;
extern const char* const zknHostNameMacro;
extern const char* const zknHTTPBaseMacro;
extern const char* const zknHTTPSBaseMacro;
extern const char* const zknRefererMacro;
extern const char* const zknBackURLMacro;
extern const char* const zknBackNameMacro;
extern const char* const zknCustomMacro;
extern const char* const zknPostURLMacro;
extern const char* const zknCookiesMacro;
extern const char* const zknHTTPBodyMacro;
extern const char* const zknMethodMacro;
extern const char* const zknProtocolMacro;
extern const char* const zknAuthnLevelMacro;
extern const char* const zknOldSessionMacro;
/* The value "%OLDSESSION%" takes when it applies. */
extern const char* const zknOldSessionMacroValue;

class ZKNMacro {
public:
    enum zkn_macro_e {
        zkn_macro_literal = 0,
        zkn_macro_username = 0x1,
        zkn_macro_error_code = 0x2,
        zkn_macro_error_text = 0x4,
        zkn_macro_url = 0x8,
        zkn_macro_hostname = 0x10,
        zkn_macro_http_base = 0x20,
        zkn_macro_https_base = 0x40,
        zkn_macro_referer = 0x80,
        zkn_macro_back_url = 0x100,
        zkn_macro_back_name = 0x200,
        zkn_macro_custom = 0x400,
        zkn_macro_post_url = 0x800,
        zkn_macro_cookies = 0x1000,
        zkn_macro_http_body = 0x2000,
        zkn_macro_method = 0x4000,
        zkn_macro_protocol = 0x8000,
        zkn_macro_authn_level = 0x10000,
        zkn_macro_old_session = 0x20000,
        zkn_macro_all = 0x3ffff
    };
    static constexpr int zkn_macro_count = 18;
    /* The values a generated page or redirect substitutes for its macros
     * (defined with the generators, pages/zkn_macro_elements.h). */
    struct Elements;

    struct ZKNMacroChunk {
        zkn_macro_e kind;
        ZKNBuffer bytes;
    };

    ZKNMacro();
    ZKNMacro(const ZKNMacro&) = delete;
    ZKNMacro& operator=(const ZKNMacro&) = delete;
    virtual ~ZKNMacro();
    /* Frees the pieces and the text; the object can be loaded again. */
    virtual unsigned long shutdown();

    /* Takes the text (and its malloc'd bytes) and splits it for every macro
     * whose bit is set. 0x35f0200f when a text is already loaded. */
    unsigned long initialize(ZKNBuffer* text, int macros);

    const ZKNList<ZKNMacroChunk>& pieces() const { return m_pieces; }

protected:
    /* Splits every literal piece at the macro's text (and alias). */
    unsigned long processMacro(int number);

private:
    ZKNList<ZKNMacroChunk>* m_building = nullptr;
    friend class ZKNMacroIterator;
    ZKNBuffer m_text;
    ZKNList<ZKNMacroChunk> m_pieces;
};

class ZKNMacroFile : public ZKNMacro {
public:
    static const int m_supportedMacros;
    /* 0, 0x35f02004 when the file cannot be opened, 0x35f0200c, 0x35f0200f. */
    unsigned long initialize(const char* path, int macros);
};

class ZKNMacroURL : public ZKNMacro {
public:
    static const int m_supportedMacros;
    /* The text counts the URL's terminating NUL. */
    unsigned long initialize(const ZKNNCPStringRef& url, int macros);
};

class ZKNMacroIterator {
public:
    explicit ZKNMacroIterator(const ZKNMacro& macro);
    virtual ~ZKNMacroIterator() = default;
    /* The next piece's kind and bytes (empty for a marker); false after the
     * last one. */
    bool next(ZKNMacro::zkn_macro_e* kind, ZKNBuffer* bytes);

private:
    const ZKNList<ZKNMacro::ZKNMacroChunk>& m_list;
    ZKNList<ZKNMacro::ZKNMacroChunk>::Node* m_current;
    int m_position;
};

#endif
