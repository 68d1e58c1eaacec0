// The Negotiate token reader. The input is a browser's, so every length is
// checked against what is left before it is used; anything unexpected is
// refused with 1 and traced, and the browser's caller decides the answer.
#include "webcore/spnego.h"

#include <cstdlib>
#include <cstring>

#include "asn1/BerReader.h"
#include "webcore/dvw_base64.h"
#include "webcore/dvwtrace.h"

using kvasn1::BerReader;
using kvasn1::Element;
using kvasn1::Identifier;
using kvasn1::Status;
using kvasn1::TagClass;

namespace {

// Turns the first Negotiate token of a browser into a spnego_token_t whose blocks are separate
// heap copies. spnegoDecode undoes the base64 if asked, recognises NTLM by its signature and
// leaves the rest to read_negotiation_token, which tells Kerberos from a NegTokenInit by the
// mechanism OID. spnegoGetMechToken sits on top and picks the one block a mechanism needs. The
// readers return at the first error and may leave the token half filled; spnegoDecode then frees
// it, so a caller gets a complete token or none.
const uint8_t kSpnegoOid[] = {0x2b, 0x06, 0x01, 0x05, 0x05, 0x02};
const uint8_t kKerberosOid[] = {0x2a, 0x86, 0x48, 0x86, 0xf7, 0x12, 0x01, 0x02, 0x02};
const uint8_t kNtlmSignature[8] = {'N', 'T', 'L', 'M', 'S', 'S', 'P', 0};

// N comes from the array itself, and the length is compared first, so an OID that only shares a
// prefix with the known one does not match and memcmp stays within both buffers.
template <size_t N>
bool same_oid(const uint8_t* oid, size_t length, const uint8_t (&known)[N]) {
    return length == N && std::memcmp(oid, known, N) == 0;
}

dvwtrace_component_t* spnego_trace() { return g_dvwrte_trace_components[DVWTRACE_SPNEGO]; }

// Every refusal is traced with where it happened and what was seen.
int refuse(const char* function, const char* what, const Identifier& id, size_t length, size_t remaining,
           Status status = Status::ok) {
    DVWTRACE(spnego_trace(), 4,
             "%s: %s: class 0x%02x tag %u constructed %d length %zu remaining %zu reader status %d (%s)",
             function, what, static_cast<unsigned>(id.tagClass), id.tag, id.constructed ? 1 : 0, length,
             remaining, static_cast<int>(status), kvasn1::statusName(status));
    return SPNEGO_MALFORMED;
}

// The block needs its own copy because the source may be the base64 buffer that spnegoDecode frees
// before it returns. A zero length still allocates one byte: non-null data means the part was
// present, if empty, and null means it was absent. The repeat test and spnegoGetMechToken depend
// on that.
int copy_block(spnego_block_t& block, const uint8_t* data, size_t length) {
    // The length is stored as a uint32_t; without this test 2^32 + 5 bytes would be recorded as 5.
    if (length > UINT32_MAX) return SPNEGO_MALFORMED;
    block.data = static_cast<unsigned char*>(std::malloc(length != 0 ? length : 1));
    if (block.data == nullptr) return SPNEGO_NO_MEMORY;
    if (length != 0) std::memcpy(block.data, data, length);
    block.length = static_cast<uint32_t>(length);
    return SPNEGO_OK;
}

// The single element that fills a context element's content.
int only_element(const char* function, const Element& outer, Element& inner) {
    BerReader r(outer);
    const Status st = r.readElement(inner);
    if (st != Status::ok) return refuse(function, "content of", outer.id, outer.length, 0, st);
    // If the outer content is 10 bytes and the inner element takes 8, the 2 left over lead to a
    // refusal instead of being ignored.
    if (!r.atEnd()) return refuse(function, "content does not fill", outer.id, outer.length, r.remaining());
    return SPNEGO_OK;
}

// NegTokenInit ::= SEQUENCE { [0] mechTypes, [1] reqFlags, [2] mechToken,
// [3] mechListMIC }, every part optional; r holds exactly its encoding.
int read_neg_token_init(BerReader& r, spnego_token_t* token) {
    static const char* const fn = "spnego_read_neg_token_init";
    const size_t before = r.remaining();
    Element seq;
    Status st = r.readElement(seq);
    if (st != Status::ok) return refuse(fn, "sequence", seq.id, 0, before, st);
    if (!seq.id.is(TagClass::universal, true, kvasn1::kTagSequence) || !r.atEnd()) {
        return refuse(fn, "sequence", seq.id, seq.length, before);
    }
    BerReader parts(seq);
    // Parts are taken in whatever order they arrive; what is enforced is the context class, the
    // constructed form, a known tag and no repeats. An empty sequence is accepted and leaves all
    // four blocks absent.
    while (!parts.atEnd()) {
        Element part;
        const size_t left = parts.remaining();
        st = parts.readElement(part);
        if (st != Status::ok) return refuse(fn, "part", part.id, 0, left, st);
        if (part.id.tagClass != TagClass::context || !part.id.constructed) {
            return refuse(fn, "part", part.id, part.length, left);
        }
        Element inner;
        spnego_block_t* block = nullptr;
        // Points into the input, or stays null, until the single copy_block after the switch; no
        // case allocates, so each may return early without cleaning up.
        const uint8_t* value = nullptr;
        size_t valueLength = 0;
        int rc = SPNEGO_OK;
        switch (part.id.tag) {
        case 0:
            block = &token->mechTypes;
            if ((rc = only_element(fn, part, inner)) != SPNEGO_OK) return rc;
            if (!inner.id.is(TagClass::universal, true, kvasn1::kTagSequence)) {
                return refuse(fn, "mechTypes", inner.id, inner.length, part.length);
            }
            // Stores what is inside the sequence, without the sequence's own tag and length; its
            // elements are not parsed here.
            value = inner.content;
            valueLength = inner.length;
            break;
        case 1: {
            block = &token->reqFlags;
            if ((rc = only_element(fn, part, inner)) != SPNEGO_OK) return rc;
            if (inner.id.tagClass != TagClass::universal) {
                return refuse(fn, "reqFlags", inner.id, inner.length, part.length);
            }
            uint8_t unused = 0;
            st = kvasn1::decodeBitString(inner.content, inner.length, unused, value, valueLength);
            if (st != Status::ok) return refuse(fn, "reqFlags", inner.id, inner.length, part.length, st);
            break;
        }
        case 2:
        case 3:
            // Both parts are octet strings, so they share the checks and differ only in the target
            // block and the name traced.
            block = part.id.tag == 2 ? &token->mechToken : &token->mechListMIC;
            if ((rc = only_element(fn, part, inner)) != SPNEGO_OK) return rc;
            if (!inner.id.is(TagClass::universal, false, kvasn1::kTagOctetString)) {
                return refuse(fn, part.id.tag == 2 ? "mechToken" : "mechListMIC", inner.id, inner.length,
                              part.length);
            }
            value = inner.content;
            valueLength = inner.length;
            break;
        default:
            return refuse(fn, "unknown part", part.id, part.length, left);
        }
        // A block that already has data shows a second part with the same tag, even when the first
        // one was empty. Copying again would overwrite the pointer and leak the first copy.
        if (block->data != nullptr) return refuse(fn, "repeated part", part.id, part.length, left);
        if ((rc = copy_block(*block, value, valueLength)) != SPNEGO_OK) return rc;
    }
    return SPNEGO_OK;
}

// The identifier and length of an element that must fill the rest of r.
int read_filling_header(const char* fn, const char* what, BerReader& r, Identifier& id) {
    size_t length = 0;
    const Status st = r.readLength(length);
    if (st != Status::ok) return refuse(fn, what, id, 0, r.remaining(), st);
    // The length must match exactly: with 40 bytes left, 39 would leave a stray byte and 41 would
    // reach past the end, and both are refused.
    if (length != r.remaining()) return refuse(fn, what, id, length, r.remaining());
    return SPNEGO_OK;
}

// Accepts a token wrapped in the application-class header with an OID, or a bare context-class
// one. In the wrapped case id is read a second time behind the OID, so both paths reach the choice
// check with id naming the choice and r standing at its length.
int read_negotiation_token(const uint8_t* bytes, size_t length, spnego_token_t* token) {
    static const char* const fn = "spnego_read_negotiation_token";
    BerReader r(bytes, length);
    Identifier id;
    Status st = r.readIdentifier(id);
    if (st != Status::ok) return refuse(fn, "identifier", id, 0, length, st);
    int rc = SPNEGO_OK;
    if (id.tagClass == TagClass::application) {
        // GSS-API initial-context token: [APPLICATION 0] { OID, inner token }.
        if (!id.constructed || id.tag != 0) return refuse(fn, "initial context token", id, 0, r.remaining());
        if ((rc = read_filling_header(fn, "initial context token", r, id)) != SPNEGO_OK) return rc;
        const uint8_t* oid = nullptr;
        size_t oidLength = 0;
        Identifier oidId;
        const size_t left = r.remaining();
        st = r.readOid(oid, oidLength);
        if (st != Status::ok) return refuse(fn, "mechanism OID", oidId, 0, left, st);
        if (same_oid(oid, oidLength, kKerberosOid)) {
            token->type = SPNEGO_KERBEROS;
            // Copies from the first byte of the input, wrapper and OID included, not just what r
            // has left.
            return copy_block(token->raw, bytes, length);
        }
        if (!same_oid(oid, oidLength, kSpnegoOid)) return refuse(fn, "unknown mechanism OID", oidId, oidLength, left);
        st = r.readIdentifier(id);
        if (st != Status::ok) return refuse(fn, "negotiation token", id, 0, r.remaining(), st);
    } else if (id.tagClass != TagClass::context || !id.constructed) {
        return refuse(fn, "negotiation token", id, 0, r.remaining());
    }
    // [0] NegTokenInit; [1] NegTokenResp is an answer, never a browser's
    // first token.
    if (id.tagClass != TagClass::context || !id.constructed || id.tag != 0) {
        return refuse(fn, "negotiation token choice", id, 0, r.remaining());
    }
    if ((rc = read_filling_header(fn, "negotiation token choice", r, id)) != SPNEGO_OK) return rc;
    token->type = SPNEGO_NEG_TOKEN_INIT;
    if ((rc = read_neg_token_init(r, token)) != SPNEGO_OK) return rc;
    if (!r.atEnd()) return refuse(fn, "bytes after the token", id, 0, r.remaining());
    return SPNEGO_OK;
}

// Nulling the pointer makes a second call harmless, as free ignores null.
void free_block(spnego_block_t& block) {
    std::free(block.data);
    block.data = nullptr;
    block.length = 0;
}

}  // namespace

extern "C" {

// Once out itself is non-null, *out is null after every failure. On success the caller owns the
// token and releases it with spnegoFree.
int spnegoDecode(const char* text, size_t length, spnego_token_t** out, int base64) {
    if (out == nullptr) return SPNEGO_MALFORMED;
    *out = nullptr;
    if (text == nullptr) return SPNEGO_MALFORMED;
    unsigned char* decoded = nullptr;
    size_t n = length;
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(text);
    if (base64) {
        base64_std_decode(text, length, &decoded, &n);
        if (decoded == nullptr) return SPNEGO_NO_MEMORY;
        bytes = decoded;
    }
    int rc = SPNEGO_OK;
    // The zero fill matters: null block pointers mark parts as absent and let spnegoFree run on a
    // token that was filled only in part.
    auto* token = static_cast<spnego_token_t*>(std::calloc(1, sizeof(spnego_token_t)));
    if (token == nullptr) {
        rc = SPNEGO_NO_MEMORY;
    } else if (n == 0) {
        rc = SPNEGO_MALFORMED;
    } else if (n > sizeof kNtlmSignature && std::memcmp(bytes, kNtlmSignature, sizeof kNtlmSignature) == 0) {
        // The input must be longer than the eight signature bytes. Exactly eight go to the reader,
        // which refuses them because 'N' (0x4e) is application class but not constructed.
        token->type = SPNEGO_NTLM;
        rc = copy_block(token->raw, bytes, n);
    } else {
        rc = read_negotiation_token(bytes, n, token);
    }
    // The blocks hold copies, so the decoded buffer can go whatever the result; without base64 it
    // is null and this does nothing.
    std::free(decoded);
    if (rc != SPNEGO_OK) {
        spnegoFree(&token);
        return rc;
    }
    *out = token;
    return SPNEGO_OK;
}

// Hands out the mechToken of a NegTokenInit, or the whole raw message for NTLM and Kerberos.
// *mechToken points into *token: it must not be freed on its own and is valid only until
// spnegoFree is called on the token.
int spnegoGetMechToken(const char* text, size_t length, const unsigned char** mechToken,
                       size_t* mechTokenLength, spnego_token_t** token) {
    if (mechToken != nullptr) *mechToken = nullptr;
    if (mechTokenLength != nullptr) *mechTokenLength = 0;
    if (token != nullptr) *token = nullptr;
    if (mechToken == nullptr || mechTokenLength == nullptr || token == nullptr) {
        DVWTRACE(spnego_trace(), 4, "spnegoGetMechToken: an output argument is NULL; nothing decoded");
        return SPNEGO_OK;
    }
    const int rc = spnegoDecode(text, length, token, 1);
    if (rc != SPNEGO_OK) return rc;
    const spnego_block_t& block = (*token)->type == SPNEGO_NEG_TOKEN_INIT ? (*token)->mechToken : (*token)->raw;
    // Only a NegTokenInit can lack data here, because its mechToken is optional while the other
    // types always fill raw. A mechToken that is present but empty passes, with length 0.
    if (block.data == nullptr) {
        DVWTRACE(spnego_trace(), 4, "spnegoGetMechToken: the NegTokenInit carries no mechToken");
        spnegoFree(token);
        return SPNEGO_MALFORMED;
    }
    *mechToken = block.data;
    *mechTokenLength = block.length;
    return SPNEGO_OK;
}

void spnegoFree(spnego_token_t** token) {
    if (token == nullptr || *token == nullptr) return;
    spnego_token_t* t = *token;
    free_block(t->raw);
    free_block(t->mechTypes);
    free_block(t->reqFlags);
    free_block(t->mechToken);
    free_block(t->mechListMIC);
    std::free(t);
    *token = nullptr;
}

}  // extern "C"
