/* Time-based (version 1) UUIDs: creation from the clock, the host's hardware
 * address and a clock sequence; the 36-character text form and back;
 * comparison. Every operation reports through a status out-parameter
 * (0 = success); identifiers and texts are left untouched on failure. */
#ifndef KV_UUID_H
#define KV_UUID_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct kv_uuid {
    uint32_t time_low;
    uint16_t time_mid;
    uint16_t time_hi_and_version;
    uint8_t clock_seq_hi_and_reserved;
    uint8_t clock_seq_low;
    uint8_t node[6];
} kv_uuid_t;

extern const kv_uuid_t uuid_g_nil_uuid;

/* Status codes. */
#define kv_uuid_s_bad_version 0x16c9a088UL    /* identifier of a rejected variant */
#define kv_uuid_s_no_address 0x16c9a08bUL     /* no 802 address for creation */
#define kv_uuid_s_invalid_string 0x16c9a08fUL /* text of the wrong length or form */
#define kv_uuid_s_no_memory 0x16c9a090UL      /* no memory for the text form */
#define kv_uuid_s_addr_not_found 0x1460101eUL /* address search found none */
#define kv_uuid_s_addr_bad_file 0x1460101fUL  /* the address file is malformed */

void kv_uuid_create(kv_uuid_t* uuid, unsigned long* status);
void kv_uuid_create_nil(kv_uuid_t* uuid, unsigned long* status);
/* A new 37-byte text from the C heap, freed with kv_uuid_string_free;
 * nothing when text is NULL. */
void kv_uuid_to_string(const kv_uuid_t* uuid, char** text, unsigned long* status);
void kv_uuid_string_free(char** text, unsigned long* status);
/* The dashed form or the older dotted form; NULL or "" gives the nil UUID. */
void kv_uuid_from_string(const char* text, kv_uuid_t* uuid, unsigned long* status);
int kv_uuid_equal(const kv_uuid_t* a, const kv_uuid_t* b, unsigned long* status);
int kv_uuid_compare(const kv_uuid_t* a, const kv_uuid_t* b, unsigned long* status);
uint16_t kv_uuid_hash(const kv_uuid_t* uuid, unsigned long* status);
int kv_uuid_is_nil(const kv_uuid_t* uuid, unsigned long* status);
void kv_get_802_addr(uint8_t address[6], unsigned long* status);

#ifdef __cplusplus
}
#endif
#endif
