// Message catalogs over catopen/catgets. The C library only searches for the
// current locale, so for a named locale the NLS path is expanded here and the
// catalog file is opened by its path.
#include <errno.h>
#include <nl_types.h>
#include <string.h>
#include <unistd.h>

#include <new>
#include <string>

#include "nqe_internal.h"

namespace {

// Opens message catalogs and serves their texts, converted to the caller's code set on demand.
// nqe_catopen opens a name with a slash directly; otherwise it walks the colon-separated NLS path,
// expands each element's % fields for the chosen locale and tries the result as a file. The handle
// records the catalog's code set, from which nqe_catgets decides whether a text needs converting.
// Converted texts are cached in the handle under its mutex, so the pointers handed out last until
// nqe_catclose.
std::string expand(const std::string& element, const std::string& name, const nqe_loc_t& loc) {
    std::string out;
    for (size_t i = 0; i < element.size(); ++i) {
        char c = element[i];
        // A '%' in last place has no letter after it and is copied as it stands.
        if (c != '%' || i + 1 == element.size()) {
            out += c;
            continue;
        }
        switch (element[++i]) {
            case 'N': out += name; break;
            case 'L': out += loc.name; break;
            case 'l': out += loc.language; break;
            case 't': out += loc.territory; break;
            case 'c': {
                // Taken from the locale's name: "de_DE.UTF-8@euro" has its dot at 5 and '@' at 11,
                // giving the 5 characters "UTF-8". Without a dot nothing is added.
                size_t dot = loc.name.find('.');
                if (dot != std::string::npos) {
                    size_t at = loc.name.find('@', dot);
                    out += loc.name.substr(dot + 1, at == std::string::npos ? std::string::npos
                                                                            : at - dot - 1);
                }
                break;
            }
            case '%': out += '%'; break;
            default:
                // An unknown field keeps both its characters.
                out += '%';
                out += element[i];
                break;
        }
    }
    return out;
}

bool names_locale(const std::string& element) {
    for (size_t i = 0; i + 1 < element.size(); ++i) {
        if (element[i] != '%') continue;
        // Steps over the letter too, so "%%L" reads as an escaped percent and a plain L, which
        // names no locale.
        char c = element[++i];
        if (c == 'L' || c == 'l' || c == 't' || c == 'c') return true;
    }
    return false;
}

// Opens one candidate file; remembers why it failed in *error unless an
// earlier, more telling reason (permission) is already there.
nl_catd try_open(const std::string& path, int* error) {
    // catopen searches NLSPATH for a name without a slash; "./" makes it take the name as a path.
    std::string p = path.find('/') == std::string::npos ? "./" + path : path;
    if (access(p.c_str(), F_OK) != 0) {
        if (*error == 0) *error = ENOENT;
        return reinterpret_cast<nl_catd>(-1);
    }
    nl_catd catd = catopen(p.c_str(), 0);
    if (catd == reinterpret_cast<nl_catd>(-1)) {
        int e = errno;
        if (e == EACCES) e = EPERM;
        // A refusal replaces an earlier ENOENT, and a later missing file does not replace the
        // refusal: absent, then denied, ends as EPERM.
        if (*error == 0 || *error == ENOENT) *error = e ? e : ENOENT;
    }
    return catd;
}

}  // namespace

extern "C" {

nqe_cat_t* nqe_catopen(const char* name, int flags, const nqe_loc_t* loc) {
    if (!name || !*name) {
        errno = EINVAL;
        return nullptr;
    }
    try {
        nqe_loc_t* current = nullptr;
        // Without bit 0 the caller's loc is ignored in favour of the current locale. Only the
        // object made here is freed below.
        if (!(flags & 1) || !loc) {
            current = nqe_loc_new(nullptr);
            if (!current) current = nqe_loc_new("C");
            if (!current) {
                errno = ENOMEM;
                return nullptr;
            }
            loc = current;
        }
        // Copied now, because loc may be the temporary that is freed before the handle is filled.
        std::string codeset = loc->codeset;
        int error = 0;
        nl_catd catd = reinterpret_cast<nl_catd>(-1);
        std::string n(name);
        if (n.find('/') != std::string::npos) {
            catd = try_open(n, &error);
        } else {
            std::string path = nqe_get_nlspath();
            std::string stem;
            // "app.cat" gives the stem "app"; the bare name ".cat" gives none.
            if (n.size() > 4 && n.compare(n.size() - 4, 4, ".cat") == 0) stem = n.substr(0, n.size() - 4);
            size_t start = 0;
            // After the last element start becomes size + 1, which ends the loop.
            while (start <= path.size()) {
                size_t end = path.find(':', start);
                if (end == std::string::npos) end = path.size();
                std::string element = path.substr(start, end - start);
                start = end + 1;
                if (element.empty()) continue;
                catd = try_open(expand(element, n, *loc), &error);
                // Search paths often spell the suffix out ("%N.cat"); a name
                // that already carries it then stands there without it.
                if (catd == reinterpret_cast<nl_catd>(-1) && !stem.empty() &&
                    element.find("%N.cat") != std::string::npos)
                    catd = try_open(expand(element, stem, *loc), &error);
                if (catd != reinterpret_cast<nl_catd>(-1)) {
                    // A path element that names no part of the locale (such as
                    // ".../C/%N") holds the locale-neutral catalogs, which are
                    // written in UTF-8 like the C locale's.
                    if (!names_locale(element)) codeset = "UTF-8";
                    break;
                }
            }
        }
        nqe_loc_free(current);
        if (catd == reinterpret_cast<nl_catd>(-1)) {
            errno = error ? error : ENOENT;
            return nullptr;
        }
        // The nothrow form returns null, so the open catalog can be closed before reporting
        // ENOMEM.
        auto* cat = new (std::nothrow) nqe_cat;
        if (!cat) {
            catclose(catd);
            errno = ENOMEM;
            return nullptr;
        }
        cat->catd = catd;
        cat->codeset = codeset;
        return cat;
    } catch (const std::bad_alloc&) {
        errno = ENOMEM;
        return nullptr;
    }
}

const char* nqe_catgets(nqe_cat_t* cat, int set, int number, const char* dflt, const nqe_cs_t* cs) {
    if (!cat) return dflt;
    // catgets returns this very pointer when the message is absent, so comparing addresses tells
    // that apart from a message whose text is empty.
    static const char absent[] = "";
    const char* text = catgets(cat->catd, set, number, absent);
    if (!text || text == absent) return dflt;
    if (!cs || cs->name == nqe_detail::normalise_cs_name(cat->codeset)) return text;
    try {
        // Keyed by the code set's name, as in "3/12/ISO-8859-1", so different handles of one set
        // share an entry.
        std::string key = std::to_string(set) + "/" + std::to_string(number) + "/" + cs->name;
        // Held through the conversion, so two threads cannot both fill the same entry.
        std::lock_guard<std::mutex> lock(cat->mutex);
        auto found = cat->converted.find(key);
        if (found != cat->converted.end()) return found->second.c_str();
        nqe_cs_t* from = nqe_cs_new(cat->codeset.c_str());
        if (!from) return dflt;
        size_t len = 0;
        char* converted = nqe_cs_convert(from, cs, text, strlen(text), &len, nullptr);
        nqe_cs_free(from);
        // A failure is not cached; the next call tries again.
        if (!converted) return dflt;
        auto& slot = cat->converted[key];
        slot.assign(converted, len);
        free(converted);
        return slot.c_str();
    } catch (const std::bad_alloc&) {
        return dflt;
    }
}

int nqe_catclose(nqe_cat_t* cat) {
    if (!cat) return -1;
    int rc = catclose(cat->catd);
    // The handle and its converted texts go even when catclose reports an error.
    delete cat;
    return rc;
}

}  // extern "C"
