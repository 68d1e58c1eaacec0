// Locale objects and canonical locale names. A locale object only describes
// a locale (its parts and the code set of its texts); it never changes the
// process's locale, so any thread may look texts up for any locale.
#include <langinfo.h>
#include <locale.h>
#include <stdlib.h>
#include <string.h>

#include <cctype>
#include <new>
#include <string>

#include "nqe_internal.h"

namespace {

bool is_c_locale(const std::string& name) { return name == "C" || name == "POSIX"; }

// Locale names end up in file paths (%L), so only the characters of real
// locale names are accepted; this keeps "../" and "/" out.
bool plausible_locale_name(const std::string& name) {
    // The name must also not start with a dot, which would leave the language part empty.
    if (name.empty() || name.size() > 128 || name[0] == '.') return false;
    for (char c : name) {
        unsigned char u = static_cast<unsigned char>(c);
        if (!(std::isalnum(u) || c == '_' || c == '-' || c == '.' || c == '@' || c == '+')) return false;
    }
    return name.find("..") == std::string::npos;
}

std::string codeset_of(const std::string& name, const std::string& explicit_cs) {
    // Only the bare names match, so "C.UTF-8" goes on to newlocale. For the bare names the C
    // library would report an ASCII code set, while their texts are taken as UTF-8.
    if (is_c_locale(name)) return "UTF-8";
    locale_t loc = newlocale(LC_CTYPE_MASK, name.c_str(), static_cast<locale_t>(0));
    std::string cs;
    if (loc) {
        const char* n = nl_langinfo_l(CODESET, loc);
        if (n) cs = n;
        freelocale(loc);
    }
    // The code set written in the name counts only when the C library does not know the locale or
    // reports nothing; without either, UTF-8 is assumed.
    if (cs.empty()) cs = explicit_cs.empty() ? "UTF-8" : explicit_cs;
    return nqe_detail::normalise_cs_name(cs);
}

// Splits "language[_territory][.codeset][@modifier]" after dropping any
// Accept-Language weight (";q=...") and surrounding blanks. Fails on an
// empty language or characters that no locale name has.
bool split_locale(const char* in, std::string& language, std::string& territory) {
    if (!in) return false;
    std::string s(in);
    // Cutting at the first comma or semicolon keeps only the first entry of a list: "de-at;q=0.8,
    // en" leaves "de-at", which ends up as language "de" and territory "AT".
    size_t cut = s.find_first_of(";,");
    if (cut != std::string::npos) s.erase(cut);
    size_t b = s.find_first_not_of(" \t");
    size_t e = s.find_last_not_of(" \t");
    if (b == std::string::npos) return false;
    s = s.substr(b, e - b + 1);
    cut = s.find_first_of(".@");
    if (cut != std::string::npos) s.erase(cut);
    // Only the first separator splits. A second one stays in the territory and fails the
    // alphanumeric check below, so "zh-Hans-CN" is refused.
    size_t sep = s.find_first_of("-_");
    language = s.substr(0, sep);
    territory = sep == std::string::npos ? std::string() : s.substr(sep + 1);
    if (language.empty()) return false;
    for (char& c : language) {
        if (!std::isalpha(static_cast<unsigned char>(c))) return false;
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    // A separator with nothing after it, as in "de_", is an error rather than a bare language.
    if (sep != std::string::npos && territory.empty()) return false;
    for (char& c : territory) {
        if (!std::isalnum(static_cast<unsigned char>(c))) return false;
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return true;
}

int copy_out(const std::string& text, char* out, size_t size) {
    if (!out || size == 0) return -1;
    // Text that is too long is cut but still terminated, and the call returns -1: "de_DE" with
    // size 3 leaves "de" in out.
    size_t n = text.size() < size ? text.size() : size - 1;
    memcpy(out, text.data(), n);
    out[n] = '\0';
    return n == text.size() ? 0 : -1;
}

}  // namespace

namespace nqe_detail {
std::string environment_locale_name() {
    // The order is the precedence POSIX gives these variables; one that is set but empty is passed
    // over like one that is unset.
    for (const char* var : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* v = getenv(var);
        if (v && *v) return v;
    }
    return "C";
}
}  // namespace nqe_detail

extern "C" {

nqe_loc_t* nqe_loc_new(const char* name) {
    std::string n = (name && *name) ? std::string(name) : nqe_detail::environment_locale_name();
    // Names from the environment pass the same check as names from the caller, since both can end
    // up in a path.
    if (!plausible_locale_name(n)) return nullptr;
    auto* loc = new (std::nothrow) nqe_loc;
    if (!loc) return nullptr;
    try {
        loc->name = n;
        std::string explicit_cs;
        size_t dot = n.find('.');
        if (dot != std::string::npos) {
            // The search for the modifier starts at the dot. In "de_DE.ISO-8859-1@euro" the dot is
            // at 5 and the "@" at 16, so 16 - 5 - 1 = 10 characters are taken: "ISO-8859-1".
            size_t at = n.find('@', dot);
            explicit_cs = n.substr(dot + 1, at == std::string::npos ? std::string::npos : at - dot - 1);
        }
        if (!is_c_locale(n)) {
            // Language and territory keep the case they were given in; unlike split_locale,
            // nothing is folded here.
            size_t end = n.find_first_of(".@");
            std::string base = n.substr(0, end);
            size_t us = base.find('_');
            loc->language = base.substr(0, us);
            if (us != std::string::npos) loc->territory = base.substr(us + 1);
        } else {
            loc->language = n;
        }
        loc->codeset = codeset_of(n, explicit_cs);
    } catch (const std::bad_alloc&) {
        // The strings above can throw after the object exists, so it is released before null is
        // returned.
        delete loc;
        return nullptr;
    }
    return loc;
}

void nqe_loc_free(nqe_loc_t* loc) { delete loc; }

const char* nqe_loc_name(const nqe_loc_t* loc) { return loc ? loc->name.c_str() : nullptr; }

int nqe_canonical_loc(const char* in, char* out, size_t size) {
    std::string language, territory;
    if (!split_locale(in, language, territory)) {
        if (out && size) out[0] = '\0';
        return -1;
    }
    // The underscore is written whichever separator came in, so "EN-us" and "en_US" both give
    // "en_US".
    return copy_out(territory.empty() ? language : language + "_" + territory, out, size);
}

int nqe_canonical_lang(const char* in, char* out, size_t size) {
    std::string language, territory;
    if (!split_locale(in, language, territory)) {
        if (out && size) out[0] = '\0';
        return -1;
    }
    return copy_out(language, out, size);
}

int nqe_os_lang_name(char* buf, size_t size) {
    // A null locale argument only queries. The answer is the locale the process has set, so it
    // stays "C" until the program calls setlocale, whatever the environment says.
    const char* current = setlocale(LC_MESSAGES, nullptr);
    if (current == nullptr || *current == '\0') {
        if (buf && size) buf[0] = '\0';
        return -1;
    }
    std::string language;
    std::string territory;
    // split_locale lower-cases the language, hence the comparison with "c" and "posix" for names
    // that carry a code set. A name that cannot be split is also reported as "C".
    if (is_c_locale(current) || !split_locale(current, language, territory) || language == "c" ||
        language == "posix") {
        return copy_out("C", buf, size);  // C.UTF-8 and the like
    }
    return copy_out(language, buf, size);
}

}  // extern "C"
