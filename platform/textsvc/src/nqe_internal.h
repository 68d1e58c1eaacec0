// Shared definitions of the text-services objects. Private to the library.
#ifndef NQE_INTERNAL_H
#define NQE_INTERNAL_H

#include <nl_types.h>

#include <mutex>
#include <string>
#include <unordered_map>

#include "nqe/nqe.h"

struct nqe_cs {
    std::string name;  // iconv name, "UTF-8" for every spelling of UTF-8
};

struct nqe_loc {
    std::string name;       // as given (or the environment's), e.g. "de_DE.ISO-8859-1"
    std::string language;   // "de"
    std::string territory;  // "DE"
    std::string codeset;    // code set of the locale's texts, e.g. "ISO-8859-1"
};

struct nqe_cat {
    nl_catd catd;
    std::string codeset;  // code set the catalog's texts are written in
    std::mutex mutex;     // guards converted
    // Converted texts keyed by set, number and target code set; node-based so
    // that the pointers handed out stay valid until the catalog is closed.
    std::unordered_map<std::string, std::string> converted;
};

namespace nqe_detail {
// "UTF8", "utf-8", "UTF-8" -> "UTF-8"; other names unchanged.
std::string normalise_cs_name(const std::string& name);
// The locale name the environment selects for messages ("C" when none).
std::string environment_locale_name();
}  // namespace nqe_detail

#endif
