/* The serial number and the issuer and subject names of a DER X.509
 * certificate as texts, with a small bounded BER reader. */
#ifndef ZKN_CERT_NAME_H
#define ZKN_CERT_NAME_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct zkn_mem_funcs {
    void* user_data;
    void* (*allocate)(void* user_data, size_t size);
    void (*free)(void* user_data, void* pointer);
    void* (*reallocate)(void* user_data, void* pointer, size_t old_size, size_t new_size);
} zkn_mem_funcs_t;

typedef struct zkn_certificate {
    char* serial_number;
    char* issuer;
    char* subject;
} zkn_certificate_t;

/* 1 when all three texts were made (free them with the memory functions'
 * free), 0 otherwise with nothing allocated. */
int zkn_decode_certificate(const unsigned char* der, size_t length, const zkn_mem_funcs_t* mem,
                           zkn_certificate_t* cert);

typedef struct ber_item {
    const unsigned char* content;
    uint32_t length;
    uint16_t tag;
    uint8_t header_length;
    uint8_t indefinite;
} ber_item_t;

#define BER_OK 0
#define BER_UNEXPECTED_TYPE 1
#define BER_BAD_LENGTH 2
#define BER_ARRAY_TOO_SHORT 3
#define BER_MISSING_ELEMENT 7

/* Indefinite lengths are followed this deep at most (deeper: bad length). */
#define BER_MAX_NESTING 32

int ber_decode(const unsigned char* buffer, size_t length, ber_item_t* item);
int ber_unpack(const ber_item_t* item, ber_item_t* items, int room, int* count, int expected_tag);
int ber_unpack_var(const ber_item_t* item, ber_item_t** items, int* count, int expected_tag,
                   const zkn_mem_funcs_t* mem);
int ber_get_int32(const ber_item_t* item, int32_t* value);
int ber_get_buf(const ber_item_t* item, int expected_tag, const unsigned char** data, uint32_t* length);
int ber_get_ber(const ber_item_t* item, const unsigned char** data, uint32_t* length);
const char* ber_error_string(int code);

#ifdef __cplusplus
}
#endif
#endif
