// Converters of configuration words into numbers and flags, and the look-up
// structures built from whole stanzas at start-up: headers added to junction
// requests, extra headers of management pages, certificate fields for the
// external authentication interface, the header-validation map, the sets of
// disabled methods, and MIME type, encoding and icon by file name.
//
// Everything is built once by read_config on the main thread and only read
// afterwards; find_icon takes a shared hold on the icon stanza's lock.
#ifndef KX_SERVER_CONFIG_KX_CONFIG_OPTIONS_H
#define KX_SERVER_CONFIG_KX_CONFIG_OPTIONS_H

#include <cstdint>

#include "dvweb/DVWList.h"
#include "dvweb/HashTableKeyString.h"
#include "hashTable.h"
#include "server/config/kx_config.h"
#include "zfc/ZUTF8ConstString.h"
#include "zfc/ZUTF8String.h"

// Kinds of headers added to requests for back ends.
enum kx_request_header_kind : uint32_t {
    KX_HDR_SERVER_NAME = 0,
    KX_HDR_CLIENT_IPV4 = 1,
    KX_HDR_CLIENT_IPV6 = 2,
    KX_HDR_CLIENT_PORT = 3,
    KX_HDR_HOST_NAME = 4,
    KX_HDR_COPY = 5  // copy of the request header named by `source`
};

struct kx_request_header_s {
    uint32_t kind;
    char* name;    // NULL ends the list
    char* source;  // the copied header (kind 5), else NULL
};

struct kx_cert_eai_header_s {
    uint32_t field;  // TLS toolkit certificate field identifier; 0 ends the list
    char* name;
    uint32_t nameLength;
};

using kx_header_value_map = hashTable<HashTableKeyString, DVWList<ZUTF8String_7_0_0>>;
using kx_method_set = hashTable<ZUTF8ConstString_7_0_0, ZUTF8String_7_0_0>;
using kx_text_map = hashTable<ZUTF8String_7_0_0, ZUTF8String_7_0_0>;

extern kx_request_header_s* kx_request_headers;
extern char* kx_macro_rsp_headers[29];
extern kx_text_map* kx_credattr_rsp_headers;
extern kx_text_map* kx_text_rsp_headers;
extern kx_cert_eai_header_s* kx_cert_eai_headers;
extern kx_header_value_map* kx_validate_headers;
extern kx_method_set* kx_disabled_local_methods;
extern kx_method_set* kx_disabled_remote_methods;

// Puts every structure back to empty (tests load several configurations).
void kx_config_options_reset();

// "none", "http", "https" or "both" in any case; another word is fatal.
void lparse_auth_option(const char* stanza, const char* key, const char* value, int32_t* http,
                        int32_t* https);
// "yes"/"true" 1, "no"/"false" 0, "auto" 2, any case; another word is fatal.
void lparse_utf8_option(const char* stanza, const char* key, const char* value,
                        utf8_decode_option_e* option);
// Signature algorithm "RSAMD5" 1 or "RSASHA1" 2; action "ignore" 0, "log" 1,
// "reject" 2 (exact words); unset values leave their variables alone.
void parse_and_validate_ocsp_options(const char* stanza, const char* algKey, const char* algValue,
                                     int32_t* algorithm, const char* actionKey,
                                     const char* actionValue, int32_t* action);
// The TLS toolkit identifier of a certificate field name, 0 when unknown.
uint32_t kx_cert_field_id(const char* name);

void lverify_cert_eai_options();
void construct_request_header_list();
unsigned long construct_response_header_list();
void process_validate_headers();
void parse_string_into_hash_table(const char* text, kx_method_set* set);

// MIME type and content encoding of a file name. Both point into the
// configuration; the encoding stays NULL when none applies.
void find_type_encoding(const char* path, const char** type, const char** encoding);
// The directory-listing icon of a file name.
const char* find_icon(const char* path);

#endif
