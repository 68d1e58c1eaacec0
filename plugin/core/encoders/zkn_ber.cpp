// A small BER reader bounded by its input: every length is checked against
// the bytes that remain, and indefinite lengths nest only so deep.
#include <stdlib.h>
#include <string.h>

#include "zkn/zkn_cert_name.h"

namespace {

int decode(const unsigned char* buffer, size_t length, ber_item_t* item, int depth) {
    *item = ber_item_t{};
    if (buffer == nullptr) return BER_OK;
    if (length < 2) return BER_BAD_LENGTH;
    item->tag = buffer[0];
    unsigned char first = buffer[1];
    size_t header = 2;
    uint64_t content = 0;
    if (first < 0x80) {
        content = first;
    } else if (first == 0x80) {
        if (depth >= BER_MAX_NESTING || (item->tag & 0x20) == 0) return BER_BAD_LENGTH;
        // The nested items run to an end-of-contents item.
        size_t pos = header;
        for (;;) {
            if (pos + 2 > length) return BER_BAD_LENGTH;
            if (buffer[pos] == 0 && buffer[pos + 1] == 0) {
                content = pos + 2 - header;
                break;
            }
            ber_item_t nested;
            int st = decode(buffer + pos, length - pos, &nested, depth + 1);
            if (st != BER_OK) return st;
            pos += nested.header_length + nested.length;
        }
        item->indefinite = 1;
    } else {
        size_t n = first & 0x7F;
        if (n > 4 || length < 2 + n) return BER_BAD_LENGTH;
        for (size_t i = 0; i < n; ++i) content = (content << 8) | buffer[2 + i];
        header += n;
    }
    if (header + content > length) return BER_BAD_LENGTH;
    if ((item->tag == 5 && content != 0) || (item->tag == 1 && content != 1)) return BER_BAD_LENGTH;
    item->content = buffer + header;
    item->length = static_cast<uint32_t>(content);
    item->header_length = static_cast<uint8_t>(header);
    return BER_OK;
}

void* mem_alloc(const zkn_mem_funcs_t* mem, size_t size) {
    return mem != nullptr && mem->allocate != nullptr ? mem->allocate(mem->user_data, size) : malloc(size);
}

void mem_free(const zkn_mem_funcs_t* mem, void* p) {
    if (mem != nullptr && mem->free != nullptr)
        mem->free(mem->user_data, p);
    else
        free(p);
}

}  // namespace

extern "C" {

int ber_decode(const unsigned char* buffer, size_t length, ber_item_t* item) {
    return decode(buffer, length, item, 0);
}

int ber_unpack(const ber_item_t* item, ber_item_t* items, int room, int* count, int expected_tag) {
    *count = 0;
    if (item->length == 0) return BER_OK;
    if (item->content == nullptr) return BER_MISSING_ELEMENT;
    if (expected_tag != 0 && (item->tag & ~0x20) != expected_tag) return BER_UNEXPECTED_TYPE;
    if ((item->tag & 0x20) == 0) return BER_UNEXPECTED_TYPE;
    // An indefinite item's content ends with the two end-of-contents octets.
    uint32_t end = item->indefinite ? item->length - 2 : item->length;
    uint32_t pos = 0;
    int n = 0;
    while (pos < end) {
        if (n >= room) return BER_ARRAY_TOO_SHORT;
        int st = ber_decode(item->content + pos, end - pos, &items[n]);
        if (st != BER_OK) return BER_ARRAY_TOO_SHORT;
        pos += items[n].header_length + items[n].length;
        ++n;
    }
    if (n < room) items[n] = ber_item_t{};
    *count = n;
    return BER_OK;
}

int ber_unpack_var(const ber_item_t* item, ber_item_t** items, int* count, int expected_tag,
                   const zkn_mem_funcs_t* mem) {
    *items = nullptr;
    int room = *count > 0 ? *count : 1;
    *count = 0;
    for (int tries = 0; tries < 2; ++tries, ++room) {
        auto* array = static_cast<ber_item_t*>(mem_alloc(mem, sizeof(ber_item_t) * static_cast<size_t>(room + 1)));
        if (array == nullptr) return 11;
        int st = ber_unpack(item, array, room, count, expected_tag);
        if (st == BER_OK) {
            *items = array;
            return BER_OK;
        }
        mem_free(mem, array);
        if (st != BER_ARRAY_TOO_SHORT) return st;
    }
    return BER_ARRAY_TOO_SHORT;
}

int ber_get_int32(const ber_item_t* item, int32_t* value) {
    if (item->tag != 2) return BER_UNEXPECTED_TYPE;
    if (item->length == 0) return BER_BAD_LENGTH;
    if (item->length > 4) return 6;
    int32_t v = (item->content[0] & 0x80) ? -1 : 0;
    for (uint32_t i = 0; i < item->length; ++i) v = static_cast<int32_t>((static_cast<uint32_t>(v) << 8) | item->content[i]);
    *value = v;
    return BER_OK;
}

int ber_get_buf(const ber_item_t* item, int expected_tag, const unsigned char** data, uint32_t* length) {
    if (expected_tag != 0 && item->tag != expected_tag) return BER_UNEXPECTED_TYPE;
    *data = item->content;
    *length = item->length;
    return BER_OK;
}

int ber_get_ber(const ber_item_t* item, const unsigned char** data, uint32_t* length) {
    *data = item->content - item->header_length;
    *length = item->header_length + item->length;
    return BER_OK;
}

const char* ber_error_string(int code) {
    switch (code) {
        case 0: return "OK";
        case 1: return "Unexpected BER Item Type";
        case 2: return "Bad Item Length";
        case 3: return "Internal Sequence Array Too Short";
        case 4: return "Set or Seq Length Mismatch";
        case 5: return "OID Too Big";
        case 6: return "Integer Too Big (>32 bits)";
        case 7: return "Missing Set or Seq Element";
        case 8: return "Extra Set or Seq Element";
        case 10: return "Internal Buffer Overflow";
        case 11: return "Memory Allocation Failure";
        case 12: return "Value out of Range";
        case 13: return "Unexpected Item Count in Set or Seq";
        default: return "Unknown";
    }
}

}  // extern "C"
