/* Reads HTTP text in place: each function recognises one element at the
 * cursor and returns a reference into the caller's bytes. On success the
 * position moves past the element and the mark is set there; an absent
 * element is 0x35f02002 with the position unchanged. */
#ifndef ZKN_HTTP_PARSER_H
#define ZKN_HTTP_PARSER_H

#include <stdint.h>

#include "zkn/zkn_buffer_cursor.h"
#include "zkn/zkn_http.h"
#include "zkn/zkn_multi_hash_table.h"

/* Arguments: one bucket, so a list in arrival order; keys point into the
 * parsed text, values are owned by the entries. */
using ZKNHTTPQuerySet = ZKNMultiHashTable<ZKNStringRef, ZKNString, 1>;
using ZKNHTTPPostDataSet = ZKNMultiHashTable<ZKNStringRef, ZKNNCPString, 1>;

/* The value of a hexadecimal digit, -1 for any other byte. */
int atox(unsigned char c);

/* Headers of a message: names and values point into the parsed text. */
using ZKNHTTPHeaderSet = ZKNMultiHashTable<ZKNHTTPHdrNameRef, ZKNNCPStringRef, 17>;

#define ZKN_HTTP_METHOD_UNKNOWN 0x35f02040u
#define ZKN_HTTP_BAD_VERSION 0x35f02041u
#define ZKN_HTTP_BAD_URI 0x35f02042u
#define ZKN_HTTP_NO_VERSION 0x35f02043u
#define ZKN_HTTP_REQUEST_UNTERMINATED 0x35f02044u
#define ZKN_HTTP_BAD_STATUS_CODE 0x35f02058u
#define ZKN_HTTP_NO_REASON 0x35f0205au
#define ZKN_HTTP_STATUS_UNTERMINATED 0x35f0205bu
#define ZKN_HTTP_NOT_AVAILABLE 0x35f02002u
#define ZKN_HTTP_NO_MEMORY 0x35f0200cu
#define ZKN_HTTP_BAD_HEADER_NAME 0x35f02045u
#define ZKN_HTTP_HEADER_UNTERMINATED 0x35f02049u
#define ZKN_HTTP_UNEXPECTED_END 0x35f0204au
#define ZKN_HTTP_INTERNAL 0x35f0240bu
#define ZKN_HTTP_BAD_POST_DATA 0x35f02048u
#define ZKN_HTTP_REJECTED 0x35f02101u
#define ZKN_HTTP_ACCESS_DENIED 0x35f02034u
#define ZKN_HTTP_TO_WIDE 0x35f0203bu
#define ZKN_HTTP_TO_MB 0x35f02039u

class ZKNHTTPParser {
public:
    static uint32_t parseToken(ZKNBufferCursor& c, ZKNStringRefT<char>* token);
    static uint32_t parseText(ZKNBufferCursor& c, ZKNStringRefT<char>* text);
    static uint32_t parseURI(ZKNBufferCursor& c, ZKNStringRefT<char>* uri);
    static uint32_t parseReasonPhrase(ZKNBufferCursor& c, ZKNStringRefT<char>* reason);
    static uint32_t parseUnquotedCookieValue(ZKNBufferCursor& c, ZKNStringRefT<char>* value);
    static uint32_t parseQuotedString(ZKNBufferCursor& c, ZKNStringRefT<char>* text);
    static uint32_t parseCookieExpiresParam(ZKNBufferCursor& c, ZKNStringRefT<char>* date);
    static uint32_t parseCookieValue(ZKNBufferCursor& c, ZKNStringRefT<char>* value);
    static uint32_t parseStatusCode(ZKNBufferCursor& c, ZKNStringRefT<char>* code);
    static uint32_t parseMethod(ZKNBufferCursor& c, ZKNHTTPMethod* method,
                                ZKNStringRefT<char>* name = nullptr);
    static uint32_t parseVersion(ZKNBufferCursor& c, ZKNStringRefT<char>* version);
    static bool wasteTerminator(ZKNBufferCursor& c);
    static int wasteWhiteSpace(ZKNBufferCursor& c);
    static uint32_t parseRequestLine(ZKNBufferCursor& c, ZKNHTTPMethod* method,
                                     ZKNStringRefT<char>* method_name, ZKNStringRefT<char>* uri,
                                     ZKNStringRefT<char>* version);
    static uint32_t parseStatusLine(ZKNBufferCursor& c, ZKNStringRefT<char>* version, ZKNStringRefT<char>* code,
                                    ZKNStringRefT<char>* reason);
    static uint32_t parseChunk(ZKNBufferCursor& c, ZKNStringRefT<char>* chunk);

    /* One header (name, colon, value) without its line terminator. */
    static uint32_t parseHeader(ZKNBufferCursor& c, ZKNStringRefT<char>* name, ZKNStringRefT<char>* value);
    /* Every header of the block at the cursor; the empty line that ends the
     * block stays for the caller. */
    static uint32_t parseHeaderSet(ZKNBufferCursor& c, ZKNHTTPHeaderSet* headers);
    /* Writes the set as one new text (from the allocator, owned by the
     * caller) and re-reads it, so every entry points into that text. */
    static uint32_t rebuildHeaderSet(ZKNHTTPHeaderSet* headers, ZKNAllocator* allocator,
                                     char** text);

    /* Splits an absolute or server-relative URL; only a scheme other than
     * http or https fails (0x35f02002), absent parts are empty. */
    static uint32_t parseHTTPURL(ZKNBufferCursor& c, ZKNStringRefT<char>* scheme,
                                 ZKNStringRefT<char>* host, ZKNStringRefT<char>* port,
                                 ZKNStringRefT<char>* path, ZKNStringRefT<char>* query);
    static uint32_t parseURLScheme(ZKNBufferCursor& c, ZKNStringRefT<char>* scheme);
    static uint32_t parseURLHost(ZKNBufferCursor& c, ZKNStringRefT<char>* host);
    static uint32_t parseURLPort(ZKNBufferCursor& c, ZKNStringRefT<char>* port);
    static uint32_t parseURLLocation(ZKNBufferCursor& c, ZKNStringRefT<char>* path);
    static uint32_t parseURLQuery(ZKNBufferCursor& c, ZKNStringRefT<char>* query);

    /* One name=value pair; '+' in the value becomes a blank in the
     * caller's bytes themselves. */
    static uint32_t parsePostData(ZKNBufferCursor& c, ZKNStringRefT<char>* name,
                                  ZKNStringRefT<char>* value);
    /* Percent-decoding: %hh (never %00), %%, and %uhhhh into the local code
     * page; a malformed escape is 0x35f02101. */
    static uint32_t decodeURI(const ZKNStringRefT<char>& encoded, ZKNStringT<char>* out);
    static uint32_t parseQueryArgsSet(const ZKNStringRefT<char>& url, ZKNHTTPQuerySet* set);
    static uint32_t parsePostDataSet(ZKNBufferCursor& c, ZKNHTTPPostDataSet* set);
    /* name=value&... taken as they are: no token rule, no decoding. */
    static uint32_t parseArgSet(ZKNBufferCursor& c, ZKNHTTPQuerySet* set);

    /* The run of bytes not marked in a class; 0x35f02002 when empty. */
    static uint32_t parseClassRun(ZKNBufferCursor& c, const int32_t* delimiters, ZKNStringRefT<char>* out);
};

#endif
