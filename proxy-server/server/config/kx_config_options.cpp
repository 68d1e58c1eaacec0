// Option parsers and the look-up structures built from the configuration.
#include "server/config/kx_config_options.h"

#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_set>
#include <vector>

#include "templates/MacroList.h"
#include "webcore/dvw_memory.h"
#include "webcore/webmsg.h"
#include "webcore/wildmat.h"
#include "webcore/ytlock.h"
#include "wwa_msgs.h"

// Array of records whose end is the first one with a null name; construct_request_header_list
// builds it and free_request_headers walks it to that end.
kx_request_header_s* kx_request_headers = nullptr;
// Indexed by macro id. A slot holds the name of the header that carries the macro, or null when no
// header does. The 29 slots cover ids 0 to 28, and 28 is the highest id kHeaderMacroMask admits,
// so a wider mask needs a larger array.
char* kx_macro_rsp_headers[29] = {};
// Maps a header name to the text found in the braces after CREDATTR.
kx_text_map* kx_credattr_rsp_headers = nullptr;
kx_text_map* kx_text_rsp_headers = nullptr;
// Array ended by a record whose field is 0, an id that no entry of kCertFields uses.
kx_cert_eai_header_s* kx_cert_eai_headers = nullptr;
// Maps a header name to the list of values configured for it, so one name may have several.
kx_header_value_map* kx_validate_headers = nullptr;
kx_method_set* kx_disabled_local_methods = nullptr;
kx_method_set* kx_disabled_remote_methods = nullptr;

namespace {

// Pairs a field name as written in an eai-data entry with the id kept in kx_cert_eai_header_s.
struct CertField {
    const char* name;
    uint32_t id;
};

// Names are compared exactly: "IssuerOrganizationUnit" has no "al".
const CertField kCertFields[] = {
    {"Base64Certificate", 601}, {"SerialNumber", 602}, {"SubjectCN", 610},
    {"SubjectLocality", 611}, {"SubjectState", 612}, {"SubjectCountry", 613},
    {"SubjectOrganization", 614}, {"SubjectOrganizationalUnit", 615}, {"SubjectDN", 616},
    {"SubjectPostalCode", 618}, {"SubjectEmail", 619}, {"SubjectUniqueID", 670},
    {"IssuerCN", 650}, {"IssuerLocality", 651}, {"IssuerState", 652},
    {"IssuerCountry", 653}, {"IssuerOrganization", 654}, {"IssuerOrganizationUnit", 655},
    {"IssuerDN", 656}, {"IssuerPostalCode", 658}, {"IssuerEmail", 659},
    {"IssuerUniqueID", 669}, {"Version", 660}, {"SignatureAlgorithm", 661},
    {"ValidFrom", 662}, {"ValidFromEx", 681}, {"ValidTo", 663},
    {"ValidToEx", 682}, {"PublicKeyAlgorithm", 664}, {"PublicKey", 665},
    {"PublicKeySize", 666}, {"FingerprintAlgorithm", 667}, {"Fingerprint", 668},
};

// Macros a management-page header may carry directly (ids 1, 3, 4, 6, 7, 8,
// 11, 17, 19, 23, 24, 25, 28).
constexpr uint32_t kHeaderMacroMask = 0x138a09da;

// Builds an insert such as "[ssl] key = value", with nothing after the equals sign for a null
// value. As the function is marked noreturn, kx_config_fatal must not come back.
[[noreturn]] void bad_value_fatal(const char* stanza, const char* key, const char* value) {
    const std::string insert = std::string("[") + stanza + "] " + key + " = " + (value ? value : "");
    kx_config_fatal(insert.c_str());
}

// The explicit exit keeps the noreturn promise whatever the message call does. Callers depend on
// it: they go on to use values that this path has just rejected.
[[noreturn]] void rsp_header_fatal(const std::string& insert) {
    KV_SVC_MSG(trv_svc_handle, wwa_s_general, svc_c_sev_fatal | svc_c_action_exit_bad, QNFWA2023E,
               "acnt-mgt", "http-rsp-header", insert.c_str());
    std::exit(1);
}

// The text between the first "{" at or after `from` and the next "}".
bool braced(const char* from, std::string* out) {
    // For "{hello}" the braces stand at 0 and 6, so 6 - 0 - 1 = 5 characters are copied. Braces do
    // not nest: the first "}" ends the text and whatever follows it is ignored. If either brace is
    // absent, the output string is left untouched.
    const char* open = std::strchr(from, '{');
    if (open == nullptr) return false;
    const char* close = std::strchr(open + 1, '}');
    if (close == nullptr) return false;
    out->assign(open + 1, static_cast<std::size_t>(close - open - 1));
    return true;
}

void put_text(kx_text_map* map, const std::string& header, const std::string& text) {
    // A second entry for the same header is refused before put, so an earlier text is not
    // replaced. This sees only the one map; clashes between maps are found at the end of
    // construct_response_header_list.
    if (map->find(ZUTF8String_7_0_0(header)) != nullptr) rsp_header_fatal(header + ":<all>");
    map->put(ZUTF8String_7_0_0(header), new ZUTF8String_7_0_0(text));
}

void free_request_headers() {
    // The strings belong to the records, so they have to go before the array that holds their
    // pointers.
    for (kx_request_header_s* h = kx_request_headers; h != nullptr && h->name != nullptr; ++h) {
        std::free(h->name);
        std::free(h->source);
    }
    std::free(kx_request_headers);
    kx_request_headers = nullptr;
}

}  // namespace

// Returns every structure here to its unset state and can be called again at once, as each pointer
// is nulled after its memory is released. The null matters beyond that:
// construct_response_header_list and process_validate_headers create a map only when its pointer
// is null.
void kx_config_options_reset() {
    free_request_headers();
    // Taken by reference so that the null lands in the array itself and not in a copy of the
    // pointer.
    for (char*& name : kx_macro_rsp_headers) {
        std::free(name);
        name = nullptr;
    }
    delete kx_credattr_rsp_headers;
    kx_credattr_rsp_headers = nullptr;
    delete kx_text_rsp_headers;
    kx_text_rsp_headers = nullptr;
    // Must run before the array is freed, since the loop needs the closing record with field 0 to
    // know where to stop.
    for (kx_cert_eai_header_s* h = kx_cert_eai_headers; h != nullptr && h->field != 0; ++h) {
        std::free(h->name);
    }
    std::free(kx_cert_eai_headers);
    kx_cert_eai_headers = nullptr;
    delete kx_validate_headers;
    kx_validate_headers = nullptr;
    delete kx_disabled_local_methods;
    kx_disabled_local_methods = nullptr;
    delete kx_disabled_remote_methods;
    kx_disabled_remote_methods = nullptr;
}

// Turns one word, in upper or lower case, into two switches: "none" gives 0/0, "http" 1/0, "https"
// 0/1 and "both" 1/1. Both outputs are cleared first, so each branch sets only what it turns on.
void lparse_auth_option(const char* stanza, const char* key, const char* value, int32_t* http,
                        int32_t* https) {
    *http = 0;
    *https = 0;
    // The comparisons below read the value, so a null has to be stopped here.
    if (value == nullptr) generic_err_and_exit(stanza, key);
    if (strcasecmp(value, "none") == 0) return;
    if (strcasecmp(value, "http") == 0) {
        *http = 1;
    } else if (strcasecmp(value, "https") == 0) {
        *https = 1;
    } else if (strcasecmp(value, "both") == 0) {
        *http = 1;
        *https = 1;
    } else {
        generic_err_and_exit(stanza, key);
    }
}

// Accepts yes/true, no/false and auto in any case. A match returns at once, so a null value and an
// unknown word both end in the error call at the bottom, with the option not written.
void lparse_utf8_option(const char* stanza, const char* key, const char* value,
                        utf8_decode_option_e* option) {
    if (value != nullptr) {
        if (strcasecmp(value, "yes") == 0 || strcasecmp(value, "true") == 0) {
            *option = UTF8_DECODE_YES;
            return;
        }
        if (strcasecmp(value, "no") == 0 || strcasecmp(value, "false") == 0) {
            *option = UTF8_DECODE_NO;
            return;
        }
        if (strcasecmp(value, "auto") == 0) {
            *option = UTF8_DECODE_AUTO;
            return;
        }
    }
    generic_err_and_exit(stanza, key);
}

// The two settings are handled independently. A null value means the setting is absent and leaves
// its output as the caller initialised it. The words are matched with their case, unlike in the
// parsers above: "log" gives 1, while "Log" is fatal.
void parse_and_validate_ocsp_options(const char* stanza, const char* algKey, const char* algValue,
                                     int32_t* algorithm, const char* actionKey,
                                     const char* actionValue, int32_t* action) {
    if (algValue != nullptr) {
        if (std::strcmp(algValue, "RSAMD5") == 0) {
            *algorithm = 1;
        } else if (std::strcmp(algValue, "RSASHA1") == 0) {
            *algorithm = 2;
        } else {
            bad_value_fatal(stanza, algKey, algValue);
        }
    }
    if (actionValue != nullptr) {
        if (std::strcmp(actionValue, "ignore") == 0) {
            *action = 0;
        } else if (std::strcmp(actionValue, "log") == 0) {
            *action = 1;
        } else if (std::strcmp(actionValue, "reject") == 0) {
            *action = 2;
        } else {
            bad_value_fatal(stanza, actionKey, actionValue);
        }
    }
}

// Linear search over the table. The result 0 stands for an unknown name, so no entry may be given
// that id.
uint32_t kx_cert_field_id(const char* name) {
    for (const CertField& f : kCertFields) {
        if (std::strcmp(f.name, name) == 0) return f.id;
    }
    return 0;
}

// Turns the eai-data strings, each of the form field:header, into kx_cert_eai_headers. Without a
// URI the data is optional, yet any that is present is still parsed and checked. With neither, the
// array pointer stays as it was.
void lverify_cert_eai_options() {
    char** data = kxcfg.certificate_eai_data;
    const bool haveData = data != nullptr && data[0] != nullptr;
    if (kxcfg.certificate_eai_uri != nullptr && !haveData) {
        KV_SVC_MSG(trv_svc_handle, wwa_s_general, svc_c_sev_fatal, QNFWA1951E, "certificate",
                   "eai-data");
        generic_err_and_exit("certificate", "eai-data");
    }
    if (!haveData) return;
    std::size_t count = 0;
    while (data[count] != nullptr) ++count;
    // One record more than needed is allocated, and its zero field ends the array for whoever
    // walks it.
    kx_cert_eai_headers =
        static_cast<kx_cert_eai_header_s*>(xcalloc(count + 1, sizeof(kx_cert_eai_header_s)));
    for (std::size_t i = 0; i < count; ++i) {
        // Prepared ahead of the checks so that an error can quote the entire entry.
        const std::string bad = std::string("eai-data=") + data[i];
        const char* colon = std::strchr(data[i], ':');
        if (colon == nullptr) generic_err_and_exit("certificate", bad.c_str());
        const std::string field(data[i], static_cast<std::size_t>(colon - data[i]));
        kx_cert_eai_header_s& record = kx_cert_eai_headers[i];
        record.field = kx_cert_field_id(field.c_str());
        // Rejects an unknown field and an empty header name. An entry that starts with the colon
        // fails here too, because its empty field name has no id.
        if (record.field == 0 || colon[1] == '\0') generic_err_and_exit("certificate", bad.c_str());
        record.name = xstrdup(colon + 1);
        // The length is kept with the name, without the terminating NUL: "SubjectCN:x-cn" gives id
        // 610, the name "x-cn" and length 4.
        record.nameLength = static_cast<uint32_t>(std::strlen(record.name));
    }
}

// Converts the header-names stanza, where the entry's name says what to send and its value is the
// header to send it in. Expects kx_request_headers to be null, as after kx_config_options_reset,
// because the new array simply replaces the pointer.
void construct_request_header_list() {
    const kvlist_s_t& stanza = kxcfg.header_names_stanza;
    kx_request_headers =
        static_cast<kx_request_header_s*>(xcalloc(stanza.count + 1, sizeof(kx_request_header_s)));
    // Counts accepted entries separately from the loop index. A rejected entry does not advance
    // it, so the accepted records stay adjacent and the first null name is really the end.
    std::size_t used = 0;
    for (uint32_t i = 0; i < stanza.count; ++i) {
        const char* name = stanza.entries[i].name;
        kx_request_header_s& h = kx_request_headers[used];
        // The position in this list becomes the record's kind, from 0 for "server-name" to 4 for
        // "host-name". Reordering the words changes the stored numbers, and a new word also needs
        // the loop bound raised.
        static const char* const kFixed[] = {"server-name", "client-ip-v4", "client-ip-v6",
                                             "client-port", "host-name"};
        bool known = false;
        for (uint32_t kind = 0; kind < 5; ++kind) {
            if (std::strcmp(name, kFixed[kind]) == 0) {
                h.kind = kind;
                known = true;
            }
        }
        // The prefix is 8 characters long, so "httphdr{accept}" leaves "accept}" and then, with
        // the brace removed, "accept" as the source header. The closing brace may be left out.
        if (!known && std::strncmp(name, "httphdr{", 8) == 0) {
            std::string source(name + 8);
            if (!source.empty() && source.back() == '}') source.pop_back();
            h.kind = KX_HDR_COPY;
            h.source = xstrdup(source.c_str());
            known = true;
        }
        if (!known) {
            // An unknown entry is reported and passed over; the remaining entries are still used.
            KV_SVC_MSG(trv_svc_handle, wwa_s_general, svc_c_sev_error, QNFWA2008E, "header-names", name);
            continue;
        }
        h.name = xstrdup(stanza.entries[i].value);
        ++used;
    }
}

// Sorts each header:what entry into the macro array, the CREDATTR map or the TEXT map, then checks
// that no header name was used twice across them. A non-zero result is the status from
// MacroList::init; a bad entry does not return but ends the process.
unsigned long construct_response_header_list() {
    unsigned long status = 0;
    MacroList::init(&status);
    // The macro names have to be ready before nameToId is used below, so a failed init stops here
    // with no entry read.
    if (status != 0) return status;
    if (kx_credattr_rsp_headers == nullptr) kx_credattr_rsp_headers = new kx_text_map(true, 99);
    if (kx_text_rsp_headers == nullptr) kx_text_rsp_headers = new kx_text_map(true, 99);

    for (char** v = kxcfg.acnt_mgt_http_rsp_header; v != nullptr && *v != nullptr; ++v) {
        const char* colon = std::strchr(*v, ':');
        // The header name may not be empty, so a colon in first place is as bad as none.
        if (colon == nullptr || colon == *v) rsp_header_fatal(*v);
        const std::string header(*v, static_cast<std::size_t>(colon - *v));
        const char* what = colon + 1;
        const int id = MacroList::nameToId(what);
        // The sign test comes first, so only a positive id is used as a shift count and an index.
        // Id 19 gives 0x80000, which is in the mask; id 2 gives 4, which is not, and such an entry
        // falls through to the forms below.
        if (id > 0 && (kHeaderMacroMask & (1u << id)) != 0) {
            // A macro can go into one header only, because there is a single slot per id.
            if (kx_macro_rsp_headers[id] != nullptr) rsp_header_fatal(*v);
            kx_macro_rsp_headers[id] = xstrdup(header.c_str());
            continue;
        }
        std::string inner;
        if (std::strncmp(what, "CREDATTR", 8) == 0) {
            if (!braced(what + 8, &inner)) rsp_header_fatal(*v);
            put_text(kx_credattr_rsp_headers, header, inner);
        } else if (std::strncmp(what, "TEXT{", 5) == 0) {
            // Starts at offset 4 and not 5, since braced looks for the opening brace itself.
            // "X-Note:TEXT{hi}" stores "hi" under "X-Note".
            if (!braced(what + 4, &inner)) rsp_header_fatal(*v);
            put_text(kx_text_rsp_headers, header, inner);
        } else {
            rsp_header_fatal(*v);
        }
    }

    // A header name may carry one thing only.
    std::unordered_set<std::string> seen;
    // A name that is already in the set did not go in again, and that is the duplicate. It catches
    // what the earlier checks cannot: one header given to two macros, or to a macro and a text.
    auto once = [&seen](const std::string& name) {
        if (!seen.insert(name).second) rsp_header_fatal(name + ":<all>");
    };
    for (const char* name : kx_macro_rsp_headers) {
        if (name != nullptr) once(name);
    }
    // Iteration visits buckets from 0 upward, each from its head.
    for (const kx_text_map* map : {kx_credattr_rsp_headers, kx_text_rsp_headers}) {
        std::vector<std::string> keys;
        for (std::uint32_t b = 0; b < map->bucketCount; ++b) {
            for (const auto* node = map->buckets[b]; node != nullptr; node = node->next) {
                keys.push_back(node->key.str());
            }
        }
        for (const auto& k : keys) once(k);
    }
    return 0;
}

void process_validate_headers() {
    if (kx_validate_headers == nullptr) kx_validate_headers = new kx_header_value_map(true, 99);
    const kvlist_s_t& stanza = kxcfg.validate_headers_stanza;
    for (uint32_t i = 0; i < stanza.count; ++i) {
        HashTableKeyString key(stanza.entries[i].name);
        // Entries with the same name share one list. With "a = 1" and "a = 2" the first creates
        // the list and the second finds it, leaving 1 and 2 under "a".
        DVWList<ZUTF8String_7_0_0>* values = kx_validate_headers->find(key);
        if (values == nullptr) {
            values = new DVWList<ZUTF8String_7_0_0>(true);
            // Reached only for a key that is about to be stored; one used just to find an existing
            // list skips this.
            key.takeOwnership();
            kx_validate_headers->put(key, values);
        }
        values->append(new ZUTF8String_7_0_0(stanza.entries[i].value));
    }
}

void parse_string_into_hash_table(const char* text, kx_method_set* set) {
    if (text == nullptr || set == nullptr) return;
    // Pieces as the tokenizer returns them: empty pieces are skipped, blanks
    // are kept.
    const std::string all(text);
    std::size_t start = 0;
    // The bound includes the size itself, which is harmless as the last piece is then empty.
    // "GET,,PUT," gives pieces at 0, 4, 5 and 9, of which only GET and PUT are stored.
    while (start <= all.size()) {
        std::size_t comma = all.find(',', start);
        if (comma == std::string::npos) comma = all.size();
        if (comma > start) {
            auto* value = new ZUTF8String_7_0_0(all.substr(start, comma - start));
            // The key refers to the value's own text, which the table keeps.
            set->put(ZUTF8ConstString_7_0_0(value->getChars()), value);
        }
        start = comma + 1;
    }
}

// Derives both results from the file name's suffixes. The pointers returned refer to the
// configuration's own strings, so callers must not free them. The encoding stays null if none
// matches.
void find_type_encoding(const char* path, const char** type, const char** encoding) {
    *type = nullptr;
    *encoding = nullptr;
    // Only the last path component counts, so dots in directory names have no effect.
    const char* slash = std::strrchr(path, '/');
    const std::string file(slash != nullptr ? slash + 1 : path);
    std::vector<std::string> pieces;
    std::size_t start = 0;
    for (;;) {
        const std::size_t dot = file.find('.', start);
        pieces.push_back(file.substr(start, dot == std::string::npos ? std::string::npos : dot - start));
        if (dot == std::string::npos) break;
        start = dot + 1;
    }
    // pieces[0] is the base name, the rest are suffixes.
    const kvlist_s_t& encodings = kxcfg.content_encodings_stanza;
    // An encoding is looked for only when a type suffix can remain before it. "a.tar.gz" has three
    // pieces, so "gz" may be taken as the encoding and "tar" becomes the type suffix; "a.gz" has
    // two, and "gz" is looked up as a type.
    if (encodings.count > 0 && pieces.size() >= 3) {
        for (uint32_t i = 0; i < encodings.count; ++i) {
            if (pieces.back() == encodings.entries[i].name) {
                *encoding = encodings.entries[i].value;
                pieces.pop_back();
                break;
            }
        }
    }
    const std::string& last = pieces.back();
    // The last piece is empty for a path ending in "/" or ".", and the default type is then used.
    if (!last.empty()) {
        const kvlist_s_t& types = kxcfg.content_mime_types_stanza;
        for (uint32_t i = 0; i < types.count; ++i) {
            if (last == types.entries[i].name) {
                *type = types.entries[i].value;
                break;
            }
        }
    }
    if (*type == nullptr) *type = kxcfg.content_mime_types_deftype;
}

// Finds the path's content type and returns the icon of the first pattern that matches it, so the
// order of the stanza's entries matters. With no type or no match the result is the unknown icon.
const char* find_icon(const char* path) {
    const char* type = nullptr;
    const char* encoding = nullptr;
    find_type_encoding(path, &type, &encoding);
    kvlist_s_t& icons = kxcfg.content_index_icons_stanza;
    auto* lock = static_cast<ytlock_s_t*>(icons.reserved);
    // Held over the whole scan of the entries. Both lock calls test the same pointer, so they stay
    // paired when the stanza has no lock.
    if (lock != nullptr) kvw_lock_read(lock, 1);
    const char* icon = nullptr;
    for (uint32_t i = 0; type != nullptr && i < icons.count && icon == nullptr; ++i) {
        if (wildmat(type, icons.entries[i].name) == 1) icon = icons.entries[i].value;
    }
    if (lock != nullptr) kvw_lock__unlock(lock);
    return icon != nullptr ? icon : kxcfg.icons_unknownicon;
}
