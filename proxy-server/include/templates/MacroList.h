// The page macros that templates, management-page headers and management
// redirects may name: the map between macro names and their ids (0 to 28;
// id 0 has no name), and the per-response list of their values that the
// code answering a request fills before it asks for a page or a redirect.
#ifndef KX_TEMPLATES_MACROLIST_H
#define KX_TEMPLATES_MACROLIST_H

#include <optional>
#include <string>
#include <string_view>

class ZUTF8String_7_0_0;

// Macro ids.
enum macro_id_e : int {
    MACRO_USERNAME = 1,
    MACRO_ERROR = 2,
    MACRO_ERROR_CODE = 3,
    MACRO_ERROR_TEXT = 4,
    MACRO_LOCATION = 5,
    MACRO_METHOD = 6,
    MACRO_URL = 7,
    MACRO_REFERER = 8,
    MACRO_BACK_URL = 9,
    MACRO_BACK_NAME = 10,
    MACRO_HOSTNAME = 11,
    MACRO_HTTP_BASE = 12,
    MACRO_HTTPS_BASE = 13,
    MACRO_STEPUP = 14,
    MACRO_BASICAUTHN = 15,
    MACRO_TOKENAUTHN = 16,
    MACRO_AUTHNLEVEL = 17,
    MACRO_CERTAUTHN = 18,
    MACRO_FAILREASON = 19,
    MACRO_EAIAUTHN = 20,
    MACRO_REFERER_ENCODED = 21,
    MACRO_URL_ENCODED = 22,
    MACRO_PROTOCOL = 23,
    MACRO_OLDSESSION = 24,
    MACRO_EXPIRE_SECS = 25,
    MACRO_HTTPHDR = 26,
    MACRO_CREDATTR = 27,
    MACRO_ZEL_OP = 28,
};

class MacroList {
public:
    static constexpr int kMacroCount = 29;

    // Builds the name-to-id map once; later calls do nothing. Sets *status
    // to 0.
    static void init(unsigned long* status);
    // The id of the name (exact, case-sensitive), 0 when it is not a macro.
    static int nameToId(const char* name);
    static int nameToId(std::string_view name);
    // The name of the id, NULL outside 1 to 28.
    static const char* IdToName(int id);

    MacroList() = default;
    MacroList(const MacroList&) = default;
    MacroList& operator=(const MacroList&) = default;

    // Copies the value (NULL removes the macro); ids outside 1..28 are
    // ignored.
    void set(int id, const char* value);
    // The value, or the empty text when unset or out of range.
    void get(int id, ZUTF8String_7_0_0& out) const;
    // True when the id is in 1..28 and a value (possibly empty) is set.
    bool contains(int id) const;
    // out becomes empty, then receives the named macro's value.
    void getByName(const char* name, ZUTF8String_7_0_0& out) const;

    // The value or NULL, valid until the macro changes.
    const char* value(int id) const;

private:
    std::optional<std::string> values_[kMacroCount];
};

#endif
