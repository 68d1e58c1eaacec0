/* Typed configuration loading: a table of typed items ({type, stanza, key,
 * target, flags}) loaded from a stanza file in one call, and the entry
 * loaders behind the configuration interface `kvw_config_interface_s` through
 * which libraries read single stanzas and repeated keys. */
#ifndef WEBCORE_KVW_CONFIG_H
#define WEBCORE_KVW_CONFIG_H

#include <stdint.h>
#ifndef __cplusplus
#include <stdbool.h>
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Item types and what the target points to. */
enum config_item_type {
    CONFIG_TYPE_STRING = 0,        /* char*: copy of the value (caller frees) */
    CONFIG_TYPE_STRING_OR_NULL = 1,/* char*: as 0, an empty value stores NULL */
    CONFIG_TYPE_PORT = 2,          /* uint16_t: decimal 0-65535 */
    CONFIG_TYPE_INT32 = 3,         /* int32_t: decimal within the signed 32-bit range */
    CONFIG_TYPE_INT64 = 4,         /* int64_t: decimal */
    CONFIG_TYPE_BOOL_BYTE = 5,     /* unsigned char: boolean word, 1 or 0 */
    CONFIG_TYPE_LIST = 6,          /* char**: NULL-terminated copies of the run of entries with the key */
    CONFIG_TYPE_STANZA = 7,        /* config_stanza_t: every entry of the stanza (key unused) */
    CONFIG_TYPE_UTF8_STRING = 8,   /* ZUTF8String_7_0_0 (C++ callers only): the value */
    CONFIG_TYPE_PROTECTED = 9,     /* char*: first protected value from the administration API */
    CONFIG_TYPE_BOOL_INT = 10,     /* int32_t: boolean word, 1 or 0 */
    CONFIG_TYPE_INT64_STRICT = 11  /* int64_t: one number, nothing but white space after it */
};

/* One row of a configuration table. */
typedef struct config_item {
    uint32_t type;
    const char* stanza;
    const char* key;
    void* target;                  /* NULL: only the presence is tested */
    unsigned char optional;        /* a missing stanza or entry is not an error */
    unsigned char keepWhenMissing; /* optional and missing: leave the target untouched */
} config_item_t;

/* One entry of a type-7 target; texts are owned by the caller. */
typedef struct config_stanza_entry {
    char* name;
    char* value; /* "" for an empty value */
    uint32_t nameLength;
    uint32_t valueLength;
} config_stanza_entry_t;

/* Target of a type-7 item. */
typedef struct config_stanza {
    void* reserved;                 /* neither read nor written by the loader */
    uint32_t count;
    config_stanza_entry_t* entries; /* room for exactly the stanza's entries; NULL when empty */
    config_stanza_entry_t* next;    /* one past the last filled entry */
} config_stanza_t;

/* Loads every item. True when each one was loaded or was allowed to be
 * missing; every missing required item is reported before false is
 * returned. A malformed value is a fatal configuration error: it is reported
 * and the process ends with exit status 1. The open flags go to stzFileOpen. */
bool loadConfig(const char* path, config_item_t* items, unsigned int count, uint32_t open_flags);
bool config_item_load(const char* path, config_item_t* items, unsigned int count);
/* Values keep any "#" text. */
bool config_item_load_literal(const char* path, config_item_t* items, unsigned int count);

/* 1 for a word of the true set, else 0. */
int config_item_parse_bool(const char* text);
/* Boolean word in any case: "yes", "y", "true", "t", "enable", "1" give 1;
 * "no", "n", "false", "f", "disable", "0" give 0; *ok is cleared for any
 * other word (and the result is 0). */
int config_item_parse_bool_2(const char* text, int* ok);
/* Whole text as a base-10 number; *ok is cleared for an empty text, trailing
 * characters of any kind, or a value outside the 64-bit range. */
int64_t config_item_parse_long(const char* text, int* ok);

/* {name, value} pair of a loaded stanza; the array ends with {NULL, NULL}. */
typedef struct kvw_stanza_pair {
    char* name;
    char* value;
} kvw_stanza_pair_t;

/* Flag of kvw_load_entry: read values literally. */
#define KVW_LOAD_LITERAL 0x2

/* The configuration interface: four operations, in this order. */
typedef struct kvw_config_interface_s {
    bool (*load_entry)(const char* path, const char* stanza, const char* qualifier,
                       const char* key, char*** values, int flags);
    void (*release_entry_data)(char** values);
    bool (*load_stanza)(const char* path, const char* stanza, const char* qualifier,
                        kvw_stanza_pair_t** pairs);
    void (*release_stanza_data)(kvw_stanza_pair_t* pairs);
} kvw_config_interface_s;

/* All values of the run of entries with the key, in the stanza or, with a
 * qualifier, in the stanza "<stanza>:<qualifier>". False (and *values NULL)
 * when the file cannot be opened or there is no value. */
bool kvw_load_entry(const char* path, const char* stanza, const char* qualifier,
                    const char* key, char*** values, int flags);
void kvw_release_entry_data(char** values);
/* Every entry of the stanza (the qualified one with a qualifier). False (and
 * *pairs NULL) when the file or the stanza is missing; both are reported. */
bool kvw_load_stanza(const char* path, const char* stanza, const char* qualifier,
                     kvw_stanza_pair_t** pairs);
void kvw_release_stanza_data(kvw_stanza_pair_t* pairs);

#ifdef __cplusplus
}
#endif
#endif
