// The access subject of the request: every credential attribute as an XACML
// attribute, the user's registry identity and groups also as X.500 names,
// and the obligation that the user's current authentication level stands
// for.
#include <cstring>
#include <string>
#include <vector>

#include "NROXConfig.h"
#include "NROXException.h"
#include "NROXRequest.h"
#include "dvwsoap/DVWSOAPTrace.h"
#include "rba_globals.h"
#include "rba_util.h"

namespace {

// One row of the table below: a credential attribute name with the XACML id and type it is sent
// under. The type is a pointer, so the table stores only an address and does not depend on the
// rbatype string being constructed first.
struct SubjectKey {
    const char* name;
    const char* id;
    const std::string* type;
};
// Names are compared exactly, case included. A name that is not listed keeps itself as id and is
// sent as a string.
const SubjectKey SubjectKeysToAttrs[] = {
    {"AUTHENTICATION_LEVEL", "urn:corvane:security:subject:authenticationLevel", &rbatype::kInteger},
    {"AZN_CRED_AUTHNMECH_INFO", "urn:corvane:security:subject:authenticationMechanism", &rbatype::kString},
    {"AZN_CRED_AUTH_METHOD", "urn:corvane:security:subject:authenticationMethod", &rbatype::kString},
    {"AZN_CRED_GROUPS", "urn:corvane:security:subject:groups", &rbatype::kString},
    {"AZN_CRED_PRINCIPAL_NAME", "urn:corvane:security:subject:username", &rbatype::kString},
    {"AZN_CRED_QOP_INFO", "urn:corvane:security:subject:qop", &rbatype::kString},
    {"authenticationTypes", "urn:corvane:security:subject:authenticationTypes", &rbatype::kString},
    {"authenticationMechanismTypes", "urn:corvane:security:subject:authenticationMechanismTypes", &rbatype::kString},
    {"authenticationTransactionId", "urn:corvane:security:subject:authenticationTransactionId", &rbatype::kString},
};

// These are mapped ids, not credential names, so they can be compared only after
// getUpdatedSubjectAttrInfo has run.
const char* const MULTIVALUED_ATTR_IDS[] = {"urn:corvane:security:subject:authenticationTypes",
                                            "urn:corvane:security:subject:authenticationMechanismTypes"};

// The registry name with its attribute type written as the object
// identifier.
std::string x500(const std::string& name) {
    static const std::string kType = "secAuthority";
    std::string out = name;
    // The replacement is 20 characters long, so the search resumes right behind it.
    // "cn=u1,secAuthority=Default" becomes "cn=u1,1.3.6.1.4.1.4228.1.3=Default"; a name without
    // the type comes back unchanged.
    for (size_t at = out.find(kType); at != std::string::npos; at = out.find(kType, at + 20))
        out.replace(at, kType.size(), "1.3.6.1.4.1.4228.1.3");
    return out;
}

// Works on the half-open range from b to e, so a text of blanks alone ends with b equal to e and
// gives an empty string.
std::string trimmed(const std::string& text) {
    size_t b = 0, e = text.size();
    while (b < e && (text[b] == ' ' || text[b] == '\t' || text[b] == '\r' || text[b] == '\n')) ++b;
    while (e > b && (text[e - 1] == ' ' || text[e - 1] == '\t' || text[e - 1] == '\r' || text[e - 1] == '\n')) --e;
    return text.substr(b, e - b);
}

// The type goes in as it stands because the rbatype constants carry their own quotes; the id may
// come straight from the credential and is therefore escaped.
std::string startTag(const std::string& id, const std::string& type) {
    return "<ns1:Attribute AttributeId=\"" + NROXRequest::escaped(id) + "\" DataType=" + type + ">";
}

}  // namespace

bool NROXRequest::getUpdatedSubjectAttrInfo(const std::string& name, std::string* id, std::string* type) {
    for (const SubjectKey& row : SubjectKeysToAttrs) {
        if (name == row.name) {
            *id = row.id;
            *type = *row.type;
            return false;
        }
    }
    *id = name;
    *type = rbatype::kString;
    // Both outputs are filled here too, so the caller can use id and type whatever the result.
    return true;
}

// Splits a comma-separated value of the listed ids into one attribute with several values and
// returns true when it has taken the record over. A value without a comma returns false and goes
// the ordinary way. "a, b," gives "a" and "b": the blank is trimmed and the empty rest after the
// last comma is dropped.
bool NROXRequest::handleMultivaluedSubjectAttr(const std::string& id, const std::string& value) {
    bool multi = false;
    for (const char* known : MULTIVALUED_ATTR_IDS) multi = multi || id == known;
    if (!multi || value.find(',') == std::string::npos) return false;
    RBAAttribute attribute(id, rbatype::kString);
    size_t start = 0;
    for (;;) {
        const size_t comma = value.find(',', start);
        const std::string piece = value.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        if (comma == std::string::npos) {
            if (!piece.empty()) attribute.addValue(trimmed(piece));
            break;
        }
        attribute.addValue(trimmed(piece));
        start = comma + 1;
    }
    // Queued, not written: createCredentials turns subjects_ into text as its last step, behind
    // the attributes it writes directly.
    subjects_.push_back(std::move(attribute));
    return true;
}

// Walks the credential once, appending to subjectText_ and, for the level, to environmentText_,
// while collecting the registry identity and groups for the elements written after the loop. The
// result is 1 when the authentication level cannot be converted to a number; text appended up to
// then stays in place.
int NROXRequest::createCredentials(NROXData& data, AuditMap* audit, bool useRealClientIp, bool provideOldIds) {
    const std::vector<Attribute> records = data.getCredentials();
    if (records.empty()) DVWSOAP_TRACE(&nroxtrc, 8, "createCredentials: the credential has no attributes\n");
    std::string clientIp;
    const bool haveClientIp = useRealClientIp && findClientIP(data, &clientIp);
    std::string identity;
    bool haveIdentity = false;
    std::vector<std::string> groups;
    bool sawScope = false;

    size_t cursor = 0;
    while (cursor < records.size()) {
        const Attribute& record = records[cursor];
        const std::string& name = record.name;
        // emplace keeps an entry that is already there, so a later record does not replace an
        // audit value.
        if (audit != nullptr) {
            // The credential's level attribute is AUTHENTICATION_LEVEL; the
            // prefixed name is taken as well.
            if (name == "AZN_AUTHENTICATION_LEVEL" || name == "AUTHENTICATION_LEVEL")
                audit->emplace("auth-level", record.value);
            else if (name == "AZN_CRED_PRINCIPAL_NAME")
                audit->emplace("user", record.value);
            else if (name == "AZN_CRED_NETWORK_ADDRESS_STR")
                audit->emplace("ip-address", record.value);
        }
        // The record is not consumed here: it also goes through the general path below under its
        // own name.
        if (name == "scope" && !sawScope) {
            sawScope = true;
            subjectText_ += startTag("urn:corvane:security:subject:oauthScope", rbatype::kString) +
                            "<ns1:AttributeValue>" + escaped(record.value) + "</ns1:AttributeValue></ns1:Attribute>";
        }
        std::string id, type;
        const bool inTable = !getUpdatedSubjectAttrInfo(name, &id, &type);
        // The copy repeats the values under the credential's own name. An unmapped name needs
        // none, since it is already sent under that name.
        const bool copy = inTable && provideOldIds;
        if (handleMultivaluedSubjectAttr(id, record.value)) {
            ++cursor;
            continue;
        }
        std::string element = startTag(id, type) + "<ns1:AttributeValue>";
        std::string old = copy ? startTag(name, rbatype::kString) + "<ns1:AttributeValue>" : std::string();
        std::string first;
        if (name == "AZN_CRED_NETWORK_ADDRESS_STR")
            first = escaped(haveClientIp ? clientIp : record.value);
        else
            first = escaped(record.value);
        element += first + "</ns1:AttributeValue>";
        if (copy) old += first + "</ns1:AttributeValue>";

        if (name == "AZN_CRED_REGISTRY_ID") {
            identity = record.value;
            haveIdentity = true;
        } else if (name == "AZN_CRED_GROUP_REGISTRY_IDS") {
            groups.push_back(record.value);
        } else if (name == "AUTHENTICATION_LEVEL") {
            unsigned long level = 0;
            try {
                level = stringToUnsignedLong(record.value.c_str());
            } catch (const NROXException& e) {
                DVWSOAP_TRACE(&nroxtrc, 9, "%s\n", e.what());
                return 1;
            }
            // Without a configuration, or without an obligation for this level, the environment
            // attribute is left out and the request goes on.
            try {
                const std::string obligation = nroxConfig != nullptr ? nroxConfig->getObligation(level) : "";
                if (nroxConfig != nullptr)
                    environmentText_ += startTag("last-successful-secondary-challenge", rbatype::kString) +
                                        "<ns1:AttributeValue>" + escaped(obligation) +
                                        "</ns1:AttributeValue></ns1:Attribute>";
            } catch (const ObligationMissingException&) {
            }
        }
        ++cursor;
        // Joins directly following records of the same name into one attribute: two records G and
        // then one H give an element with two values and an element with one. The reference name
        // stays valid as cursor moves because records is not changed.
        while (cursor < records.size() && records[cursor].name == name) {
            const std::string more = "<ns1:AttributeValue>" + escaped(records[cursor].value) + "</ns1:AttributeValue>";
            element += more;
            if (copy) old += more;
            if (name == "AZN_CRED_GROUP_REGISTRY_IDS") groups.push_back(records[cursor].value);
            ++cursor;
        }
        element += "</ns1:Attribute>";
        subjectText_ += element;
        if (copy) subjectText_ += old + "</ns1:Attribute>";
    }
    // The flag is tested and not the text, so a registry id that is present but empty still yields
    // a subject-id.
    if (haveIdentity) {
        subjectText_ += startTag("urn:oasis:names:tc:xacml:1.0:subject:subject-id", rbatype::kString) +
                        "<ns1:AttributeValue>" + escaped(identity) + "</ns1:AttributeValue></ns1:Attribute>";
        if (identity.find("secAuthority") != std::string::npos)
            subjectText_ += startTag("urn:oasis:names:tc:xacml:1.0:subject:subject-id", rbatype::kX500Name) +
                            "<ns1:AttributeValue>" + escaped(x500(identity)) + "</ns1:AttributeValue></ns1:Attribute>";
    }
    if (!groups.empty()) {
        subjectText_ += startTag("urn:oasis:names:tc:xacml:1.0:subject:group-id", rbatype::kString);
        for (const std::string& g : groups) subjectText_ += "<ns1:AttributeValue>" + escaped(g) + "</ns1:AttributeValue>";
        subjectText_ += "</ns1:Attribute>";
        subjectText_ += startTag("urn:oasis:names:tc:xacml:1.0:subject:group-id", rbatype::kX500Name);
        for (const std::string& g : groups) {
            // A group without secAuthority gets an empty value, which keeps this list as long as
            // the string list above and in the same order.
            const std::string value = g.find("secAuthority") != std::string::npos ? escaped(x500(g)) : std::string();
            subjectText_ += "<ns1:AttributeValue>" + value + "</ns1:AttributeValue>";
        }
        subjectText_ += "</ns1:Attribute>";
    }
    appendAttributesToStr(subjects_, subjectText_);
    return 0;
}
