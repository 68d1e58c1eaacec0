// URL decoding and the canonical form of request paths.
//
// Every request URL, query and form body the proxy authorizes is decoded
// here. The path is first brought into canonical form (".", ".." and repeated
// separators resolved while each remaining byte keeps the encoding it came
// in), so that an encoded or aliased path cannot name a different protected
// object than the one it reaches.
//
// Every returned text is new memory the caller frees with free(); a failure
// returns NULL and traces its reason to the URL trace component.
#ifndef HTTP_URL_DECODE_H
#define HTTP_URL_DECODE_H

#include <cstddef>

// One element of a partly decoded URL: the character it stands for (used to
// find "/" and ".") and the text it came from. character 0 ends an array.
struct decoded_t {
    unsigned char character;
    char source[9];
    short sourceLength;
};

// Makes the calling thread's local code-set object exist; call once on the
// main thread before decoding.
void finduri_init();

// Decodes %xx, %uXXXX, %XX%YY pairs (when doubleByte), numeric character
// references and the full-width aliases of "." and "/", then checks the
// result as UTF-8 or local code page text (utf8Option: 0 no, 1 yes, 2 auto)
// and returns it in UTF-8. With ignoreTrailing a character cut off by the end
// of the text is dropped instead of failing. outLength (may be NULL) gets the
// length of the result. A "+" is never a blank here.
char* uridecode_full(const char* text, int utf8Option, int doubleByte, int ignoreTrailing,
                     std::size_t* outLength);
// uridecode_full with the configured double-byte setting, nothing ignored.
char* uridecode(const char* text, int utf8Option);
// uridecode_full as UTF-8, no double-byte pairs, nothing ignored.
char* uridecode_utf8(const char* text);

// The canonical path of a URL (scheme and authority dropped), still encoded.
char* canon(const char* url);

// Splits a request target at its first "?" (overwriting it in `url` with a
// zero byte), canonicalises and decodes the path, decodes the query and joins
// both. Outputs: the decoded whole URI, the decoded query, the query as
// received, the decoded path and the canonical (encoded) path. Outputs that
// are not produced are left as the caller set them. status: 0, or
// 0x38cf0424 (Bad Request) after logging 0x38cf045b.
void finduri(char* url, char** whole, char** query, char** rawQuery, char** path,
             char** canonical, unsigned long* status);
// The three stages of finduri.
void finduri_path(const char* url, char** path, char** canonical, unsigned long* status);
void finduri_query(const char* query, char** decoded, unsigned long* status);
void finduri_wholeuri(const char* path, const char* query, char** whole, unsigned long* status);

// Whether the first `length` bytes of text are 1 ASCII, 2 valid text of the
// local code page (its UTF-8 form handed out in *utf8 / *utf8Length when
// those are not NULL), or 3 neither. With ignoreTrailing a broken character
// within the last 4 bytes is cut off instead of failing.
int is_local_code_page(const char* text, std::size_t length, char** utf8, std::size_t* utf8Length,
                       int ignoreTrailing);

// The length of a numeric character reference ("&#47;", "&#x2F;", value 1 to
// 255) at the start of text, filling element; 0 when there is none.
int decode_htmlascii(const char* text, decoded_t* element);
// Copies the byte of a reference at *in to *out and advances both: 1; else 0.
int xlate_html_ascii(const char** in, char** out);
// The alias row (0 full-width ".", 1 full-width "/") whose three bytes, raw
// or %-escaped in any mix, start the text, with the bytes they took in
// *length; 2 for none or when unaliasing is switched off.
int match_utf8_alias(const char* text, int* length);

// Code-set conversions of the local code page (NULL on failure).
char* local_to_utf8(const char* text, std::size_t length);
char* utf8_to_local(const char* text, std::size_t length);
char* utf8_to_local_check_valid(const char* text, std::size_t length);

// 0..9 for a decimal digit, else -1.
int atod(char character);
// Total source length of an element array (0 for NULL).
std::size_t encoded_len(const decoded_t* elements);
// Copies every element's source text to buffer, ends it with a zero byte and
// returns the position of that byte.
char* encoded_cp(char* buffer, const decoded_t* elements);

#endif
