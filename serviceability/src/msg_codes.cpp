// Decoding of status codes: technology, component and catalog file name.
#include <stdio.h>
#include <string.h>

#include "msg_internal.h"

namespace {
const char component_alphabet[] = "abcdefghijklmnopqrstuvwxyz_0123456789-+@";
}

namespace kv_msg_detail {
unsigned long technology_of(unsigned long code) { return (code >> 28) & 0xf; }
unsigned long number_mask(unsigned long code) {
    unsigned long tech = technology_of(code);
    return (tech == 4 || tech == 5) ? 0x3fff : 0xfff;
}
}  // namespace kv_msg_detail

extern "C" {

void kv_msg__inq_comp(unsigned long code, char* out) {
    unsigned long comp = (code >> 12) & 0xffff;
    // Position 40 is the alphabet's terminating NUL: a component of 64000 or
    // more has no first letter and so reads as an empty name.
    out[0] = component_alphabet[comp / 1600];
    out[1] = component_alphabet[(comp / 40) % 40];
    out[2] = component_alphabet[comp % 40];
    out[3] = '\0';
}

void kv_msg__inq_tech(unsigned long code, char* out) {
    static const char* const names[] = {"???", "dce", "dfs", "kv"};
    unsigned long tech = kv_msg_detail::technology_of(code);
    strcpy(out, names[tech <= 3 ? tech : 0]);
}

void kv_msg__cat_name(unsigned long code, char* out, size_t size) {
    if (!out || size == 0) return;
    unsigned long tech = kv_msg_detail::technology_of(code & 0xffffffffUL);
    if (tech == 4 || tech == 5) {
        snprintf(out, size, "dce%6.6lx.cat", (code & 0xffffffffUL) / 16384);
        return;
    }
    char comp[4];
    kv_msg__inq_comp(code, comp);
    if (tech == 1) {
        snprintf(out, size, "kvb%s.cat", comp);
        return;
    }
    char techname[4];
    kv_msg__inq_tech(code, techname);
    snprintf(out, size, "%s%s.cat", techname, comp);
}

}  // extern "C"
