// One absolute URL found in a script or an attribute value in an encoded
// form (slashes escaped with backslashes, percent-encoded, character
// references ...) while the advanced HTML filter examines it: where its
// encoded bytes lie, its decoded text, and for every decoded byte the
// offset of its first encoded byte, so that a replacement found on the
// decoded text can be written back over the right encoded bytes, in the
// URL's own encoding.
//
// The class data is the table of recognised encodings of the separator
// "://", built once at start-up from [filter-advanced-encodings] (or the
// built-in table) and only read afterwards.
#ifndef KX_HTTP_FILTERS_ENCODEDURL_H
#define KX_HTTP_FILTERS_ENCODEDURL_H

#include <memory>
#include <string>
#include <vector>

#include "dvweb/expbuf.h"
#include "server/config/kx_config.h"

struct html_filter_state_s_t;

// 0 for the bytes of a host and port ("%", "-", ".", digits, ":", letters),
// 1 for every other byte.
int isENDhostport(char byte);

class EncodedUrl {
  public:
    enum encodingType_e {
        ESCAPED = 0,        // "\" and the byte
        PERCENT = 1,        // "%" and two hex digits
        AMPERSAND_HEX = 2,  // "&#x", two hex digits, ";"
        AMPERSAND_DEC = 3,  // "&#", the decimal value, ";"
        AMPERSAND = 4,      // "&quot;", "&amp;", "&lt;", "&gt;", else the hex form
        ESCAPED_U = 5,      // "\u00" and two hex digits
        PERCENT_U = 6,      // "%u00" and two hex digits
        ESCAPED_X = 7,      // "\x" and two hex digits
    };

    // How an escape sequence of an encoding is recognised.
    struct EncodingParameters {
        char escape;      // the byte that starts a sequence
        char second;      // the byte that must follow it (case ignored), 0 for none
        char terminator;  // the byte that ends it, 0 for a fixed length
        int length;       // the fixed length, or the most bytes before the terminator
    };

    // One recognised encoding of "://".
    struct HttpSuffix {
        int encoding;
        std::string characterClass;  // the bytes the encoder changes
        std::string separator;       // "://" encoded
        bool members[256];           // the class, by byte
    };

    // The longest sequence of a terminated encoding, terminator included.
    static constexpr int kMaxTerminatedSequence = 7;

    EncodedUrl() {
        decodedInline_[0] = '\0';
        mapInline_[0] = 0;
    }
    EncodedUrl(const EncodedUrl&) = delete;
    EncodedUrl& operator=(const EncodedUrl&) = delete;

    // --- the encoding table -------------------------------------------------
    // From [filter-advanced-encodings]: one entry per stanza entry (an
    // unknown name means "ampersand"), or the built-in five when it is empty.
    static void setup();
    static void setupFrom(const kvlist_s_t* stanza);
    static int getHttpSuffixMax();
    static unsigned int getHttpSuffixMask();
    static int getHttpSuffixDefault();
    static const char* getHttpSuffix(int index);
    static int getHttpSuffixLen(int index);
    static int getHttpSuffixEncoding(int index);
    // The encoded separators by entry, for the entries of the mask.
    static const char* const* separators();
    static EncodingParameters getEncodingParameters(encodingType_e type);
    // The encoding name of the configuration ("escaped", "percent" ...), -1
    // when it names none.
    static int encodingByName(const char* name);

    // --- encoding and decoding ----------------------------------------------
    // Every byte of text inside the class replaced by its encoded form. When
    // no byte needs it the result is text itself, otherwise a new string the
    // caller frees with free().
    static char* encode(encodingType_e type, const char* characterClass, const char* text);
    static char* encode(int suffixIndex, const char* text);
    // HTML-safe text: the ampersand encoding of "&<>\"'".
    static char* basicEncode(const char* text);
    // Whether a byte is in a character class ("^a-zA-Z0-9.": all but letters,
    // digits and the dot).
    static bool inClass(const char* characterClass, char byte);
    // The byte one sequence of the encoding stands for, 0 when it is none.
    static int decodeSequence(encodingType_e type, const char* sequence, int length);
    // Frees a result of encode unless it is the text it was given.
    static void freeEncoded(char* encoded, const char* original);

    // --- one URL ------------------------------------------------------------
    // Finds a URL in the value (available bytes from value) and decodes it:
    // 1 with *offset its index in the value, 0 when there is none.
    int findAndDecode(int available, char* value, int* offset, int isUrlAttribute, int quote, int suffixIndex);
    // Decodes length bytes with this object's encoding; the decoded length.
    int decode(const char* encoded, int length);
    const char* getDecoded() const { return decoded_; }
    int getDecodedLen() const { return decodedLength_; }
    const char* getHttpSuffix() const { return getHttpSuffix(suffix_); }
    int getHttpSuffixLen() const { return getHttpSuffixLen(suffix_); }
    int suffixIndex() const { return suffix_; }
    // Where the URL's first encoded byte is.
    char* encodedStart() const { return encoded_; }
    // The number of encoded bytes the first decodedLength decoded bytes take.
    int encodedLength(int decodedLength) const;
    char* encodeJctPath(const char* text) const { return encode(suffix_, text); }

    // Replaces the encoded bytes of the decoded text up to decodedPosition
    // (a pointer into getDecoded()) with text, encoded with this URL's entry
    // when encodeText is set. The URL then starts where it started.
    void filter(expbuf_s_t* buffer, const char* decodedPosition, const char* text, int encodeText);
    // The same with the encoded absolute prefix and the encoded junction prefix.
    void absoluteFilter(html_filter_state_s_t* state, expbuf_s_t* buffer, const char* decodedPosition,
                        const char* junctionPrefix);
    // The same with scheme, this entry's "://", the encoded host and the
    // encoded junction prefix.
    void absoluteFilter(html_filter_state_s_t* state, expbuf_s_t* buffer, const char* decodedPosition,
                        const char* scheme, const char* junctionPrefix);
    const char* getEncodedAbsolutePrefix(html_filter_state_s_t* state) const;
    const char* getEncodedHost(html_filter_state_s_t* state) const;

    // The per-response caches of the encoded prefix and host.
    static void setupEncodedTables(html_filter_state_s_t* state);
    static void cleanupEncodedTables(html_filter_state_s_t* state);

    // Collects the host and port of a script candidate into the state's tag
    // buffer, decoding escape sequences of the entry's encoding as it goes:
    // 1 when they are complete (*cursor at the byte that ended them, or after
    // a sequence that decoded to such a byte), 0 when the chunk ended first
    // (the state keeps an unfinished sequence), 2 when the tag buffer reached
    // its limit (*cursor at the byte not taken).
    static int collectHostPort(int suffixIndex, html_filter_state_s_t* state, char* chunkStart, char** cursor,
                               char* chunkEnd);

  private:
    void replace(expbuf_s_t* buffer, const char* decodedPosition, const char* text, size_t length);

    // Most values are short: they are decoded without a heap allocation.
    static constexpr int kInline = 256;

    int suffix_ = -1;
    char* encoded_ = nullptr;
    char* decoded_ = decodedInline_;  // NUL-terminated
    int* map_ = mapInline_;            // decodedLength_ + 1 entries
    int decodedLength_ = 0;
    std::unique_ptr<char[]> decodedHeap_;
    std::unique_ptr<int[]> mapHeap_;
    // Filled by decode; only their first entries need a value before.
    char decodedInline_[kInline + 1];
    int mapInline_[kInline + 1];
};

#endif
