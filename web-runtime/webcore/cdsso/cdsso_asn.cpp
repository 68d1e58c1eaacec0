// DER encoders and decoders of the token structures and the container.
// Peers of other make read and write these exact forms, so element order,
// the leading INTEGER 1, texts with their NUL and 32-bit timestamps stay as
// they are; what is read must be what a writer writes.
#include "webcore/cdsso/cdsso_asn.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <vector>

#include "asn1/BerReader.h"
#include "asn1/DerWriter.h"
#include "webcore/dvw_utf8.h"

using kvasn1::BerReader;
using kvasn1::DerWriter;
using kvasn1::Status;

namespace {

// ---- writing ----

bool write_text(DerWriter& w, const char* text, bool lcp) {
    if (text == nullptr) {
        w.writeOctetString("", 1);
        return true;
    }
    if (!lcp) {
        w.writeOctetString(text, std::strlen(text) + 1);
        return true;
    }
    char* local = dvw_utf8_to_local(text, std::strlen(text));
    if (local == nullptr) return false;
    w.writeOctetString(local, std::strlen(local) + 1);
    std::free(local);
    return true;
}

void write_timestamp(DerWriter& w, time_t t) {
    w.writeInteger(static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(t))));
}

bool write_attribute(DerWriter& w, const cdsso_user_attr* attr, bool lcp) {
    w.beginSequence();
    w.writeInteger(1);
    if (!write_text(w, attr->name, lcp)) return false;
    w.beginSequence();
    if (attr->values != nullptr) {
        for (int32_t i = 0; i < attr->count; ++i) {
            if (!write_text(w, attr->values[i], lcp)) return false;
        }
    }
    w.end();
    w.end();
    return true;
}

bool write_attrlist(DerWriter& w, const cdsso_attrlist* list, bool lcp) {
    w.beginSequence();
    w.writeInteger(1);
    w.beginSequence();
    if (list != nullptr && list->items != nullptr) {
        for (int32_t i = 0; i < list->count; ++i) {
            // A hand-built list may hold empty slots; they carry nothing.
            if (list->items[i] != nullptr && !write_attribute(w, list->items[i], lcp)) return false;
        }
    }
    w.end();
    w.end();
    return true;
}

int hand_out(DerWriter& w, size_t* length, unsigned char** buffer) {
    if (!w.complete()) return 0;
    const std::vector<uint8_t>& bytes = w.bytes();
    auto* out = static_cast<unsigned char*>(std::malloc(bytes.size()));
    if (out == nullptr) return 0;
    std::memcpy(out, bytes.data(), bytes.size());
    *buffer = out;
    *length = bytes.size();
    return 1;
}

// ---- reading ----

// Zero bytes a decrypted structure may end with: less than one cipher
// block (8 bytes).
constexpr size_t kBlockPadding = 7;

// A text element: the text and its one NUL, as every writer puts it;
// copied (converted from the local code page with lcp). An empty element
// is an error unless emptyIsNull, which gives NULL. A text without its NUL,
// or with a NUL inside, is refused: it would read as a text it does not
// spell, and a token must mean only what its bytes say.
bool read_text(BerReader& r, bool lcp, char** out, bool emptyIsNull = false) {
    const uint8_t* data = nullptr;
    size_t length = 0;
    if (r.readOctetString(data, length) != Status::ok) return false;
    if (length == 0) {
        *out = nullptr;
        return emptyIsNull;
    }
    if (data[length - 1] != 0 || std::memchr(data, 0, length - 1) != nullptr) return false;
    if (lcp) {
        const char* text = reinterpret_cast<const char*>(data);
        *out = dvw_local_to_utf8(text, strnlen(text, length));
        return *out != nullptr;
    }
    auto* copy = static_cast<char*>(std::malloc(length + 1));
    if (copy == nullptr) return false;
    std::memcpy(copy, data, length);
    copy[length] = '\0';
    *out = copy;
    return true;
}

bool read_timestamp(BerReader& r, time_t* out) {
    int32_t value = 0;
    if (r.readInt32(value) != Status::ok) return false;
    *out = static_cast<time_t>(static_cast<uint32_t>(value));
    return true;
}

// Opens a structure: its SEQUENCE and the leading INTEGER, which every
// writer sets to 1. Another value is refused: the tokens carry no
// integrity check, and a bit changed in the cipher text lands in these
// first bytes; a reader that let it pass would take a changed text that
// says what the token says for a token not seen before.
bool open_structure(BerReader& r, BerReader& inner) {
    if (r.readSequence(inner) != Status::ok) return false;
    int32_t version = 0;
    return inner.readInt32(version) == Status::ok && version == 1;
}

// Elements of a SEQUENCE OF, without reading them: each takes at least two
// bytes, so the count is bounded by the input.
bool count_elements(BerReader r, int32_t* count) {
    int32_t n = 0;
    while (!r.atEnd()) {
        kvasn1::Element e;
        if (r.readElement(e) != Status::ok || n == INT32_MAX) return false;
        ++n;
    }
    *count = n;
    return true;
}

bool read_attribute(BerReader& r, bool lcp, cdsso_user_attr** out) {
    BerReader seq(nullptr, 0);
    if (!open_structure(r, seq)) return false;
    auto* attr = static_cast<cdsso_user_attr*>(std::calloc(1, sizeof(cdsso_user_attr)));
    if (attr == nullptr) return false;
    *out = attr;  // the caller frees it with the list, also when this fails
    if (!read_text(seq, lcp, &attr->name)) return false;
    BerReader values(nullptr, 0);
    if (seq.readSequence(values) != Status::ok || !seq.atEnd()) return false;
    int32_t n = 0;
    if (!count_elements(values, &n)) return false;
    if (n == 0) return true;
    attr->values = static_cast<char**>(std::calloc(static_cast<size_t>(n), sizeof(char*)));
    if (attr->values == nullptr) return false;
    for (int32_t i = 0; i < n; ++i) {
        ++attr->count;
        if (!read_text(values, lcp, &attr->values[i])) return false;
    }
    return true;
}

bool read_attrlist(BerReader& r, bool lcp, cdsso_attrlist** out) {
    BerReader seq(nullptr, 0);
    if (!open_structure(r, seq)) return false;
    BerReader items(nullptr, 0);
    if (seq.readSequence(items) != Status::ok || !seq.atEnd()) return false;
    int32_t n = 0;
    if (!count_elements(items, &n)) return false;
    auto* list = static_cast<cdsso_attrlist*>(std::calloc(1, sizeof(cdsso_attrlist)));
    if (list == nullptr) return false;
    *out = list;
    if (n == 0) return true;
    list->items = static_cast<cdsso_user_attr**>(std::calloc(static_cast<size_t>(n), sizeof(cdsso_user_attr*)));
    if (list->items == nullptr) return false;
    for (int32_t i = 0; i < n; ++i) {
        ++list->count;
        if (!read_attribute(items, lcp, &list->items[i])) return false;
    }
    return true;
}

bool read_bytes(BerReader& r, int32_t* length, unsigned char** out) {
    const uint8_t* data = nullptr;
    size_t n = 0;
    if (r.readOctetString(data, n) != Status::ok || n > INT32_MAX) return false;
    *out = static_cast<unsigned char*>(std::malloc(n != 0 ? n : 1));
    if (*out == nullptr) return false;
    if (n != 0) std::memcpy(*out, data, n);
    *length = static_cast<int32_t>(n);
    return true;
}

void report(const std::exception& e, int line) {
    std::fprintf(stderr, "Exception: %s [%8.8x] in %s at line %d\n", e.what(), 0u, __FILE__, line);
}

// Writes SEQUENCE {INTEGER 1, fields} and hands the bytes out. The
// writer's allocations are the only source of exceptions.
template <typename Fields>
int encode_structure(size_t* length, unsigned char** buffer, Fields fields) {
    if (length == nullptr || buffer == nullptr) return 0;
    try {
        DerWriter w;
        w.beginSequence();
        w.writeInteger(1);
        if (!fields(w)) return 0;
        w.end();
        return hand_out(w, length, buffer);
    } catch (const std::exception& e) {
        report(e, __LINE__);
        return 0;
    }
}

// Zero bytes after the structure: a decrypted structure ends with the
// cipher's zero padding, fewer bytes than one block; nothing else may
// follow it.
bool only_padding(const BerReader& r, size_t allowed) {
    const size_t n = r.remaining();
    if (n > allowed) return false;
    for (size_t i = 0; i < n; ++i)
        if (r.position()[i] != 0) return false;
    return true;
}

// Reads SEQUENCE {INTEGER 1, fields} from the first element of the buffer
// into a new structure, followed by at most `padding` zero bytes; on
// failure the partial structure is released and *out stays NULL.
template <typename T, typename Fields, typename Release>
int decode_structure(size_t length, const unsigned char* buffer, T** out, Fields fields, Release release,
                     size_t padding = kBlockPadding) {
    if (out == nullptr) return 0;
    *out = nullptr;
    auto* t = static_cast<T*>(std::calloc(1, sizeof(T)));
    if (t == nullptr) return 0;
    BerReader r(buffer, length);
    BerReader seq(nullptr, 0);
    if (!open_structure(r, seq) || !fields(seq, t) || !seq.atEnd() || !only_padding(r, padding)) {
        release(t);
        return 0;
    }
    *out = t;
    return 1;
}

}  // namespace

extern "C" {

void cdsso_token_struct_free(cdsso_token* token) {
    if (token == nullptr) return;
    std::free(token->signature);
    std::free(token->data);
    std::free(token);
}

int asnEncodeToken(const cdsso_token* token, int, size_t* length, unsigned char** buffer) {
    if (token == nullptr || token->signature_length < 0 || token->data_length < 0) return 0;
    return encode_structure(length, buffer, [token](DerWriter& w) {
        w.writeInteger(token->version);
        w.writeInteger(token->encrypted);
        w.writeInteger(token->sign);
        w.writeOctetString(token->signature, token->signature != nullptr ? token->signature_length : 0);
        w.writeOctetString(token->data, token->data != nullptr ? token->data_length : 0);
        return true;
    });
}

int asnDecodeToken(size_t length, const unsigned char* buffer, int, cdsso_token** out) {
    return decode_structure(
        length, buffer, out,
        [](BerReader& seq, cdsso_token* t) {
            return seq.readInt32(t->version) == Status::ok && seq.readInt32(t->encrypted) == Status::ok &&
                   seq.readInt32(t->sign) == Status::ok && read_bytes(seq, &t->signature_length, &t->signature) &&
                   read_bytes(seq, &t->data_length, &t->data);
        },
        cdsso_token_struct_free, 0);
}

int asnEncodeAuthTok(const cdsso_authtok* token, int local_code_page, size_t* length, unsigned char** buffer) {
    if (token == nullptr) return 0;
    const bool lcp = local_code_page != 0;
    return encode_structure(length, buffer, [token, lcp](DerWriter& w) {
        w.writeInteger(token->version);
        w.writeInteger(token->reserved);
        write_timestamp(w, token->timestamp);
        return write_text(w, token->principal, lcp) && write_text(w, token->domain, lcp) &&
               write_attrlist(w, token->attributes, lcp);
    });
}

int asnDecodeAuthTok(size_t length, const unsigned char* buffer, int local_code_page, cdsso_authtok** out) {
    const bool lcp = local_code_page != 0;
    return decode_structure(
        length, buffer, out,
        [lcp](BerReader& seq, cdsso_authtok* t) {
            if (seq.readInt32(t->version) != Status::ok || seq.readInt32(t->reserved) != Status::ok ||
                !read_timestamp(seq, &t->timestamp) || !read_text(seq, lcp, &t->principal)) {
                return false;
            }
            // The domain may be empty: it is then NULL and decoding goes on;
            // so does a domain that cannot be converted. A missing or wrong
            // element still fails.
            const uint8_t* before = seq.position();
            if (!read_text(seq, lcp, &t->domain, true)) {
                std::free(t->domain);
                t->domain = nullptr;
                if (seq.position() == before) return false;
            }
            return read_attrlist(seq, lcp, &t->attributes);
        },
        [](cdsso_authtok* t) { cdsso_authtok_free(&t); });
}

int asnEncodeVFT(const cdsso_vft* token, int local_code_page, size_t* length, unsigned char** buffer) {
    if (token == nullptr) return 0;
    const bool lcp = local_code_page != 0;
    return encode_structure(length, buffer, [token, lcp](DerWriter& w) {
        write_timestamp(w, token->timestamp);
        if (!write_text(w, token->user, lcp) || !write_text(w, token->domain, lcp) ||
            !write_text(w, token->community, lcp) || !write_attrlist(w, token->attributes, lcp)) {
            return false;
        }
        w.writeInteger(token->status);
        return true;
    });
}

int asnDecodeVFT(size_t length, const unsigned char* buffer, int local_code_page, cdsso_vft** out) {
    const bool lcp = local_code_page != 0;
    return decode_structure(
        length, buffer, out,
        [lcp](BerReader& seq, cdsso_vft* t) {
            return read_timestamp(seq, &t->timestamp) && read_text(seq, lcp, &t->user) &&
                   read_text(seq, lcp, &t->domain) && read_text(seq, lcp, &t->community) &&
                   read_attrlist(seq, lcp, &t->attributes) && seq.readInt32(t->status) == Status::ok;
        },
        [](cdsso_vft* t) { cdsso_vft_free(&t); });
}

int asnEncodeECC(const cdsso_ecc* token, int local_code_page, size_t* length, unsigned char** buffer) {
    if (token == nullptr) return 0;
    const bool lcp = local_code_page != 0;
    return encode_structure(length, buffer, [token, lcp](DerWriter& w) {
        write_timestamp(w, token->timestamp);
        return write_text(w, token->host, lcp) && write_text(w, token->community, lcp) &&
               write_text(w, token->vf_url, lcp) && write_attrlist(w, token->attributes, lcp);
    });
}

int asnDecodeECC(size_t length, const unsigned char* buffer, int local_code_page, cdsso_ecc** out) {
    const bool lcp = local_code_page != 0;
    return decode_structure(
        length, buffer, out,
        [lcp](BerReader& seq, cdsso_ecc* t) {
            return read_timestamp(seq, &t->timestamp) && read_text(seq, lcp, &t->host) &&
                   read_text(seq, lcp, &t->community) && read_text(seq, lcp, &t->vf_url) &&
                   read_attrlist(seq, lcp, &t->attributes);
        },
        [](cdsso_ecc* t) { cdsso_ecc_free(&t); });
}

}  // extern "C"
