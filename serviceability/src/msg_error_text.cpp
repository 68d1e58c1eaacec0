// The error text of a status code: its message with the technology and
// component that raised it, or a line that names the code. The buffer size
// is always known here, so catalog texts longer than the buffer are cut.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "bas_msgs.h"
#include "msg_internal.h"

namespace {

using namespace kv_msg_detail;

// Drops a UTF-8 sequence that the cut left incomplete at the end.
void trim_partial_utf8(char* buffer) {
    size_t len = strlen(buffer);
    size_t i = len;
    while (i > 0 && (static_cast<unsigned char>(buffer[i - 1]) & 0xc0) == 0x80) --i;
    if (i == 0) return;
    unsigned char lead = static_cast<unsigned char>(buffer[i - 1]);
    size_t need = lead >= 0xf0 ? 4 : lead >= 0xe0 ? 3 : lead >= 0xc0 ? 2 : 1;
    if (len - (i - 1) < need) buffer[i - 1] = '\0';
}

// Codes of outside vendors: the text of the code and of its facility, both
// from the numbered catalog.
bool vendor_text(unsigned long code, char* buffer, size_t size) {
    unsigned long facility = (code & 0xffffc000UL) | 1;
    NoCancel no_cancel;
    MutexHold hold(catalog_mutex());
    unsigned long st = 0;
    kv_msg_cat_handle_t cat = open_catalog(code, nullptr, 0, &st);
    const char* text = read_catalog(cat, code, nullptr, false);
    if (!text) return false;
    // Copy before the second read: a read may reuse the catalog's storage.
    char* first = strdup(text);
    if (!first) return false;
    const char* facility_text = read_catalog(cat, facility, nullptr, false);
    if (facility_text) snprintf(buffer, size, "%s (%s)", first, facility_text);
    free(first);
    return facility_text != nullptr;
}

void inquire(unsigned long code, char* buffer, size_t size, int* result, bool utf8) {
    if (result) *result = -1;
    if (!buffer || size == 0) return;
    code = code ? (code & 0xffffffffUL) : kv_s_msg_success;
    ensure_initialised();
    unsigned long tech = technology_of(code);
    if (tech == 4 || tech == 5) {
        if (vendor_text(code, buffer, size)) {
            if (result) *result = 0;
        } else {
            snprintf(buffer, size, "status 0x%8.8lx", code);
        }
    } else {
        char techname[4];
        char comp[4];
        kv_msg__inq_tech(code, techname);
        if (utf8 && tech == 1) strcpy(techname, "kv");
        kv_msg__inq_comp(code, comp);
        unsigned long st = 0;
        char* text = utf8 ? kv_msg_get_msg_utf8(code, &st) : kv_msg_get_msg(code, &st);
        if (text && st == 0) {
            snprintf(buffer, size, "%s (%s / %s)", text, techname, comp);
            if (result) *result = 0;
        } else if (st == kv_s_msg_unknown_facility) {
            snprintf(buffer, size, "status 0x%8.8lx (unknown facility)", code);
        } else {
            snprintf(buffer, size, "status 0x%8.8lx (%s / %s)", code, techname, comp);
        }
        free(text);
    }
    if (utf8) trim_partial_utf8(buffer);
}

}  // namespace

extern "C" {

void kv_error_inq_text_sized(unsigned long code, char* buffer, size_t size, int* result) {
    inquire(code, buffer, size, result, false);
}

void kv_error_inq_text_utf8_sized(unsigned long code, char* buffer, size_t size, int* result) {
    inquire(code, buffer, size, result, true);
}

void kv_error_inq_text(unsigned long code, unsigned char* buffer, int* result) {
    kv_error_inq_text_sized(code, reinterpret_cast<char*>(buffer), KV_MSG_ERROR_TEXT_SIZE, result);
}

void kv_error_inq_text_utf8(unsigned long code, unsigned char* buffer, int* result) {
    kv_error_inq_text_utf8_sized(code, reinterpret_cast<char*>(buffer), KV_MSG_ERROR_TEXT_SIZE,
                                 result);
}

}  // extern "C"
