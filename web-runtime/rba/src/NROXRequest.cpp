/*
 * Builds the XACML request document as an ordered array of text pieces, some fixed and some
 * variable. The constructor writes the fixed markup and formatRequest fills the gaps between,
 * after sorting the HTTP records into subject, resource, action and environment attributes. An
 * object serves one request: its lists and texts grow by appending, so formatting twice would
 * repeat attributes. request() then exposes the pieces without joining them, while text() joins
 * them into one string. The service URI is shared by all requests and is read when an object is
 * constructed.
 */
#include "NROXRequest.h"

#include <strings.h>

#include <cstring>

#include "NROXConfig.h"
#include "NROXException.h"
#include "dvwsoap/DVWSOAPTrace.h"
#include "rba_globals.h"
#include "rba_secrets.h"
#include "rba_util.h"

namespace {

std::string g_serviceUri = NROXRequest::kDefaultServiceURI;

// The built-in application-context keys.
struct EnvKey {
    // The table is searched for an exact, case-sensitive key. The category uses the numbering of
    // getCategory: 1 environment, 2 subject, 3 action, 4 resource.
    const char* key;
    const char* id;
    int category;
};
constexpr EnvKey EnvKeysToAttrs[] = {
    {"header:Accept", "urn:corvane:security:environment:http:accept", 1},
    {"header:Accept-Encoding", "urn:corvane:security:environment:http:acceptEncoding", 1},
    {"header:Accept-Language", "urn:corvane:security:environment:http:acceptLanguage", 1},
    {"header:User-Agent", "urn:corvane:security:environment:http:userAgent", 1},
    {"header:Accept-Charset", "urn:corvane:security:environment:http:acceptCharset", 1},
    {"uri", "urn:corvane:security:environment:http:uri", 1},
    {"client_ip", "urn:corvane:security:subject:ipAddress", 2},
    {"method", "urn:oasis:names:tc:xacml:1.0:action:action-id", 3},
    {"cookie:ac.uuid", "ac.uuid", 1},
    {"scheme", "urn:corvane:security:environment:scheme", 1},
    {"header:Host", "urn:corvane:security:environment:http:host", 1},
};

// The start tag of an attribute element: the escaped id and the data type.
std::string startTag(const std::string& id, const std::string& type) {
    // The id is escaped, but the type is inserted as it stands and no quotes are put around it, so
    // the type text has to bring its own.
    return "<ns1:Attribute AttributeId=\"" + NROXRequest::escaped(id) + "\" DataType=" + type + ">";
}

std::string valueElement(const std::string& escapedValue) {
    return "<ns1:AttributeValue>" + escapedValue + "</ns1:AttributeValue>";
}

// A complete string-typed attribute with one value.
std::string stringAttribute(const std::string& id, const std::string& value) {
    return startTag(id, rbatype::kString) + valueElement(NROXRequest::escaped(value)) + "</ns1:Attribute>";
}

}  // namespace

void NROXRequest::setServiceURI(const std::string& uri) { g_serviceUri = uri; }
const std::string& NROXRequest::serviceURI() { return g_serviceUri; }

// A null resource or action becomes an empty string. Odd and even positions matter here: each
// index left unset below is a gap that formatRequest fills, so inserting or moving a piece means
// renumbering both functions.
NROXRequest::NROXRequest(const std::string& contextId, const std::string& version, const std::string& serverName,
                         const char* resource, const char* action, const std::string& inheritedPop)
    : resource_(resource != nullptr ? resource : ""),
      action_(action != nullptr ? action : ""),
      contextId_(contextId),
      version_(version),
      serverName_(serverName),
      inheritedPop_(inheritedPop) {
    // The URI is baked into the pieces now; a later setServiceURI affects only requests
    // constructed after it.
    const std::string& base = g_serviceUri;
    pieces_[0] = "<ns1:Subject SubjectCategory=\"urn:oasis:names:tc:xacml:1.0:subject-category:requesting-machine\">" +
                 startTag("urn:oasis:names:tc:xacml:1.0:subject:subject-id", rbatype::kString) +
                 "<ns1:AttributeValue>Vortane Client@ ";
    pieces_[2] = "</ns1:AttributeValue></ns1:Attribute>" + stringAttribute(base + "/audit/componentIdType", "Application") +
                 stringAttribute(base + "/audit/componentType", "Application Enforcement Point") +
                 stringAttribute(base + "/audit/component", "Vortane Client") +
                 startTag(base + "/audit/executionEnvironment", rbatype::kString) + "<ns1:AttributeValue>";
    // Pieces 3 to 6 together form one value: server name web1 and version 9.0 give web1#[9.0].
    pieces_[4] = "#[";
    pieces_[6] = "]</ns1:AttributeValue></ns1:Attribute></ns1:Subject>"
                 "<ns1:Subject SubjectCategory=\"urn:oasis:names:tc:xacml:1.0:subject-category:access-subject\">";
    pieces_[8] = "</ns1:Subject><ns1:Resource>" +
                 startTag("urn:oasis:names:tc:xacml:1.0:resource:resource-id", rbatype::kString) +
                 "<ns1:AttributeValue>";
    pieces_[10] = "</ns1:AttributeValue></ns1:Attribute>";
    // This attribute is written into every document; with no inherited POP its value is simply
    // empty.
    pieces_[11] = startTag("urn:corvane:security:resource:inherited-resource-id", rbatype::kString) +
                  "<ns1:AttributeValue>";
    // Names that come from the request or the configuration are escaped
    // like every other value, so that none can change the document.
    pieces_[12] = escaped(inheritedPop_);
    pieces_[13] = "</ns1:AttributeValue></ns1:Attribute>";
    pieces_[15] = "</ns1:Resource>";
    pieces_[16] = "<ns1:Action>";
    pieces_[18] = "</ns1:Action>";
    pieces_[19] = "<ns1:Environment><ns1:Attribute AttributeId=\"ContextId\" DataType=" + rbatype::kString +
                  " Issuer=\"" + escaped(base + "/policy/distribution") + "\"><ns1:AttributeValue>";
    pieces_[21] = "</ns1:AttributeValue></ns1:Attribute>";
    pieces_[23] = "</ns1:Environment>";
}

// createAttributes must come first because subjectText_ and the other texts are read only after
// both steps have run. If either step returns nonzero, that code is passed on and the variable
// pieces are not filled.
int NROXRequest::formatRequest(NROXData& data, AuditMap* audit, bool useRealClientIp, bool provideOldIds) {
    int rc = createAttributes(data, audit, provideOldIds);
    if (rc != 0) return rc;
    rc = createCredentials(data, audit, useRealClientIp, provideOldIds);
    if (rc != 0) return rc;
    // Plain values are escaped here, whereas subjectText_, resourceText_, actionText_ and
    // environmentText_ already hold finished elements; escaping those again would turn their tags
    // into text.
    pieces_[1] = escaped(serverName_);
    pieces_[3] = escaped(serverName_);
    pieces_[5] = escaped(version_);
    pieces_[7] = subjectText_;
    pieces_[9] = escaped(resource_);
    pieces_[14] = resourceText_;
    pieces_[17] = actionText_;
    pieces_[20] = escaped(contextId_);
    pieces_[22] = environmentText_;
    // The level is tested first so that the document is joined and masked only when it will be
    // traced.
    if (nroxtrc.level() > 5)
        DVWSOAP_TRACE(&nroxtrc, 6, "Constructed XACML: %s\n", rba_masked_document(text()).c_str());
    return 0;
}

const bexsec_axiscpp::AnyType* NROXRequest::request() {
    // view_ holds pointers into the pieces, not copies. The result is therefore usable only while
    // this object lives and its pieces stay unchanged.
    for (int i = 0; i < kPieces; ++i) view_[i] = pieces_[i].data();
    any_._array = view_;
    any_._size = kPieces;
    return &any_;
}

std::string NROXRequest::text() const {
    std::string out;
    for (const std::string& piece : pieces_) out += piece;
    return out;
}

// Appends to out without clearing it. Each input character is looked at once, so the ampersand of
// an entity just written is not escaped again; text that is already escaped, however, would be
// escaped a second time. text and out must be different strings.
void NROXRequest::replaceSpecialXMLChars(const std::string& text, std::string& out) {
    out.reserve(out.size() + text.size());
    for (char c : text) {
        switch (c) {
            case '"': out += "&quot;"; break;
            case '&': out += "&amp;"; break;
            case '\'': out += "&apos;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            default: out += c;
        }
    }
}

std::string NROXRequest::escaped(const std::string& text) {
    std::string out;
    replaceSpecialXMLChars(text, out);
    return out;
}

// True means the attribute has to be left out: it has at least one empty value and its type is not
// exactly the bare word string. Callers skip the attribute on true. An attribute with no values at
// all gives false.
bool NROXRequest::validAttribute(const RBAAttribute& attribute) {
    if (attribute.getDataType() == "string") return false;
    for (const std::string& value : attribute.getValues())
        if (value.empty()) return true;
    return false;
}

void NROXRequest::appendAttributesToStr(const std::vector<RBAAttribute>& list, std::string& out) {
    for (const RBAAttribute& attribute : list) {
        if (validAttribute(attribute)) {
            DVWSOAP_TRACE(&nroxtrc, 1, "%s ERROR: Attribute[%s] is not vaild.  Will not add it to XACML string.\n",
                          "appendAttributesToStr", attribute.getID().c_str());
            continue;
        }
        // All values go inside one attribute element, so an attribute with three values yields one
        // start tag and three value elements.
        out += startTag(attribute.getID(), attribute.getDataType());
        for (const std::string& value : attribute.getValues()) out += valueElement(escaped(value));
        out += "</ns1:Attribute>";
    }
}

// The match is exact and in lower case; Integer or an unknown word falls through to the string
// type.
void NROXRequest::getDataTypeURL(const std::string& word, std::string* type) {
    static const std::pair<const char*, const std::string*> words[] = {
        {"string", &rbatype::kString}, {"integer", &rbatype::kInteger}, {"boolean", &rbatype::kBoolean},
        {"double", &rbatype::kDouble}, {"time", &rbatype::kTime},       {"date", &rbatype::kDate},
        {"x500name", &rbatype::kX500Name}};
    for (const auto& [name, value] : words) {
        if (word == name) {
            *type = *value;
            return;
        }
    }
    *type = rbatype::kString;
}

// The result is the position plus one, so Action at index 2 gives 3. This keeps 0 free to mean an
// unknown word, which the caller uses to keep its default.
int NROXRequest::getCategory(const std::string& word) {
    static const char* const words[] = {"Environment", "Subject", "Action", "Resource"};
    for (int i = 0; i < 4; ++i)
        if (word == words[i]) return i + 1;
    DVWSOAP_TRACE(&nroxtrc, 1, "%s: Input category is bad\n", word.c_str());
    return 0;
}

// Built-in keys are looked up first and return at once, so the configuration cannot change their
// id, type or category. Other keys keep their own name as id and default to a string in the
// environment. For example, a key configured as integer and Subject gets the integer type and
// category 2.
void NROXRequest::getUpdatedAttributeAttrInfo(const std::string& key, std::string* id, std::string* type,
                                              int* category) {
    for (const EnvKey& row : EnvKeysToAttrs) {
        if (key == row.key) {
            *id = row.id;
            *type = rbatype::kString;
            *category = row.category;
            return;
        }
    }
    *id = key;
    std::string configured;
    if (nroxConfig != nullptr && nroxConfig->getAttrDataType(key, &configured) == 0)
        getDataTypeURL(configured, type);
    else
        *type = rbatype::kString;
    *category = 1;
    if (nroxConfig != nullptr && nroxConfig->getAttrCategory(key, &configured) == 0) {
        const int c = getCategory(configured);
        if (c != 0) *category = c;
    }
}

bool NROXRequest::findClientIP(const NROXData& data, std::string* ip) {
    for (const Attribute& record : data.getHttpInfo()) {
        if (record.name == "client_ip") {
            *ip = record.value;
            return true;
        }
    }
    return false;
}

// The first record with the name wins; value is left untouched when none is found.
bool NROXRequest::findCredKey(const NROXData& data, const std::string& name, std::string* value) {
    for (const Attribute& record : data.getCredentials()) {
        if (record.name == name) {
            *value = record.value;
            return true;
        }
    }
    return false;
}

bool NROXRequest::findCredNetworkAddrString(const NROXData& data, std::string* value) {
    return findCredKey(data, "AZN_CRED_NETWORK_ADDRESS_STR", value);
}

// Supplies the address from the credential under the same id that the table gives client_ip, so
// the service sees one attribute name for both sources. Without an address the request goes on,
// with only a trace entry.
void NROXRequest::forceURNClientIP(const NROXData& data) {
    std::string address;
    if (!findCredNetworkAddrString(data, &address)) {
        DVWSOAP_TRACE(&nroxtrc, 1, "forceURNClientIP: the credential has no network address\n");
        return;
    }
    RBAAttribute attribute("urn:corvane:security:subject:ipAddress", rbatype::kString);
    attribute.addValue(address);
    subjects_.push_back(std::move(attribute));
}

// Takes the OAuth scope from the request headers and adds it to resources_. createAttributes turns
// that list into text, so this must run before formatRequest for the scope to reach the document.
void NROXRequest::inspectInputPermInfo(unsigned long permissionInfo) {
    if (permissionInfo == 0) {
        DVWSOAP_TRACE(&nroxtrc, 1, "inspectInputPermInfo: no permission information\n");
        return;
    }
    for (unsigned int i = 0;; ++i) {
        azn_string_t value = nullptr;
        // The index has no known upper bound; the first nonzero status, normally the end of the
        // list, stops the loop.
        if (azn_attrlist_get_entry_string_value(permissionInfo, "HTTP_REQUEST_HEADERS", i, &value) != 0) return;
        const std::string header = value != nullptr ? value : "";
        // The value has been copied into header, so the library's string can be released before
        // any of the exits below.
        azn_release_string(&value);
        const size_t colon = header.find(':');
        if (colon == std::string::npos) {
            DVWSOAP_TRACE(&nroxtrc, 1, "inspectInputPermInfo: a header without a colon\n");
            continue;
        }
        // The whole name before the colon must equal scope in lower case. From "scope: read
        // write", colon is 5 and start becomes 7, giving "read write" as one value. Later scope
        // headers are ignored.
        if (header.compare(0, colon, "scope") != 0) continue;
        size_t start = colon + 1;
        while (start < header.size() && (header[start] == ' ' || header[start] == '\t')) ++start;
        RBAAttribute attribute("urn:corvane:security:resource:oauthScope", rbatype::kString);
        attribute.addValue(header.substr(start));
        resources_.push_back(std::move(attribute));
        return;
    }
}

// Subject attributes are only collected in subjects_, while the other three groups are turned into
// text before the return.
int NROXRequest::createAttributes(NROXData& data, AuditMap* audit, bool provideOldIds) {
    const std::vector<Attribute> records = data.getHttpInfo();
    std::vector<RBAAttribute> environment;
    bool sawClientIp = false;
    bool sawMethod = false;
    for (const Attribute& record : records) {
        RBAAttribute attribute(record.name, rbatype::kString);
        attribute.addValue(record.value);
        // These flags follow the record's name, not its value, so even an empty client_ip or
        // method suppresses the fallback below.
        if (record.name == "client_ip") sawClientIp = true;
        if (record.name == "method") sawMethod = true;
        std::string id, type;
        int category = 1;
        getUpdatedAttributeAttrInfo(record.name, &id, &type, &category);
        attribute.setID(id);
        attribute.setDataType(type);
        switch (category) {
            case 2: subjects_.push_back(std::move(attribute)); break;
            case 3: actions_.push_back(std::move(attribute)); break;
            case 4: resources_.push_back(std::move(attribute)); break;
            default: environment.push_back(std::move(attribute)); break;
        }
    }
    for (const RBAAttribute& attribute : environment) {
        if (validAttribute(attribute)) {
            DVWSOAP_TRACE(&nroxtrc, 1, "%s ERROR: Attribute[%s] is not vaild.  Will not add it to XACML string.\n",
                          "createAttributes", attribute.getID().c_str());
            continue;
        }
        // front() relies on the loop above giving every attribute exactly one value. The audit map
        // receives this escaped form too, not the raw header.
        const std::string value = escaped(attribute.getValues().front());
        // The key the proxy sent the agent under.
        if (audit != nullptr && strcasecmp(attribute.getOldID().c_str(), "header:user-agent") == 0)
            audit->emplace("user-agent", value);
        environmentText_ += startTag(attribute.getID(), attribute.getDataType()) + valueElement(value) +
                            "</ns1:Attribute>";
        // With old ids requested, a uri record appears twice: under its URN and again as uri. A
        // key outside the table keeps its name as id, so it is written once. Only environment
        // attributes are doubled here.
        if (provideOldIds && attribute.getID() != attribute.getOldID())
            environmentText_ += startTag(attribute.getOldID(), attribute.getOldDataType()) + valueElement(value) +
                                "</ns1:Attribute>";
    }
    // The fallbacks have to precede the appendAttributesToStr calls, or the action added here
    // would miss actionText_.
    if (!sawClientIp) forceURNClientIP(data);
    if (!sawMethod) {
        RBAAttribute attribute("urn:oasis:names:tc:xacml:1.0:action:action-id", rbatype::kString);
        attribute.addValue(action_);
        actions_.push_back(std::move(attribute));
    }
    appendAttributesToStr(actions_, actionText_);
    appendAttributesToStr(resources_, resourceText_);
    return 0;
}
