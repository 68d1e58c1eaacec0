// Shared definitions of the text-services objects. Private to the library.
#ifndef NQE_INTERNAL_H
#define NQE_INTERNAL_H

#include <locale.h>
#include <nl_types.h>

#include <atomic>
#include <mutex>
#include <string>
#include <unordered_map>

#include "nqe/nqe.h"

struct nqe_cs {
    std::string name;  // iconv name, "UTF-8" for every spelling of UTF-8
    // Character tables, made on the first character-level call: UTF-8 is
    // decoded directly, a single-byte code set through its 256-entry table,
    // any other code set through iconv one character at a time.
    enum class Kind { unknown, utf8, single_byte, multibyte };
    std::once_flag tables_once;
    // Set once the tables are made: every character-level call looks at the
    // code set, and a plain load is all that the made tables cost then.
    std::atomic<bool> tables_ready{false};
    Kind kind = Kind::unknown;
    unsigned short to_unit[256] = {};  // 0xFFFF: the byte maps to nothing
    // A single-byte set: whether bytes 1-127 are the ASCII characters they
    // are in UTF-8 (text in them is copied as it is), and the way back from
    // a character to its byte: the mapped bytes ordered by character, the
    // lowest byte first where two bytes give one character.
    bool ascii_same = false;
    int from_count = 0;
    unsigned short from_unit[256] = {};
    unsigned char from_byte[256] = {};
};

struct nqe_loc {
    std::string name;       // as given (or the environment's), e.g. "de_DE.ISO-8859-1"
    std::string language;   // "de"
    std::string territory;  // "DE"
    std::string codeset;    // code set of the locale's texts, e.g. "ISO-8859-1"
    // The C library's locale for case mapping of wide characters, made on
    // first use (a Unicode locale when the named one has no wide tables).
    std::once_flag ctype_once;
    locale_t ctype = static_cast<locale_t>(0);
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
// Sets up the character tables of a code set (once).
void prepare_tables(const nqe_cs_t* cs);
// The case-mapping locale of a locale object (null: the process's Unicode
// case mapping).
locale_t ctype_of(const nqe_loc_t* loc);
}  // namespace nqe_detail

#endif
