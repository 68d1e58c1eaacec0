// Encoded URLs: the encoders and decoders of the eight encodings, character
// classes, the table of encoded separators (built in and configured, with
// its default entry), finding a URL in a value, writing a replacement back
// in the URL's encoding, the per-response caches, and collecting a script
// candidate's host across chunks.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "html_test_support.h"

namespace {

using html_test::FilterConfig;
using html_test::Pairs;
using E = EncodedUrl;

// Copies the text before releasing it. The original goes along because an encoder with nothing to
// change returns the very pointer it was given, and freeEncoded has to tell that case from an
// allocated result.
std::string take(char* encoded, const char* original) {
    std::string out = encoded;
    E::freeEncoded(encoded, original);
    return out;
}

TEST(EncodedUrl, EncodersOfEveryEncoding) {
    // The class names the bytes to encode, and a leading "^" turns it round. With "^a-zA-Z0-9."
    // the text "/x.y:Z" keeps x, y, Z and the dot, while "/" (0x2f) becomes %2f and ":" (0x3a)
    // becomes %3a. The byte 0xc8 is read as unsigned, hence &#200; in decimal.
    struct Case {
        E::encodingType_e type;
        const char* cls;
        const char* text;
        const char* expected;
    } cases[] = {
        {E::ESCAPED, "/", "/a/b", "\\/a\\/b"},
        {E::PERCENT, "^a-zA-Z0-9.", "/x.y:Z", "%2fx.y%3aZ"},
        {E::AMPERSAND_HEX, "^a-zA-Z0-9.", "a:/", "a&#x3a;&#x2f;"},
        {E::AMPERSAND_DEC, "^a-zA-Z0-9.", "\t/\xc8", "&#9;&#47;&#200;"},
        {E::AMPERSAND, "&<>\"'", "a&b<c>\"d'", "a&amp;b&lt;c&gt;&quot;d&#x27;"},
        {E::ESCAPED_U, "/", "/j", "\\u002fj"},
        {E::PERCENT_U, ":", "h:", "h%u003a"},
        {E::ESCAPED_X, "/:", "a:/", "a\\x3a\\x2f"},
        {E::PERCENT, "^a-z", "aZ-", "a%5a%2d"},
        {E::PERCENT, "a-", "a-b", "%61%2db"},  // a trailing "-" is a byte of its own
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(take(E::encode(c.type, c.cls, c.text), c.text), c.expected);
    }
    // Nothing to change: the very text comes back.
    const char* plain = "abc.DEF";
    // Both sides are pointers, so this compares addresses and not text: no copy may be made when
    // nothing needs encoding.
    EXPECT_EQ(E::encode(E::PERCENT, "^a-zA-Z0-9.", plain), plain);
    EXPECT_EQ(E::basicEncode(plain), plain);
    // Bytes from 0x80 up lie in no ASCII range.
    EXPECT_TRUE(E::inClass("^a-zA-Z0-9.", '\xe9'));
    EXPECT_FALSE(E::inClass("a-z", '\xe9'));
}

TEST(EncodedUrl, DecodersAndSequences) {
    struct Case {
        E::encodingType_e type;
        const char* sequence;
        int byte;  // 0: no sequence
    } cases[] = {
        {E::AMPERSAND, "&#58;", ':'},       {E::AMPERSAND, "&#x3A;", ':'},   {E::AMPERSAND_HEX, "&#X3a;", ':'},
        {E::AMPERSAND, "&#256;", 0},        {E::AMPERSAND, "&#;", 0},        {E::AMPERSAND, "&#0;", 0},
        {E::AMPERSAND_DEC, "&amp;", '&'},   {E::AMPERSAND, "&QUOT;", '"'},   {E::AMPERSAND, "&apos;", '\''},
        {E::AMPERSAND, "&nbsp;", 0},        {E::ESCAPED, "\\/", '/'},         {E::PERCENT, "%2F", '/'},
        {E::PERCENT, "%zz", 0},             {E::ESCAPED_U, "\\u0041", 'A'},   {E::ESCAPED_U, "\\u0100", 0},
        {E::PERCENT_U, "%u002f", '/'},      {E::ESCAPED_X, "\\x41", 'A'},     {E::ESCAPED_X, "\\x4", 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(E::decodeSequence(c.type, c.sequence, static_cast<int>(std::strlen(c.sequence))), c.byte)
            << c.sequence;
    }
}

// Decodes text with the encoding of one configured entry.
std::string decoded(int entry, const std::string& text, std::vector<int>* offsets = nullptr) {
    // Passing a fixed entry makes findAndDecode use that entry's encoding for the text, whereas
    // -1, as used further down, has it look for a separator of the table. The text is copied
    // because the method wants a writable buffer.
    E url;
    int offset = 0;
    std::string copy = text;
    url.findAndDecode(static_cast<int>(copy.size()), copy.data(), &offset, 0, 0, entry);
    if (offsets != nullptr) {
        offsets->clear();
        // The loop runs up to and including the decoded length, so the list also holds the encoded
        // offset of the end.
        for (int i = 0; i <= url.getDecodedLen(); ++i) offsets->push_back(url.encodedLength(i));
    }
    return std::string(url.getDecoded(), static_cast<size_t>(url.getDecodedLen()));
}

TEST(EncodedUrl, DecodingKeepsWhatIsNoSequence) {
    // The order of this list gives the entry numbers used in the cases: 0 is ampersand, 1
    // escaped-u, 2 percent-u, 3 percent and 4 ampersand-dec.
    FilterConfig config(html_test::defaultUrls(), {}, {}, html_test::defaultTypes(),
                        {{"ampersand", "&<>\"'"},
                         {"escaped-u", "/"},
                         {"percent-u", "/"},
                         {"percent", "/"},
                         {"ampersand-dec", "/"}});
    struct Case {
        int entry;
        const char* text;
        const char* expected;
    } cases[] = {
        {0, "a&amp;b&#x3a;&#256;&#;c", "a&b:&#256;&#;c"},
        {0, "x&#x3", "x&#x3"},          // cut by the end
        {0, "&#00058;", "&#00058;"},    // the terminator beyond reach
        {4, "&#058;", ":"},             // within reach
        {1, "\\u0041\\u00", "A\\u00"},  // cut by the end
        {1, "\\u0100", "\\u0100"},
        {2, "%u002f%u00", "/%u00"},
        {3, "%2F%3", "/%3"},
        {3, "%", "%"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(decoded(c.entry, c.text), c.expected) << c.text;
    }
    std::vector<int> offsets;
    EXPECT_EQ(decoded(0, "a&amp;b", &offsets), "a&b");
    // The decoded text has three characters: "a" starts at 0, "&" at 1, and "b" at 6, after the
    // five bytes of "&amp;". The end lies at 7. Replacements depend on this mapping to cut the
    // encoded text at the right byte.
    EXPECT_EQ(offsets, (std::vector<int>{0, 1, 6, 7}));
}

TEST(EncodedUrl, TableBuiltInAndConfigured) {
    {
        // The table is read through static methods, so the block ends this configuration before
        // the loop below puts its own in place.
        FilterConfig config;
        // Fatal on failure, because the loop below reads five entries by index.
        ASSERT_EQ(E::getHttpSuffixMax(), 5);
        // The mask has its five lowest bits set, as many as the table has entries.
        EXPECT_EQ(E::getHttpSuffixMask(), 0x1fu);
        EXPECT_EQ(E::getHttpSuffixDefault(), 0);
        const char* seps[] = {"://", "&#x3a;&#x2f;&#x2f;", "&#58;&#47;&#47;", ":\\/\\/", "%3a%2f%2f"};
        const int lengths[] = {3, 18, 15, 5, 9};
        for (int i = 0; i < 5; ++i) {
            EXPECT_STREQ(E::getHttpSuffix(i), seps[i]);
            EXPECT_EQ(E::getHttpSuffixLen(i), lengths[i]);
        }
    }
    // The default does not go by position alone. "ampersand" at 1 wins over "ampersand-hex" at 2,
    // and "ampersand-dec" at 2 wins over "ampersand-hex" at 1. A table with none of the ampersand
    // names falls back to entry 0.
    struct Case {
        Pairs stanza;
        int defaultEntry;
    } cases[] = {
        {{{"percent", "^a-zA-Z0-9."}}, 0},
        {{{"percent", "/"}, {"ampersand-hex", "/"}, {"ampersand-dec", "/"}}, 2},
        {{{"escaped", "/"}, {"ampersand", "&"}, {"ampersand-hex", "/"}}, 1},
        {{{"escaped", "/"}, {"no-such-name", "&"}}, 1},  // an unknown name means "ampersand"
    };
    for (const Case& c : cases) {
        FilterConfig config(html_test::defaultUrls(), {}, {}, html_test::defaultTypes(), c.stanza);
        // An unknown name still takes up an entry, so the table is as long as the stanza.
        EXPECT_EQ(E::getHttpSuffixMax(), static_cast<int>(c.stanza.size()));
        EXPECT_EQ(E::getHttpSuffixDefault(), c.defaultEntry) << c.stanza[0].first;
    }
    FilterConfig config(html_test::defaultUrls(), {}, {}, html_test::defaultTypes(), {{"escaped", "/"}, {"bogus", "x"}});
    EXPECT_EQ(E::getHttpSuffixEncoding(1), E::AMPERSAND);
}

TEST(EncodedUrl, FindsUrlsInValues) {
    FilterConfig config;
    // The quote number tells what ends the value: 2 a double quote, 1 a single quote, 0 a blank or
    // ">". The offset is where the URL starts: "javascript:go('" is 15 bytes long, "go('" is 4.
    // For a URL attribute a value without any separator still counts as found, at offset 0; for
    // other attributes it does not.
    struct Case {
        const char* value;
        int isUrlAttribute;
        int quote;
        int found;
        int offset;
        int entry;
        const char* decoded;
    } cases[] = {
        {"http://backend/a\" x", 1, 2, 1, 0, 0, "http://backend/a"},
        {"HTTP&#x3A;&#x2f;&#x2F;backend/a'", 1, 1, 1, 0, 1, "HTTP://backend/a"},
        {"https:\\/\\/b\\/c ", 1, 0, 1, 0, 3, "https://b/c"},
        {"http%3A%2F%2Fb%2Fc>", 1, 0, 1, 0, 4, "http://b/c"},
        {"/relative/path\"", 1, 2, 1, 0, 0, "/relative/path"},             // a plain value: the default entry
        {"javascript:go('http://b/x')\"", 1, 2, 1, 15, 0, "http://b/x')"},  // after the identifier
        {"go('http://b/x')\"", 0, 2, 1, 4, 0, "http://b/x')"},
        {"go('nothing here')\"", 0, 2, 0, 0, -1, ""},
        {"go()\" href=\"http://b/\"", 0, 2, 0, 0, -1, ""},  // the search ends with the value
        {"http", 1, 0, 1, 0, 0, "http"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        E url;
        std::string text = c.value;
        int offset = -1;
        EXPECT_EQ(url.findAndDecode(static_cast<int>(text.size()), text.data(), &offset, c.isUrlAttribute, c.quote, -1),
                  c.found);
        // Without a find there is no URL to compare, so the remaining fields of such a case are
        // not checked.
        if (c.found == 0) continue;
        EXPECT_EQ(offset, c.offset);
        EXPECT_EQ(url.suffixIndex(), c.entry);
        EXPECT_EQ(std::string(url.getDecoded()), c.decoded);
    }
}

TEST(EncodedUrl, OnlyConfiguredSeparatorsAreRecognised) {
    FilterConfig config(html_test::defaultUrls(), {}, {}, html_test::defaultTypes(), {{"percent", "^a-zA-Z0-9."}});
    E url;
    int offset = 0;
    // "://" is no separator here, since the table holds the percent form alone. The same URL with
    // %3a%2f%2f is found, 4 bytes in, after "go('".
    std::string plain = "go('http://b/x')";
    EXPECT_EQ(url.findAndDecode(static_cast<int>(plain.size()), plain.data(), &offset, 0, 0, -1), 0);
    std::string percent = "go('http%3a%2f%2fb%2fx')";
    EXPECT_EQ(url.findAndDecode(static_cast<int>(percent.size()), percent.data(), &offset, 0, 0, -1), 1);
    EXPECT_EQ(offset, 4);
}

TEST(EncodedUrl, ReplacementsInTheUrlsOwnEncoding) {
    FilterConfig config;
    struct Case {
        const char* value;
        int decodedEnd;  // of the replaced part
        const char* junction;
        const char* expected;
    } cases[] = {
        {"http:\\/\\/backend\\/x", 14, "/jct", "\\/jct\\/x"},
        {"http%3A%2F%2Fbackend%2Fy", 14, "/jct", "%2fjct%2Fy"},
        {"http&#x3a;&#x2f;&#x2f;backend/a", 14, "/jct", "&#x2f;jct/a"},
        {"http://backend/a", 14, "/my app", "/my app/a"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        expbuf_s_t buffer;
        expbuf_new(&buffer, 0);
        expbuf_set(&buffer, c.value, std::strlen(c.value));
        E url;
        int offset = 0;
        ASSERT_EQ(url.findAndDecode(static_cast<int>(buffer.length), buffer.data, &offset, 1, 0, -1), 1);
        // The end of the replaced part is passed as a pointer into the object's decoded text, so
        // findAndDecode must have succeeded first; hence the ASSERT above.
        url.filter(&buffer, url.getDecoded() + c.decodedEnd, c.junction, 1);
        EXPECT_EQ(std::string(buffer.data, buffer.length), c.expected);
        expbuf_free(&buffer);
    }
}

TEST(EncodedUrl, CachesOfTheAbsolutePrefixAndHost) {
    FilterConfig config;
    html_filter_state_s_t state{};
    // The state keeps bare pointers into these two strings, so they have to outlive every use of
    // it.
    std::string prefix = "https://proxy.example";
    std::string host = "proxy.example";
    state.absolutePrefix = prefix.data();
    state.host = host.data();
    // The caches belong to one response: they are set up once the state has its prefix and host,
    // and released by cleanupEncodedTables.
    E::setupEncodedTables(&state);
    expbuf_s_t buffer;
    expbuf_new(&buffer, 0);
    const char* value = "http:\\/\\/backend\\/x";
    expbuf_set(&buffer, value, std::strlen(value));
    E url;
    int offset = 0;
    ASSERT_EQ(url.findAndDecode(static_cast<int>(buffer.length), buffer.data, &offset, 1, 0, -1), 1);
    ASSERT_EQ(url.suffixIndex(), 3);
    EXPECT_STREQ(url.getEncodedAbsolutePrefix(&state), "https:\\/\\/proxy.example");
    // The host has nothing to encode: the cache holds the state's own text.
    EXPECT_EQ(url.getEncodedHost(&state), state.host);
    url.absoluteFilter(&state, &buffer, url.getDecoded() + 14, "/jct");
    EXPECT_EQ(std::string(buffer.data, buffer.length), "https:\\/\\/proxy.example\\/jct\\/x");
    E::cleanupEncodedTables(&state);  // frees the encoded prefix only
    EXPECT_EQ(state.encodedHosts, nullptr);
    EXPECT_EQ(host, "proxy.example");
    expbuf_free(&buffer);
}

// Each text is fed to collectHostPort and gathered in tagBuffer until the host ends. Collected
// part and rest together give the whole text back, so no byte may be lost or doubled at a chunk
// border.
TEST(EncodedUrl, HostAndPortCollectedAcrossChunks) {
    FilterConfig config;
    struct Case {
        int entry;
        const char* text;
        const char* collected;
        const char* rest;  // where collection stopped
    } cases[] = {
        {3, "backend:81\\/x", "backend:81\\/", "x"},     // an encoded "/" ends the host after it
        {4, "b.example%3A8%2Fy", "b.example%3A8%2F", "y"},
        {0, "backend/x", "backend", "/x"},
        {1, "host&#x2f;p", "host&#x2f;", "p"},
        {1, "host&#x2fzzzz;", "host&#x2fz", "zzz;"},      // no terminator in reach
        {3, "h\\]x", "h\\", "]x"},
        {4, "a%zzb/", "a%zzb", "/"},                     // no sequence: the host goes on
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // Pieces of 1 cut through every encoded sequence; 100 is longer than any of the texts and
        // hands them over in one call.
        for (size_t piece : {size_t{1}, size_t{100}}) {
            html_filter_state_s_t state{};
            expbuf_new(&state.tagBuffer, 16);
            // The zeroed state is not a valid start here: -1 has to be set by hand.
            state.escapeStart = -1;
            std::string text = c.text;
            char* cursor = text.data();
            char* end = text.data() + text.size();
            int result = 0;
            while (cursor < end) {
                char* chunkEnd = std::min(end, cursor + piece);
                // The call moves the cursor past what it has taken. A result of 0 asks for the
                // next chunk; anything else ends the loop with the cursor at the first byte not
                // collected.
                result = E::collectHostPort(c.entry, &state, cursor, &cursor, chunkEnd);
                if (result != 0) break;
            }
            EXPECT_EQ(result, 1);
            EXPECT_EQ(std::string(state.tagBuffer.data, state.tagBuffer.length), c.collected);
            EXPECT_EQ(std::string(cursor, static_cast<size_t>(end - cursor)), c.rest);
            expbuf_free(&state.tagBuffer);
        }
    }
}

// Returns 1 for a byte that cannot belong to a host and port. Bytes from 0x80 up end the host as
// well, so a signed char must not slip through a comparison.
TEST(EncodedUrl, EndOfHostBytes) {
    for (char c : std::string("%-.09:AZaz")) EXPECT_EQ(isENDhostport(c), 0) << c;
    for (char c : std::string("/\\&;#?'\" <]\x80")) EXPECT_EQ(isENDhostport(c), 1) << c;
    // Tested apart from the others because a string built from a literal stops before its NUL.
    EXPECT_EQ(isENDhostport('\0'), 1);
}

}  // namespace
