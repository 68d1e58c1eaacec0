// Message texts by number, in the process locale or in a locale negotiated
// from a client's language list (for pages sent to browsers).
#include <cctype>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <string>

#include "nqe/nqe.h"
#include "webcore/dvw_utf8.h"
#include "webcore/webmsg.h"
#include "webmsg_internal.h"

namespace {

constexpr const char* kProcessLocale = "NULL";
constexpr size_t kLocaleSize = 6;  // five characters and the NUL

const char* lookup(const char* locale, unsigned long number) {
    return webmsg_detail::msg_cache_get(locale, static_cast<std::uint32_t>(number));
}

void hand_out(char** chosen, const char* locale) {
    if (chosen != nullptr) *chosen = locale != nullptr ? strdup(locale) : nullptr;
}

// A canonical name of at most five characters; longer names are cut, as
// the cache keys hold no more.
bool canonical(int (*canon)(const char*, char*, size_t), const std::string& entry,
               char out[kLocaleSize]) {
    canon(entry.c_str(), out, kLocaleSize);
    return out[0] != '\0';
}

const char* try_locale(const char* name, unsigned long number, char** chosen, bool* done) {
    *done = false;
    if (const char* text = lookup(name, number)) {
        *done = true;
        hand_out(chosen, name);
        return text;
    }
    if (strncmp(name, "en", 2) == 0) {
        *done = true;
        if (const char* text = lookup("C", number)) {
            hand_out(chosen, "en");
            return text;
        }
        hand_out(chosen, nullptr);
        return lookup(kProcessLocale, number);
    }
    if (name[0] != '\0' && name[1] != '\0' && name[2] == '_') {
        const char language[3] = {name[0], name[1], '\0'};
        if (const char* text = lookup(language, number)) {
            *done = true;
            hand_out(chosen, language);
            return text;
        }
    }
    return nullptr;
}

}  // namespace

extern "C" const char* webmsg_get_msg_full(const char* languages, unsigned long number,
                                           char** chosen_locale) {
    if (chosen_locale != nullptr) *chosen_locale = nullptr;
    if (languages != nullptr && *languages != '\0') {
        const char* p = languages;
        while (*p != '\0') {
            while (*p != '\0' && isspace(static_cast<unsigned char>(*p))) ++p;
            const char* end = strchr(p, ',');
            if (end == nullptr) end = p + strlen(p);
            std::string entry(p, end);
            entry = entry.substr(0, entry.find(';'));
            p = *end == ',' ? end + 1 : end;

            char name[kLocaleSize];
            if (entry.empty() || !canonical(nqe_canonical_loc, entry, name)) continue;
            bool done = false;
            const char* text = try_locale(name, number, chosen_locale, &done);
            if (done) return text;
        }
    }
    return lookup(kProcessLocale, number);
}

extern "C" const char* webmsg_get_msg(const char* languages, unsigned long number) {
    return webmsg_get_msg_full(languages, number, nullptr);
}

extern "C" const char* kvw_i18n_msg(unsigned long number) {
    return webmsg_get_msg(nullptr, number);
}

extern "C" const char* webmsg_get_msg_oslocale(const char* locale, unsigned long number) {
    if (locale != nullptr) {
        while (isspace(static_cast<unsigned char>(*locale))) ++locale;
        char name[kLocaleSize];
        if (canonical(nqe_canonical_lang, locale, name)) {
            if (const char* text = lookup(name, number)) return text;
            if (name[1] != '\0' && name[2] == '_') {
                const char language[3] = {name[0], name[1], '\0'};
                if (const char* text = lookup(language, number)) return text;
            }
        }
    }
    return lookup(kProcessLocale, number);
}

extern "C" char* webmsg_oslocale_vsprintf(const char* locale, unsigned long number,
                                          va_list args) {
    const char* text = webmsg_get_msg_oslocale(locale, number);
    if (text == nullptr) return nullptr;
    char* out = nullptr;
    if (dvw_utf8_vsprintf(&out, text, args) >= 0 && out != nullptr) return out;
    return strdup(text);
}

extern "C" char* webmsg_oslocale_sprintf(const char* locale, unsigned long number, ...) {
    va_list args;
    va_start(args, number);
    char* out = webmsg_oslocale_vsprintf(locale, number, args);
    va_end(args);
    return out;
}
