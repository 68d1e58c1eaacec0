// The cache of open catalogs: four rows (one per group of open flags) of
// eight entries, most recently used first. An entry stays valid until it is
// evicted, which closes its catalog.
#include <errno.h>
#include <nl_types.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <array>
#include <new>
#include <optional>
#include <string>

#include "bas_msgs.h"
#include "msg_internal.h"

// Finds a message catalog for a status code, opens it when needed and reads message texts from it.
// open_catalog looks in the cache row chosen by the flags; on a miss it opens the file through
// open_file and puts the new entry at the front of that row, and read_catalog then fetches a text
// from an entry. The cache owns its entries, and deleting one closes its catalog. open_catalog
// takes no lock itself, so the extern "C" wrappers hold catalog_mutex() around these calls.
struct kv_msg_cat_entry {
    unsigned long base = 0;
    unsigned long mask = 0;
    nqe_cat_t* nqe = nullptr;
    nl_catd catd = reinterpret_cast<nl_catd>(-1);
    std::optional<std::string> locale;  // none: the current locale
    std::string file;

    ~kv_msg_cat_entry() {
        if (nqe) nqe_catclose(nqe);
        if (catd != reinterpret_cast<nl_catd>(-1)) catclose(catd);
    }
};

namespace {

constexpr size_t row_count = 4;
constexpr size_t row_size = 8;
// Each row is filled from the front without gaps, so the first null pointer ends a search.
std::array<std::array<kv_msg_cat_entry*, row_size>, row_count> cache{};

// An entry without a locale matches only a null request; an empty string counts as a name of its
// own.
bool same_locale(const std::optional<std::string>& a, const char* b) {
    if (!a) return b == nullptr;
    return b != nullptr && *a == b;
}

void debug_report(const char* file, unsigned long status) {
    if (!getenv("KVSVC_DEBUG_MSG")) return;
    fprintf(stderr, "NLSPATH=%s\n", nqe_get_nlspath());
    fprintf(stderr, "DVNQEDIR=%s\n", nqe_get_dir());
    fprintf(stderr, "catopen(%s) status = 0x%lx\n", file, status);
}

unsigned long status_of_errno(int error) {
    if (error == EPERM || error == EACCES) return kv_s_msg_cat_permission;
    if (error == ENOENT) return kv_s_msg_cat_not_found;
    return kv_s_msg_cat_open_failed;
}

// One attempt through both interfaces; true when either opened the file.
bool open_file(const char* file, int flags, const nqe_loc_t* loc, kv_msg_cat_entry& entry,
               int* error) {
    // Cleared so that an errno left by an earlier call is not taken for the reason of this
    // failure.
    errno = 0;
    entry.nqe = nqe_catopen(file, flags | 1, loc);
    if (!entry.nqe) {
        *error = errno;
        entry.catd = catopen(file, NL_CAT_LOCALE);
        if (entry.catd == reinterpret_cast<nl_catd>(-1)) {
            // The text-services reason is the more telling one (it searched
            // for the requested locale); keep it unless it has none.
            if (*error == 0) *error = errno;
        }
    }
    // *error may be set even on success, when only catopen found the file, so it counts only if
    // this is false.
    bool opened = entry.nqe || entry.catd != reinterpret_cast<nl_catd>(-1);
    debug_report(file, opened ? 0 : status_of_errno(*error));
    return opened;
}

}  // namespace

namespace kv_msg_detail {

kv_msg_cat_handle_t open_catalog(unsigned long code, const char* locale, int flags,
                                 unsigned long* status) {
    // Higher bits of a 64-bit unsigned long would otherwise enter the base and make equal codes
    // miss each other.
    code &= 0xffffffffUL;
    unsigned long mask = number_mask(code);
    // The base identifies the catalog and the masked bits the message: if the mask were 0xfff,
    // code 0x11223344 would give base 0x11223000 and number 0x344.
    unsigned long base = code & ~mask;
    // Naming the current locale then shares the entry with callers that pass null.
    if (locale && strcmp(locale, zknsvc_get_locale_name()) == 0) locale = nullptr;
    // Bit 0 is dropped because open_file sets it anyway: flags 0 and 1 both use row 0, flags 2 row
    // 1, flags 6 row 3.
    auto& row = cache[(static_cast<unsigned>(flags) >> 1) & 3];

    for (size_t i = 0; i < row_size && row[i]; ++i) {
        kv_msg_cat_entry* e = row[i];
        if (e->base == base && same_locale(e->locale, locale)) {
            // Moves the hit to the front: for i = 2, entries 1 and 0 each shift back one place,
            // overwriting the hit's old slot.
            for (size_t j = i; j > 0; --j) row[j] = row[j - 1];
            row[0] = e;
            *status = 0;
            return e;
        }
    }

    nqe_loc_t* own_locale = nullptr;
    const nqe_loc_t* loc;
    if (locale) {
        own_locale = nqe_loc_new(locale);
        if (!own_locale) {
            *status = kv_s_msg_cat_not_found;
            return nullptr;
        }
        loc = own_locale;
    } else {
        loc = zknsvc_get_locale();
    }

    auto* entry = new (std::nothrow) kv_msg_cat_entry;
    if (!entry) {
        nqe_loc_free(own_locale);
        *status = kv_s_msg_nomem;
        return nullptr;
    }
    char file[64];
    kv_msg__cat_name(code, file, sizeof file);
    int error = 0;
    bool opened = open_file(file, flags, loc, *entry, &error);
    if (!opened && technology_of(code) == 1) {
        // Codes of the "dce" technology may also sit in the older catalog name.
        char comp[4];
        kv_msg__inq_comp(code, comp);
        snprintf(file, sizeof file, "dce%s.cat", comp);
        int dce_error = 0;
        opened = open_file(file, flags, loc, *entry, &dce_error);
        // The second attempt's error replaces the first only when it says more than "no such
        // file": ENOENT followed by EACCES is reported as a permission failure.
        if (!opened && dce_error != ENOENT && dce_error != 0) error = dce_error;
    }
    nqe_loc_free(own_locale);
    if (!opened) {
        delete entry;
        *status = status_of_errno(error);
        return nullptr;
    }
    // Copying the strings can throw; the entry is not in the row yet, so deleting it closes the
    // catalog and leaves the cache unchanged.
    try {
        entry->base = base;
        entry->mask = mask;
        if (locale) entry->locale = std::string(locale);
        entry->file = file;
    } catch (const std::bad_alloc&) {
        delete entry;
        *status = kv_s_msg_nomem;
        return nullptr;
    }
    // Reached only once nothing can fail any more, so a failed open evicts nothing. In a row that
    // is not full the last slot is null and the delete does nothing.
    delete row[row_size - 1];  // closes the least recently used catalog
    for (size_t j = row_size - 1; j > 0; --j) row[j] = row[j - 1];
    row[0] = entry;
    *status = 0;
    return entry;
}

const char* read_catalog(kv_msg_cat_handle_t entry, unsigned long code, const nqe_cs_t* cs,
                         bool need_text_services) {
    if (!entry) return nullptr;
    // Uses the mask stored with the entry, so the number is split off just as it was when the
    // catalog was opened.
    int number = static_cast<int>(code & entry->mask);
    const char* text = nullptr;
    if (entry->nqe)
        text = nqe_catgets(entry->nqe, 1, number, not_found_marker, cs);
    else if (!need_text_services)
        text = catgets(entry->catd, 1, number, not_found_marker);
    // The marker is passed as the default text, so getting it back means that the catalog lacks
    // the message. Text is also null when text services are required but only catopen opened the
    // file.
    if (!text || strcmp(text, not_found_marker) == 0) return nullptr;
    return text;
}

}  // namespace kv_msg_detail

extern "C" {

kv_msg_cat_handle_t kv_msg_cat_open(unsigned long code, unsigned long* status) {
    unsigned long st = 0;
    kv_msg_detail::ensure_initialised();
    kv_msg_detail::NoCancel no_cancel;
    kv_msg_detail::MutexHold hold(kv_msg_detail::catalog_mutex());
    kv_msg_cat_handle_t h = kv_msg_detail::open_catalog(code, nullptr, 0, &st);
    if (status) *status = st;
    return h;
}

const char* kv_msg_cat_get_msg(kv_msg_cat_handle_t catalog, unsigned long code,
                               unsigned long* status) {
    kv_msg_detail::ensure_initialised();
    kv_msg_detail::NoCancel no_cancel;
    kv_msg_detail::MutexHold hold(kv_msg_detail::catalog_mutex());
    const char* text = kv_msg_detail::read_catalog(catalog, code, nullptr, false);
    if (status) *status = text ? 0 : kv_s_msg_not_in_catalog;
    return text;
}

void kv_msg_cat_close(kv_msg_cat_handle_t catalog, unsigned long* status) {
    (void)catalog;  // entries stay cached until evicted
    if (status) *status = 0;
}

}  // extern "C"
