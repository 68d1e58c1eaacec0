// Message texts by status code: catalog text first, then the compiled-in
// tables, then a text that names the number.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "bas_msgs.h"
#include "msg_internal.h"

namespace {

using namespace kv_msg_detail;

constexpr int flags_of_mode[] = {14, 12, 10, 8, 0};

char* copy_text(const char* text, size_t len) {
    char* out = static_cast<char*>(malloc(len + 1));
    if (!out) return nullptr;
    memcpy(out, text, len);
    out[len] = '\0';
    return out;
}

char* unknown_message_text(unsigned long code) {
    char text[48];
    int n = snprintf(text, sizeof text, "Unknown message number 0x%8.8lx", code);
    return copy_text(text, static_cast<size_t>(n));
}

// A code whose technology or component cannot be named has no facility to
// look its text up in.
bool facility_unknown(unsigned long code) {
    unsigned long tech = technology_of(code);
    if (tech == 0 || tech > 5) return true;
    char comp[4];
    kv_msg__inq_comp(code, comp);
    return tech <= 3 && comp[0] == '\0';
}

// Built-in texts are UTF-8; for the local forms they are converted (with
// substitution of what the local code page cannot hold).
char* builtin_copy(const char* text, bool to_local) {
    size_t len = strlen(text);
    if (to_local) {
        const nqe_cs_t* local = zknsvc_get_local_code_page();
        const nqe_cs_t* utf8 = zknsvc_get_utf8_code_page();
        if (local && utf8 && strcmp(nqe_cs_name(local), nqe_cs_name(utf8)) != 0) {
            char* converted = nqe_cs_convert(utf8, local, text, len, nullptr, nullptr);
            if (converted) return converted;
        }
    }
    return copy_text(text, len);
}

// The common tail of the two get_msg forms once the catalog gave nothing.
char* builtin_or_unknown(unsigned long code, bool to_local, unsigned long* status) {
    unsigned long st = 0;
    const char* builtin = kv_msg_get_default_msg(code, &st);
    char* out;
    if (builtin) {
        out = builtin_copy(builtin, to_local);
        st = 0;
    } else {
        out = unknown_message_text(code);
        st = facility_unknown(code) ? kv_s_msg_unknown_facility : kv_s_msg_not_in_table;
    }
    if (!out) st = kv_s_msg_nomem;
    if (status) *status = st;
    return out;
}

}  // namespace

extern "C" {

char* kv_msg_get_msg(unsigned long code, unsigned long* status) {
    code = code ? (code & 0xffffffffUL) : kv_s_msg_success;
    ensure_initialised();
    NoCancel no_cancel;
    if (!catalogs_switched_off()) {
        MutexHold hold(catalog_mutex());
        unsigned long st = 0;
        kv_msg_cat_handle_t cat = open_catalog(code, nullptr, 0, &st);
        const char* text = read_catalog(cat, code, zknsvc_get_local_code_page(), false);
        if (text) {
            char* out = copy_text(text, strlen(text));
            if (status) *status = out ? 0 : kv_s_msg_nomem;
            return out;
        }
    }
    return builtin_or_unknown(code, true, status);
}

char* kv_msg_get_msg_utf8(unsigned long code, unsigned long* status) {
    code = code ? (code & 0xffffffffUL) : kv_s_msg_success;
    ensure_initialised();
    NoCancel no_cancel;
    unsigned long st = 0;
    char* text = kv_msg_get_locale_cat_msg(code, zknsvc_get_locale_name(), "UTF8", 4, &st);
    if (text) {
        if (status) *status = 0;
        return text;
    }
    return builtin_or_unknown(code, false, status);
}

char* kv_msg_get_locale_cat_msg(unsigned long code, const char* locale, const char* codeset,
                                int mode, unsigned long* status) {
    if (status) *status = 0;
    code &= 0xffffffffUL;
    if (code == 0) return nullptr;
    if (mode < 0 || mode > 4) {
        if (status) *status = kv_s_msg_bad_open_mode;
        return nullptr;
    }
    ensure_initialised();
    NoCancel no_cancel;
    const nqe_cs_t* cs = nullptr;
    nqe_cs_t* own_cs = nullptr;
    if (codeset) {
        if (strcmp(codeset, "UTF8") == 0) {
            cs = zknsvc_get_utf8_code_page();
        } else {
            cs = own_cs = nqe_cs_new(codeset);
        }
        if (!cs) {
            if (status) *status = kv_s_msg_cat_open_failed;
            return nullptr;
        }
    }
    unsigned long st = 0;
    char* out = nullptr;
    {
        MutexHold message_hold(message_mutex());
        MutexHold catalog_hold(catalog_mutex());
        kv_msg_cat_handle_t cat = open_catalog(code, locale, flags_of_mode[mode], &st);
        if (cat) {
            const char* text = read_catalog(cat, code, cs, true);
            if (!text) {
                st = kv_s_msg_not_in_catalog;
            } else {
                out = copy_text(text, strlen(text));
                if (!out) st = kv_s_msg_nomem;
            }
        }
    }
    nqe_cs_free(own_cs);
    if (status) *status = st;
    return out;
}

const char* kv_msg_get_cat_msg(unsigned long code, unsigned long* status) {
    code = code ? (code & 0xffffffffUL) : kv_s_msg_success;
    ensure_initialised();
    if (catalogs_switched_off()) {
        if (status) *status = kv_s_msg_not_in_catalog;
        return nullptr;
    }
    NoCancel no_cancel;
    MutexHold hold(catalog_mutex());
    unsigned long st = 0;
    kv_msg_cat_handle_t cat = open_catalog(code, nullptr, 0, &st);
    if (!cat) {
        if (status) *status = st;
        return nullptr;
    }
    const char* text = read_catalog(cat, code, nullptr, false);
    if (status) *status = text ? 0 : kv_s_msg_not_in_catalog;
    return text;
}

}  // extern "C"
