/*
 * Reads the service name and realm of the ticket inside a raw initial Kerberos token by descending
 * through its nested BER elements: framing, AP-REQ, ticket, then realm and name. The descent stops
 * at the first element that does not match. Only structure is examined, nothing is decrypted or
 * verified; the Kerberos acceptance calls ticketService after GSS-API has accepted the token.
 * ticketService wraps the parser so that a failure leaves both outputs empty.
 */
#include "ticket_service.h"

#include <cstring>

#include "asn1/BerReader.h"

namespace kvauthn {
namespace {

using kvasn1::BerReader;
using kvasn1::Element;
using kvasn1::Status;
using kvasn1::TagClass;

constexpr uint8_t kKrb5Oid[] = {0x2a, 0x86, 0x48, 0x86, 0xf7, 0x12, 0x01, 0x02, 0x02};
constexpr uint32_t kGeneralString = 27;
// Name components a principal may have here: far above any service name.
constexpr size_t kMaxComponents = 8;

// The content of the context-tagged element [tag] of a SEQUENCE, skipping
// the elements before it.
bool field(BerReader seq, uint32_t tag, Element& out) {
    // The reader is taken by value, so the caller's position does not move and each lookup starts
    // again at the first element.
    while (!seq.atEnd()) {
        Element e;
        if (seq.readElement(e) != Status::ok) return false;
        if (e.id.tagClass == TagClass::context && e.id.constructed && e.id.tag == tag) {
            out = e;
            return true;
        }
    }
    return false;
}

// The single element inside an explicit tag.
bool inner(const Element& tagged, Element& out) {
    BerReader r(tagged);
    return r.readElement(out) == Status::ok && r.atEnd();
}

// A non-empty GeneralString without NUL bytes.
bool text(const Element& e, std::string& out) {
    if (!e.id.is(TagClass::universal, false, kGeneralString) || e.length == 0) return false;
    out.assign(reinterpret_cast<const char*>(e.content), e.length);
    // A NUL would cut the name short where it is later read as a C string, as sameService does.
    return out.find('\0') == std::string::npos;
}

bool readTicketService(const void* token, size_t length, std::string& name, std::string& realm) {
    if (token == nullptr) return false;
    BerReader outer(token, length);
    Element framing;
    // The initial-context token: [APPLICATION 0] { OID, TOK_ID, AP-REQ }.
    if (outer.expect(TagClass::application, true, 0, framing) != Status::ok || !outer.atEnd()) return false;
    BerReader body(framing);
    const uint8_t* oid = nullptr;
    size_t oidLength = 0;
    if (body.readOid(oid, oidLength) != Status::ok || oidLength != sizeof kKrb5Oid ||
        std::memcmp(oid, kKrb5Oid, oidLength) != 0)
        return false;
    // The two TOK_ID bytes are not a BER element, so they are compared raw and what follows gets a
    // reader of its own.
    if (body.remaining() < 2 || body.position()[0] != 0x01 || body.position()[1] != 0x00) return false;
    BerReader rest(body.position() + 2, body.remaining() - 2);
    Element apReq, apSeq, ticketTag, ticket, ticketSeq, realmTag, realmText, snameTag, sname, stringsTag, strings;
    if (rest.expect(TagClass::application, true, 14, apReq) != Status::ok || !rest.atEnd()) return false;
    if (!inner(apReq, apSeq) || !apSeq.id.is(TagClass::universal, true, kvasn1::kTagSequence)) return false;
    if (!field(BerReader(apSeq), 3, ticketTag) || !inner(ticketTag, ticket) ||
        !ticket.id.is(TagClass::application, true, 1))
        return false;
    if (!inner(ticket, ticketSeq) || !ticketSeq.id.is(TagClass::universal, true, kvasn1::kTagSequence)) return false;
    if (!field(BerReader(ticketSeq), 1, realmTag) || !inner(realmTag, realmText) || !text(realmText, realm))
        return false;
    if (!field(BerReader(ticketSeq), 2, snameTag) || !inner(snameTag, sname) ||
        !sname.id.is(TagClass::universal, true, kvasn1::kTagSequence))
        return false;
    if (!field(BerReader(sname), 1, stringsTag) || !inner(stringsTag, strings) ||
        !strings.id.is(TagClass::universal, true, kvasn1::kTagSequence))
        return false;
    BerReader components(strings);
    size_t count = 0;
    while (!components.atEnd()) {
        Element c;
        std::string part;
        // Components are joined with a slash: HTTP and host.example give HTTP/host.example, and a
        // ninth component fails. text refuses empty parts, so an empty name below means this is
        // the first one, provided the caller passed name in empty.
        if (components.readElement(c) != Status::ok || !text(c, part) || ++count > kMaxComponents) return false;
        if (!name.empty()) name += '/';
        name += part;
    }
    return count > 0;
}

}  // namespace

bool ticketService(const void* token, size_t length, std::string& name, std::string& realm) {
    name.clear();
    realm.clear();
    if (readTicketService(token, length, name, realm)) return true;
    // The parser may fail after it has stored the realm or some components, so both are emptied
    // again.
    name.clear();
    realm.clear();
    return false;
}

}  // namespace kvauthn
