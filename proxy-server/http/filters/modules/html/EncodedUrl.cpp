// Encoded URLs: the encoding table, the encoders and decoders of the eight
// encodings, finding a URL in a value, and writing a replacement back in
// the URL's own encoding.
#include "http/filters/EncodedUrl.h"

#include <strings.h>

#include <cctype>
#include <cstdlib>
#include <cstring>

#include "http/ascii_case.h"
#include "http/filters/html_filter.h"
#include "http/filters/html_scan.h"
#include "webcore/dvw_memory.h"

namespace {

constexpr char kHex[] = "0123456789abcdef";

struct SuffixTable {
    std::vector<EncodedUrl::HttpSuffix> entries;
    unsigned int mask = 0;
    int defaultIndex = 0;
    // The encoded separators of the recognised entries, for the scanner.
    const char* separators[32] = {};
};

SuffixTable& table() {
    static SuffixTable t;
    return t;
}

// Entries that take part in recognition: one mask bit each.
int recognised() {
    const int n = static_cast<int>(table().entries.size());
    return n < 32 ? n : 32;
}

const struct {
    const char* name;
    EncodedUrl::encodingType_e type;
} kNames[] = {
    {"escaped", EncodedUrl::ESCAPED},
    {"percent", EncodedUrl::PERCENT},
    {"ampersand-hex", EncodedUrl::AMPERSAND_HEX},
    {"ampersand-dec", EncodedUrl::AMPERSAND_DEC},
    {"ampersand", EncodedUrl::AMPERSAND},
    {"escaped-u", EncodedUrl::ESCAPED_U},
    {"percent-u", EncodedUrl::PERCENT_U},
    {"escaped-x", EncodedUrl::ESCAPED_X},
};

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

void appendHex2(std::string* out, unsigned char b) {
    out->push_back(kHex[b >> 4]);
    out->push_back(kHex[b & 15]);
}

// The encoded form of one byte.
void encodeByte(EncodedUrl::encodingType_e type, unsigned char b, std::string* out) {
    switch (type) {
        case EncodedUrl::ESCAPED:
            out->push_back('\\');
            out->push_back(static_cast<char>(b));
            return;
        case EncodedUrl::PERCENT:
            out->push_back('%');
            appendHex2(out, b);
            return;
        case EncodedUrl::AMPERSAND_DEC:
            out->append("&#");
            out->append(std::to_string(b));
            out->push_back(';');
            return;
        case EncodedUrl::AMPERSAND:
            switch (b) {
                case '"': out->append("&quot;"); return;
                case '&': out->append("&amp;"); return;
                case '<': out->append("&lt;"); return;
                case '>': out->append("&gt;"); return;
                default: break;
            }
            [[fallthrough]];
        case EncodedUrl::AMPERSAND_HEX:
            out->append("&#x");
            appendHex2(out, b);
            out->push_back(';');
            return;
        case EncodedUrl::ESCAPED_U:
            out->append("\\u00");
            appendHex2(out, b);
            return;
        case EncodedUrl::PERCENT_U:
            out->append("%u00");
            appendHex2(out, b);
            return;
        case EncodedUrl::ESCAPED_X:
            out->append("\\x");
            appendHex2(out, b);
            return;
    }
}

// Length of the encoded form of one byte, as encodeByte writes it.
size_t encodedByteLength(EncodedUrl::encodingType_e type, unsigned char b) {
    switch (type) {
        case EncodedUrl::ESCAPED: return 2;
        case EncodedUrl::PERCENT: return 3;
        case EncodedUrl::AMPERSAND_DEC: return b < 10 ? 4 : b < 100 ? 5 : 6;
        case EncodedUrl::AMPERSAND:
            if (b == '"') return 6;
            if (b == '&') return 5;
            if (b == '<' || b == '>') return 4;
            return 6;
        case EncodedUrl::AMPERSAND_HEX: return 6;
        case EncodedUrl::ESCAPED_U:
        case EncodedUrl::PERCENT_U: return 6;
        case EncodedUrl::ESCAPED_X: return 4;
    }
    return 1;
}

// "&#x..;", "&#..;" or "&name;": the byte, 0 when it is none.
int ampersandDecode(const char* s, int length) {
    if (length < 3 || s[0] != '&' || s[length - 1] != ';') return 0;
    if (s[1] == '#') {
        const bool hex = length > 2 && (s[2] == 'x' || s[2] == 'X');
        int i = hex ? 3 : 2;
        if (i >= length - 1) return 0;
        int value = 0;
        for (; i < length - 1; ++i) {
            const int digit = hex ? hexValue(s[i]) : (s[i] >= '0' && s[i] <= '9' ? s[i] - '0' : -1);
            if (digit < 0) return 0;
            value = value * (hex ? 16 : 10) + digit;
            if (value > 255) return 0;
        }
        return value;
    }
    static const struct {
        const char* name;
        char byte;
    } kEntities[] = {{"amp;", '&'}, {"lt;", '<'}, {"gt;", '>'}, {"quot;", '"'}, {"apos;", '\''}};
    for (const auto& e : kEntities) {
        const int n = static_cast<int>(std::strlen(e.name));
        if (length == n + 1 && ascii_nequal(s + 1, e.name, static_cast<size_t>(n))) return e.byte;
    }
    return 0;
}

int hexDigits(const char* s, int n) {
    int value = 0;
    for (int i = 0; i < n; ++i) {
        const int d = hexValue(s[i]);
        if (d < 0) return -1;
        value = value * 16 + d;
    }
    return value;
}

// The suffix entry whose separator follows "http" (or "https") at t, -1.
int suffixAt(const char* t, int n) {
    if (n < 5 || !ascii_nequal(t, "http", 4)) return -1;
    int k = 4;
    if (n >= 6 && (t[4] == 's' || t[4] == 'S')) k = 5;
    const SuffixTable& st = table();
    for (int i = 0; i < recognised(); ++i) {
        const std::string& sep = st.entries[static_cast<size_t>(i)].separator;
        const int len = static_cast<int>(sep.size());
        if (k + len < n && ascii_nequal(t + k, sep.c_str(), static_cast<size_t>(len))) return i;
    }
    return -1;
}

// The generic encoder over a class given as a byte table: a first pass
// finds whether any byte changes and the output's length, the second
// writes it.
char* encodeWith(EncodedUrl::encodingType_e type, const bool* members, const char* text) {
    if (text == nullptr) return nullptr;
    size_t length = 0;
    bool changes = false;
    for (const char* p = text; *p != '\0'; ++p) {
        const unsigned char b = static_cast<unsigned char>(*p);
        if (members[b]) {
            changes = true;
            length += encodedByteLength(type, b);
        } else {
            ++length;
        }
    }
    if (!changes) return const_cast<char*>(text);
    std::string out;
    out.reserve(length);
    for (const char* p = text; *p != '\0'; ++p) {
        const unsigned char b = static_cast<unsigned char>(*p);
        if (members[b]) {
            encodeByte(type, b, &out);
        } else {
            out.push_back(*p);
        }
    }
    char* result = static_cast<char*>(xmalloc(out.size() + 1));
    std::memcpy(result, out.data(), out.size());
    result[out.size()] = '\0';
    return result;
}

void classTable(const char* characterClass, bool* members) {
    for (int b = 0; b < 256; ++b) members[b] = EncodedUrl::inClass(characterClass, static_cast<char>(b));
}


}  // namespace

int isENDhostport(char byte) {
    const unsigned char b = static_cast<unsigned char>(byte);
    if (b == '%' || b == '-' || b == '.' || b == ':') return 0;
    if ((b >= '0' && b <= '9') || (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z')) return 0;
    return 1;
}

// --- the table -----------------------------------------------------------------

void EncodedUrl::setup() { setupFrom(&kxcfg.filter_advanced_encodings_stanza); }

void EncodedUrl::setupFrom(const kvlist_s_t* stanza) {
    SuffixTable& st = table();
    st.entries.clear();
    st.mask = 0;
    st.defaultIndex = 0;
    auto add = [&](int encoding, const char* characterClass) {
        HttpSuffix entry;
        entry.encoding = encoding;
        entry.characterClass = characterClass != nullptr ? characterClass : "";
        classTable(entry.characterClass.c_str(), entry.members);
        char* sep = encode(static_cast<encodingType_e>(encoding), entry.characterClass.c_str(), "://");
        entry.separator = sep;
        freeEncoded(sep, "://");
        st.entries.push_back(std::move(entry));
    };
    if (stanza == nullptr || stanza->count == 0 || stanza->entries == nullptr) {
        add(AMPERSAND, "&<>\"'");
        add(AMPERSAND_HEX, "^a-zA-Z0-9.");
        add(AMPERSAND_DEC, "^a-zA-Z0-9.");
        add(ESCAPED, "/");
        add(PERCENT, "^a-zA-Z0-9.");
    } else {
        for (uint32_t i = 0; i < stanza->count; ++i) {
            int encoding = encodingByName(stanza->entries[i].name);
            if (encoding < 0) encoding = AMPERSAND;
            add(encoding, stanza->entries[i].value);
            const int current = st.entries[static_cast<size_t>(st.defaultIndex)].encoding;
            if (current != AMPERSAND &&
                (encoding == AMPERSAND || encoding == AMPERSAND_HEX || encoding == AMPERSAND_DEC)) {
                st.defaultIndex = static_cast<int>(i);
            }
        }
    }
    for (int i = 0; i < 32; ++i) st.separators[i] = nullptr;
    for (int i = 0; i < recognised(); ++i) {
        st.mask |= 1u << i;
        st.separators[i] = st.entries[static_cast<size_t>(i)].separator.c_str();
    }
}

int EncodedUrl::getHttpSuffixMax() { return static_cast<int>(table().entries.size()); }
unsigned int EncodedUrl::getHttpSuffixMask() { return table().mask; }
int EncodedUrl::getHttpSuffixDefault() { return table().defaultIndex; }

const char* EncodedUrl::getHttpSuffix(int index) {
    if (index < 0 || index >= getHttpSuffixMax()) return "://";
    return table().entries[static_cast<size_t>(index)].separator.c_str();
}

int EncodedUrl::getHttpSuffixLen(int index) { return static_cast<int>(std::strlen(getHttpSuffix(index))); }

const char* const* EncodedUrl::separators() { return table().separators; }

int EncodedUrl::getHttpSuffixEncoding(int index) {
    if (index < 0 || index >= getHttpSuffixMax()) return AMPERSAND;
    return table().entries[static_cast<size_t>(index)].encoding;
}

EncodedUrl::EncodingParameters EncodedUrl::getEncodingParameters(encodingType_e type) {
    switch (type) {
        case ESCAPED: return {'\\', 0, 0, 2};
        case PERCENT: return {'%', 0, 0, 3};
        case AMPERSAND_HEX:
        case AMPERSAND_DEC:
        case AMPERSAND: return {'&', 0, ';', 6};
        case ESCAPED_U: return {'\\', 'u', 0, 6};
        case PERCENT_U: return {'%', 'u', 0, 6};
        case ESCAPED_X: return {'\\', 'x', 0, 4};
    }
    return {'&', 0, ';', 6};
}

int EncodedUrl::encodingByName(const char* name) {
    if (name == nullptr) return -1;
    for (const auto& n : kNames) {
        if (strcasecmp(n.name, name) == 0) return n.type;
    }
    return -1;
}

// --- encoding ------------------------------------------------------------------

bool EncodedUrl::inClass(const char* characterClass, char byte) {
    if (characterClass == nullptr) return false;
    const bool complement = characterClass[0] == '^';
    const char* p = complement ? characterClass + 1 : characterClass;
    // Compared as signed bytes: bytes from 0x80 up are in no ASCII range.
    const signed char b = static_cast<signed char>(byte);
    bool in = false;
    while (*p != '\0' && !in) {
        const signed char first = static_cast<signed char>(p[0]);
        if (p[1] == '-' && p[2] != '\0') {
            const signed char last = static_cast<signed char>(p[2]);
            in = b >= first && b <= last;
            p += 3;
        } else {
            in = b == first;
            ++p;
        }
    }
    return complement ? !in : in;
}


char* EncodedUrl::encode(encodingType_e type, const char* characterClass, const char* text) {
    bool members[256];
    classTable(characterClass, members);
    return encodeWith(type, members, text);
}

char* EncodedUrl::encode(int suffixIndex, const char* text) {
    if (suffixIndex < 0 || suffixIndex >= getHttpSuffixMax()) return const_cast<char*>(text);
    const HttpSuffix& entry = table().entries[static_cast<size_t>(suffixIndex)];
    return encodeWith(static_cast<encodingType_e>(entry.encoding), entry.members, text);
}

char* EncodedUrl::basicEncode(const char* text) {
    static const struct Safe {
        bool members[256];
        Safe() { classTable("&<>\"'", members); }
    } safe;
    return encodeWith(AMPERSAND, safe.members, text);
}

void EncodedUrl::freeEncoded(char* encoded, const char* original) {
    if (encoded != nullptr && encoded != original) std::free(encoded);
}

int EncodedUrl::decodeSequence(encodingType_e type, const char* s, int length) {
    switch (type) {
        case ESCAPED:
            return length >= 2 ? static_cast<unsigned char>(s[1]) : 0;
        case PERCENT: {
            const int v = length >= 3 ? hexDigits(s + 1, 2) : -1;
            return v > 0 ? v : 0;
        }
        case ESCAPED_X: {
            const int v = length >= 4 ? hexDigits(s + 2, 2) : -1;
            return v > 0 ? v : 0;
        }
        case ESCAPED_U:
        case PERCENT_U: {
            const int v = length >= 6 ? hexDigits(s + 2, 4) : -1;
            return v > 0 && v < 256 ? v : 0;
        }
        case AMPERSAND_HEX:
        case AMPERSAND_DEC:
        case AMPERSAND:
            return ampersandDecode(s, length);
    }
    return 0;
}

// --- one URL -------------------------------------------------------------------

int EncodedUrl::decode(const char* encoded, int length) {
    if (length < 0) length = 0;
    if (length > kInline) {
        decodedHeap_.reset(new char[static_cast<size_t>(length) + 1]);
        mapHeap_.reset(new int[static_cast<size_t>(length) + 1]);
        decoded_ = decodedHeap_.get();
        map_ = mapHeap_.get();
    } else {
        decoded_ = decodedInline_;
        map_ = mapInline_;
    }
    const int index = suffix_ >= 0 ? suffix_ : getHttpSuffixDefault();
    const auto type = static_cast<encodingType_e>(getHttpSuffixEncoding(index));
    const EncodingParameters params = getEncodingParameters(type);
    int n = 0;
    int i = 0;
    while (i < length) {
        const char c = encoded[i];
        if (c == params.escape) {
            int sequence = 0;
            if (params.terminator != 0) {
                const int reach = length - i < kMaxTerminatedSequence ? length - i : kMaxTerminatedSequence;
                for (int k = 1; k < reach; ++k) {
                    if (encoded[i + k] == params.terminator) {
                        sequence = k + 1;
                        break;
                    }
                }
            } else if (i + params.length <= length &&
                       (params.second == 0 ||
                        std::tolower(static_cast<unsigned char>(encoded[i + 1])) == params.second)) {
                sequence = params.length;
            }
            if (sequence != 0) {
                const int value = decodeSequence(type, encoded + i, sequence);
                if (value != 0) {
                    map_[n] = i;
                    decoded_[n++] = static_cast<char>(value);
                    i += sequence;
                    continue;
                }
            }
        }
        map_[n] = i;
        decoded_[n++] = c;
        ++i;
    }
    map_[n] = length;
    decoded_[n] = '\0';
    decodedLength_ = n;
    return n;
}

int EncodedUrl::encodedLength(int decodedLength) const {
    if (decodedLength < 0) decodedLength = 0;
    if (decodedLength > decodedLength_) decodedLength = decodedLength_;
    return map_[decodedLength];
}

int EncodedUrl::findAndDecode(int available, char* value, int* offset, int isUrlAttribute, int quote,
                              int suffixIndex) {
    *offset = 0;
    if (value == nullptr || available <= 0) return 0;
    int extent = 0;
    if (quote == 2 || quote == 1) {
        const char q = quote == 2 ? '"' : '\'';
        while (extent < available && value[extent] != q) ++extent;
    } else {
        while (extent < available && !isHTMLws(static_cast<unsigned char>(value[extent]), 1)) ++extent;
    }
    if (suffixIndex >= 0) {
        suffix_ = suffixIndex;
        encoded_ = value;
        decode(value, extent);
        return 1;
    }
    bool search = true;
    int pos = 0;
    if (isUrlAttribute != 0) {
        const int id = html_script_identifier(value, static_cast<unsigned long>(extent));
        search = id > 0;
        pos = id;
    }
    for (; pos < extent; ++pos) {
        const int found = suffixAt(value + pos, extent - pos);
        if (found >= 0) {
            suffix_ = found;
            *offset = pos;
            encoded_ = value + pos;
            decode(encoded_, extent - pos);
            return 1;
        }
        if (!search) break;
    }
    if (search) return 0;
    // A plain value without a recognised separator: a relative or
    // server-relative URL in the default encoding.
    suffix_ = getHttpSuffixDefault();
    encoded_ = value;
    decode(value, extent);
    return 1;
}

void EncodedUrl::replace(expbuf_s_t* buffer, const char* decodedPosition, const char* text, size_t length) {
    const int encodedBytes = encodedLength(static_cast<int>(decodedPosition - decoded_));
    const long offset = encoded_ - buffer->data;
    expbuf_replace(buffer, encoded_, static_cast<uint64_t>(encodedBytes), text, length);
    encoded_ = buffer->data + offset;
}

void EncodedUrl::filter(expbuf_s_t* buffer, const char* decodedPosition, const char* text, int encodeText) {
    if (text == nullptr) text = "";
    if (encodeText == 0) {
        replace(buffer, decodedPosition, text, std::strlen(text));
        return;
    }
    char* encoded = encodeJctPath(text);
    replace(buffer, decodedPosition, encoded, std::strlen(encoded));
    freeEncoded(encoded, text);
}

void EncodedUrl::absoluteFilter(html_filter_state_s_t* state, expbuf_s_t* buffer, const char* decodedPosition,
                                const char* junctionPrefix) {
    const char* plain = junctionPrefix != nullptr ? junctionPrefix : "";
    char* jp = encodeJctPath(plain);
    std::string text = getEncodedAbsolutePrefix(state);
    text += jp;
    freeEncoded(jp, plain);
    replace(buffer, decodedPosition, text.data(), text.size());
}

void EncodedUrl::absoluteFilter(html_filter_state_s_t* state, expbuf_s_t* buffer, const char* decodedPosition,
                                const char* scheme, const char* junctionPrefix) {
    const char* plain = junctionPrefix != nullptr ? junctionPrefix : "";
    char* jp = encodeJctPath(plain);
    std::string text = scheme != nullptr ? scheme : "";
    text += getHttpSuffix();
    text += getEncodedHost(state);
    text += jp;
    freeEncoded(jp, plain);
    replace(buffer, decodedPosition, text.data(), text.size());
}

const char* EncodedUrl::getEncodedAbsolutePrefix(html_filter_state_s_t* state) const {
    const char* raw = state->absolutePrefix != nullptr ? state->absolutePrefix : "";
    if (state->encodedAbsolutePrefixes == nullptr || suffix_ < 0 || suffix_ >= getHttpSuffixMax()) return raw;
    char*& slot = state->encodedAbsolutePrefixes[suffix_];
    if (slot == nullptr) slot = encode(suffix_, raw);
    return slot;
}

const char* EncodedUrl::getEncodedHost(html_filter_state_s_t* state) const {
    const char* raw = state->host != nullptr ? state->host : "";
    if (state->encodedHosts == nullptr || suffix_ < 0 || suffix_ >= getHttpSuffixMax()) return raw;
    char*& slot = state->encodedHosts[suffix_];
    if (slot == nullptr) slot = encode(suffix_, raw);
    return slot;
}

void EncodedUrl::setupEncodedTables(html_filter_state_s_t* state) {
    const int n = getHttpSuffixMax();
    if (n <= 0) return;
    state->encodedAbsolutePrefixes = static_cast<char**>(xcalloc(static_cast<size_t>(n), sizeof(char*)));
    state->encodedHosts = static_cast<char**>(xcalloc(static_cast<size_t>(n), sizeof(char*)));
}

void EncodedUrl::cleanupEncodedTables(html_filter_state_s_t* state) {
    const int n = getHttpSuffixMax();
    if (state->encodedAbsolutePrefixes != nullptr) {
        for (int i = 0; i < n; ++i) {
            char* s = state->encodedAbsolutePrefixes[i];
            if (s != nullptr && s != state->absolutePrefix && s[0] != '\0') std::free(s);
        }
        std::free(state->encodedAbsolutePrefixes);
        state->encodedAbsolutePrefixes = nullptr;
    }
    if (state->encodedHosts != nullptr) {
        for (int i = 0; i < n; ++i) {
            char* s = state->encodedHosts[i];
            if (s != nullptr && s != state->host && s[0] != '\0') std::free(s);
        }
        std::free(state->encodedHosts);
        state->encodedHosts = nullptr;
    }
}

int EncodedUrl::collectHostPort(int suffixIndex, html_filter_state_s_t* state, char* /*chunkStart*/,
                                char** cursor, char* chunkEnd) {
    const auto type = static_cast<encodingType_e>(getHttpSuffixEncoding(suffixIndex));
    const EncodingParameters params = getEncodingParameters(type);
    expbuf_s_t* buffer = &state->tagBuffer;
    char* p = *cursor;
    while (p < chunkEnd) {
        const char c = *p;
        if (buffer->length >= HTML_TAG_LIMIT) {
            state->escapeStart = -1;
            *cursor = p;
            return 2;
        }
        if (state->escapeStart < 0) {
            if (c == params.escape) {
                expbuf_append(buffer, &c, 1);
                state->escapeStart = static_cast<int>(buffer->length - 1);
                ++p;
                continue;
            }
            if (isENDhostport(c) != 0) {
                *cursor = p;
                return 1;
            }
            // A run of host bytes is taken at once, up to the limit.
            char* run = p + 1;
            const char* stop = chunkEnd - p > static_cast<long>(HTML_TAG_LIMIT - buffer->length)
                                   ? p + (HTML_TAG_LIMIT - buffer->length)
                                   : chunkEnd;
            while (run < stop && *run != params.escape && isENDhostport(*run) == 0) ++run;
            expbuf_append(buffer, p, static_cast<uint64_t>(run - p));
            p = run;
            continue;
        }
        if (c == ']' || c == '<') {
            state->escapeStart = -1;
            *cursor = p;
            return 1;
        }
        const int sequence = static_cast<int>(buffer->length) - state->escapeStart + 1;
        bool complete = false;
        if (params.terminator != 0) {
            if (c == params.terminator) {
                complete = true;
            } else if (sequence >= kMaxTerminatedSequence) {
                state->escapeStart = -1;
                *cursor = p;
                return 1;
            }
        } else {
            if (params.second != 0 && sequence == 2 && std::tolower(static_cast<unsigned char>(c)) != params.second) {
                state->escapeStart = -1;
                *cursor = p;
                return 1;
            }
            complete = sequence >= params.length;
        }
        expbuf_append(buffer, &c, 1);
        ++p;
        if (!complete) continue;
        const int value = decodeSequence(type, buffer->data + state->escapeStart, sequence);
        state->escapeStart = -1;
        // A sequence that decodes to nothing stands for its own bytes.
        if (value != 0 && isENDhostport(static_cast<char>(value)) != 0) {
            *cursor = p;
            return 1;
        }
    }
    *cursor = p;
    return 0;
}
