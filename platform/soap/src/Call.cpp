/*
 * Carries one SOAP request and its answer. initialize copies the owner's settings, setOperation
 * and the add methods write into body_, and invoke wraps that text in an envelope, posts it and
 * hands the bytes to readAnswer, which parses them into answer_ for the check and get methods.
 * initialized_ and operationOpen_ record how far the request has come, and building or sending too
 * early throws AXISC_USAGE. unInitialize clears the exchange but keeps the transport, the TLS
 * environment and the accepted subjects for the next one.
 */
#include "bexsec_axiscpp/Call.h"

#include <strings.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "AnswerDocument.h"
#include "HttpTransport.h"
#include "SoapNames.h"
#include "bexsec_axiscpp/SoapDeserializer.h"
#include "bexsec_axiscpp/Stub.h"
#include "tlk/tlk.h"

namespace bexsec_axiscpp {

namespace {

constexpr const char* kValidDnsPrefix = "valid-dns=";

// An address this process wrote as "0x<hex>"; false for anything else.
bool parseAddress(const char* text, void** out) {
    // At least one character must follow the prefix: "0x" alone is refused, "0x1f" gives 31.
    if (text == nullptr || std::strncmp(text, "0x", 2) != 0 || text[2] == '\0') return false;
    errno = 0;
    char* end = nullptr;
    const unsigned long long value = std::strtoull(text + 2, &end, 16);
    // Text left over after the digits, as in "0x12g", or a value beyond 64 bits is refused, and
    // *out stays untouched.
    if (*end != '\0' || errno == ERANGE) return false;
    *out = reinterpret_cast<void*>(static_cast<uintptr_t>(value));
    return true;
}

std::string trimmed(std::string_view text) {
    const char* blanks = " \t\r\n";
    const size_t first = text.find_first_not_of(blanks);
    // Once a non-blank is found here, the search from the end finds one too. For two blanks, "ab"
    // and a blank, first is 2, the last is 3 and the length is 2.
    if (first == std::string_view::npos) return {};
    return std::string(text.substr(first, text.find_last_not_of(blanks) - first + 1));
}

// A quoted SOAPAction header value, as SOAP 1.1 has it.
std::string soapActionHeader(const std::string& action) {
    // An action that already has its quotes is not quoted twice. The size test keeps a lone quote
    // from counting as both the opening and the closing one.
    if (action.size() >= 2 && action.front() == '"' && action.back() == '"') return "SOAPAction: " + action;
    return "SOAPAction: \"" + action + "\"";
}

// Header names and values come from the program, but a line break would
// start another header.
bool headerSafe(const std::string& text) { return text.find_first_of("\r\n") == std::string::npos; }

}  // namespace

// The owner is kept as a plain pointer and must outlive the call: initialize reads its settings,
// and envelope reads its header blocks.
Call::Call(const Stub* owner) : owner_(owner) {}

// Defined here, where AnswerDocument and HttpTransport are complete types, so that the members
// owning them can delete them.
Call::~Call() = default;

void Call::requireInitialized(const char* operation) const {
    if (!initialized_) throw AxisException(AXISC_USAGE, std::string(operation) + " before Call::initialize");
}

void Call::requireAnswer(const char* operation) const {
    if (answer_ == nullptr) throw AxisException(AXISC_USAGE, std::string(operation) + " without an answer");
}

void Call::failIf(int rc, const char* what) const {
    if (rc != AXIS_SUCCESS) throw AxisException(AXISC_USAGE, std::string("cannot write ") + what);
}

// Another provider is turned down before anything is cleared. Otherwise a former exchange is
// dropped and the settings are copied, so later changes to the owner's settings count only after
// the next initialize.
int Call::initialize(PROVIDERTYPE provider) {
    if (provider != DOC_PROVIDER) return AXIS_FAIL;
    unInitialize();
    if (owner_ != nullptr) settings_ = owner_->settings();
    for (const auto& property : settings_.properties) {
        // SOAPAction is kept apart from the other headers because invoke must quote it and send it
        // exactly once. If it is given twice, the last one wins; other names are all sent,
        // repeated or not.
        if (strcasecmp(property.first.c_str(), "SOAPAction") == 0)
            soapAction_ = property.second;
        else
            headers_.push_back(property);
    }
    initialized_ = true;
    return AXIS_SUCCESS;
}

int Call::unInitialize() {
    initialized_ = false;
    operationOpen_ = false;
    soapAction_.reset();
    headers_.clear();
    body_.reset();
    // The reader is built on *answer_, so it goes before the answer does.
    reader_.reset();
    answer_.reset();
    answerElement_ = -1;
    fault_.reset();
    return AXIS_SUCCESS;
}

// Finds request properties only; for a response the result is null. The pointer leads into this
// object's own strings and lasts until the property is changed or the call is initialized again.
const char* Call::getTransportProperty(const char* name, bool response) {
    if (name == nullptr || response) return nullptr;
    if (strcasecmp(name, "SOAPAction") == 0) return soapAction_ ? soapAction_->c_str() : nullptr;
    for (const auto& header : headers_)
        if (strcasecmp(header.first.c_str(), name) == 0) return header.second.c_str();
    return nullptr;
}

int Call::setTransportProperty(AXIS_TRANSPORT_INFORMATION_TYPE kind, const char* value) {
    switch (kind) {
        case SOAPACTION_HEADER:
            if (value == nullptr)
                soapAction_.reset();
            else
                soapAction_ = value;
            return AXIS_SUCCESS;
        // The value is text of the form "valid-dns=0x..." holding the address of a subject list.
        // Only the pointer is kept, so the list must stay alive while requests use it. Null or
        // empty text removes it, and text of another form fails and keeps the former list.
        case VALID_DNS_PROPERTY: {
            if (value == nullptr || *value == '\0') {
                acceptedSubjects_ = nullptr;
                return AXIS_SUCCESS;
            }
            void* address = nullptr;
            if (std::strncmp(value, kValidDnsPrefix, std::strlen(kValidDnsPrefix)) != 0 ||
                !parseAddress(value + std::strlen(kValidDnsPrefix), &address))
                return AXIS_FAIL;
            acceptedSubjects_ = static_cast<const char* const*>(address);
            return AXIS_SUCCESS;
        }
        // Here the address stands without a prefix. Text that is no address still answers
        // AXIS_SUCCESS and leaves the former environment in place.
        case SECURE_PROPERTIES: {
            if (value == nullptr || *value == '\0') {
                environment_ = nullptr;
                return AXIS_SUCCESS;
            }
            void* address = nullptr;
            if (parseAddress(value, &address)) environment_ = address;
            return AXIS_SUCCESS;
        }
    }
    return AXIS_FAIL;
}

void Call::setSOAPVersion(SOAP_VERSION version) {
    if (version != SOAP_VER_1_1) throw AxisException(AXISC_USAGE, "only SOAP 1.1 is spoken");
}

// Opens the element that the parameters go into; it stays open until invoke closes it. One call
// carries one operation, so a second one before invoke throws.
void Call::setOperation(const char* name, const char* ns) {
    requireInitialized("Call::setOperation");
    if (operationOpen_) throw AxisException(AXISC_USAGE, "the operation is already set");
    failIf(body_.startElement(name, ns), "the operation element");
    operationOpen_ = true;
}

const char* Call::getNamespacePrefix(const char* ns) { return body_.getNamespacePrefix(ns); }

void Call::addParameter(const void* value, const char* name, XSDTYPE type) {
    if (!operationOpen_) throw AxisException(AXISC_USAGE, "a parameter before the operation");
    failIf(body_.serializeAsElement(name, nullptr, value, type), name != nullptr ? name : "a parameter");
}

void Call::addCmplxParameter(void* object, AXIS_SERIALIZE_FUNCT serialize, const char* name, const char* ns) {
    if (!operationOpen_) throw AxisException(AXISC_USAGE, "a parameter before the operation");
    failIf(body_.serializeCmplxElement(object, serialize, name, ns), name != nullptr ? name : "a parameter");
}

void Call::addCmplxArrayParameter(const Axis_Array* array, AXIS_SERIALIZE_FUNCT serialize, const char* name,
                                  const char* ns) {
    if (!operationOpen_) throw AxisException(AXISC_USAGE, "a parameter before the operation");
    failIf(body_.serializeCmplxArray(array, serialize, name, ns), name != nullptr ? name : "an array");
}

// Each piece goes into the operation element as raw markup, without escaping, so it must be
// well-formed by itself. Null pieces are skipped.
void Call::addAnyObject(const AnyType* any) {
    if (!operationOpen_) throw AxisException(AXISC_USAGE, "content before the operation");
    if (any == nullptr) return;
    for (int i = 0; i < any->_size; ++i) {
        const char* piece = any->_array[i];
        if (piece != nullptr) failIf(body_.serializeRaw(piece, std::strlen(piece)), "the content");
    }
}

// Must run after the open elements of body_ are closed, as invoke does, since its text is pasted
// in as it stands.
std::string Call::envelope() const {
    std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><";
    out += soapnames::kEnvelopePrefix;
    out += ":Envelope xmlns:";
    out += soapnames::kEnvelopePrefix;
    out += "=\"";
    out += soapnames::kEnvelopeNamespace;
    out += "\" xmlns:xsd=\"";
    out += soapnames::kSchemaNamespace;
    out += "\" xmlns:xsi=\"";
    out += soapnames::kInstanceNamespace;
    out += "\">";
    const auto* blocks = owner_ != nullptr ? &owner_->headerBlocks() : nullptr;
    if (blocks != nullptr && !blocks->empty()) {
        // From here on the prefix is spelled out, so kEnvelopePrefix must hold the same "soapenv"
        // for the tags to match the declaration above.
        out += "<soapenv:Header>";
        for (const auto& block : *blocks) block->appendTo(out);
        out += "</soapenv:Header>";
    }
    out += "<soapenv:Body>";
    out += body_.text();
    out += "</soapenv:Body></soapenv:Envelope>";
    return out;
}

int Call::invoke() {
    requireInitialized("Call::invoke");
    if (!operationOpen_) throw AxisException(AXISC_USAGE, "no operation to invoke");
    while (body_.inElement()) body_.endElement();
    // Another invoke without a new setOperation throws.
    operationOpen_ = false;

    HttpRequest request;
    request.url = settings_.endpoint;
    request.body = envelope();
    request.headers.push_back("Content-Type: text/xml; charset=utf-8");
    // An unset action is sent as an empty quoted value, so the header is present in every request.
    const std::string action = soapAction_.value_or("");
    if (!headerSafe(action)) throw AxisException(AXISC_USAGE, "a SOAPAction that is not one header line");
    request.headers.push_back(soapActionHeader(action));
    for (const auto& header : headers_) {
        if (!headerSafe(header.first) || !headerSafe(header.second) || header.first.empty())
            throw AxisException(AXISC_USAGE, "a transport property that is not one header line");
        request.headers.push_back(header.first + ": " + header.second);
    }
    request.timeoutSeconds = settings_.timeoutSeconds;
    request.user = settings_.user;
    request.password = settings_.password;
    request.keepAlive = settings_.maintainSession;
    request.answerLimit = settings_.answerLimit;
    request.loopbackOnly = settings_.loopbackOnly;
    // Without APTHTTPS the environment is not handed over, and HttpTransport::post refuses an
    // https: endpoint that has none.
    if (settings_.protocol == APTHTTPS) {
        request.environment = static_cast<tlk_env_handle>(environment_);
        request.acceptedSubjects = acceptedSubjects_;
    }
    // Made on first use and then kept, so that later requests can use its open connections.
    if (transport_ == nullptr) transport_ = std::make_unique<HttpTransport>();
    HttpAnswer answer;
    transport_->post(request, &answer);
    return readAnswer(answer.body.data(), answer.body.size(), answer.status);
}

// Takes 200 and 500 only, as SOAP 1.1 sends faults with status 500. answer_ is set at the very
// end, so after a throw there is no answer and the get methods refuse to run.
int Call::readAnswer(const char* bytes, size_t length, long httpStatus) {
    reader_.reset();
    answerElement_ = -1;
    fault_.reset();
    answer_.reset();
    if (httpStatus != 200 && httpStatus != 500)
        throw AxisGenException(AXISC_HTTP_STATUS, "the server answered with HTTP status " + std::to_string(httpStatus));
    // A limit of 0 means none. With a limit of 10, an answer of 10 bytes passes and one of 11
    // throws.
    if (length > settings_.answerLimit && settings_.answerLimit != 0)
        throw AxisGenException(AXISC_TOO_LARGE, "the answer is larger than the limit");
    auto document = std::make_unique<AnswerDocument>();
    try {
        document->parse(std::string(bytes != nullptr ? bytes : "", bytes != nullptr ? length : 0));
    } catch (const AxisException& e) {
        // A 500 often carries a plain error page; the status then tells more than a complaint
        // about its XML.
        if (httpStatus == 500)
            throw AxisGenException(AXISC_HTTP_STATUS, "the server answered with HTTP status 500 and no SOAP fault");
        throw;
    }
    if (httpStatus == 500 && !document->isFault())
        throw AxisGenException(AXISC_HTTP_STATUS, "the server answered with HTTP status 500 and no SOAP fault");
    answer_ = std::move(document);
    return AXIS_SUCCESS;
}

// The element chosen by checkMessage, or else the body's first element; -1 for an empty body.
// Needs answer_ to be set.
int Call::answerElement() const { return answerElement_ >= 0 ? answerElement_ : answer_->bodyElement(); }

// A fault throws with its faultstring, while a different name or namespace only gives AXIS_FAIL. A
// null or empty ns accepts any namespace.
int Call::checkMessage(const char* name, const char* ns) {
    requireAnswer("Call::checkMessage");
    if (answer_->isFault()) {
        const int faultString = answer_->child(answer_->bodyElement(), "faultstring");
        throw AxisGenException(AXISC_SOAP_FAULT,
                               "a SOAP fault came back: " +
                                   (faultString >= 0 ? trimmed(answer_->text(faultString)) : std::string()));
    }
    const int body = answer_->bodyElement();
    if (body < 0 || name == nullptr || answer_->localName(body) != name) return AXIS_FAIL;
    if (ns != nullptr && *ns != '\0' && answer_->ns(body) != ns) return AXIS_FAIL;
    answerElement_ = body;
    // Dropping the reader makes the next get method build a new one on this element.
    reader_.reset();
    return AXIS_SUCCESS;
}

void* Call::getCmplxObject(AXIS_DESERIALIZE_FUNCT deserialize, AXIS_OBJECT_CREATE_FUNCT create,
                           AXIS_OBJECT_DELETE_FUNCT destroy, const char* name, const char* ns) {
    requireAnswer("Call::getCmplxObject");
    if (answerElement() < 0) return nullptr;
    // One reader serves successive get calls on the same answer, so what it keeps between calls
    // carries over.
    if (reader_ == nullptr) reader_ = std::make_unique<SoapDeserializer>(*answer_, answerElement());
    void* object = reader_->getCmplxObject(deserialize, create, destroy, name, ns);
    // A null object alone is no error and is passed on; the reader's status decides.
    if (reader_->getStatus() != AXIS_SUCCESS)
        throw AxisGenException(reader_->getStatus(), std::string("the answer's ") + (name != nullptr ? name : "") +
                                                         " could not be read");
    return object;
}

int* Call::getElementAsInt(const char* name, const char* ns) {
    requireAnswer("Call::getElementAsInt");
    if (answerElement() < 0) return nullptr;
    if (reader_ == nullptr) reader_ = std::make_unique<SoapDeserializer>(*answer_, answerElement());
    int* value = reader_->getElementAsInt(name, ns);
    if (reader_->getStatus() != AXIS_SUCCESS)
        throw AxisGenException(reader_->getStatus(), std::string("the answer's ") + (name != nullptr ? name : "") +
                                                         " is not an int");
    return value;
}

// Hands over the element's content byte for byte as one piece, so entity references stay
// unresolved and namespaces declared further out are not repeated. The caller owns the result and
// releases it with freeAnyType, which is why the array and the piece come from malloc.
AnyType* Call::getAnyObject() {
    requireAnswer("Call::getAnyObject");
    const int element = answerElement();
    if (element < 0) return nullptr;
    const std::string_view content = answer_->content(element);
    auto* any = new AnyType();
    any->_array = static_cast<char**>(std::malloc(sizeof(char*)));
    char* piece = static_cast<char*>(std::malloc(content.size() + 1));
    if (any->_array == nullptr || piece == nullptr) {
        // The piece is not in the array yet, so freeAnyType would not reach it.
        std::free(piece);
        freeAnyType(any);
        throw AxisGenException(AXISC_NO_MEMORY, "no memory for the answer's content");
    }
    std::memcpy(piece, content.data(), content.size());
    piece[content.size()] = '\0';
    any->_array[0] = piece;
    any->_size = 1;
    return any;
}

// Gives null when there is no answer or no fault. The result points into fault_ and is overwritten
// by the next checkFault and dropped by readAnswer or unInitialize.
const SoapFault* Call::checkFault(const char* detailName, const char* detailNs) {
    if (answer_ == nullptr || !answer_->isFault()) return nullptr;
    const int fault = answer_->bodyElement();
    SoapFault f;
    auto textOf = [&](const char* child) {
        const int c = answer_->child(fault, child);
        return c >= 0 ? trimmed(answer_->text(c)) : std::string();
    };
    f.code = textOf("faultcode");
    f.string = textOf("faultstring");
    f.actor = textOf("faultactor");
    const int detail = answer_->child(fault, "detail");
    if (detail >= 0) {
        // A child named detailName yields its trimmed text; without one the detail's raw content
        // is used. If msg holds "low", asking for msg gives "low", and asking for another name
        // gives the whole msg element with its tags.
        const int simple = detailName != nullptr ? answer_->child(detail, detailName, detailNs != nullptr ? detailNs : "")
                                                 : -1;
        f.detail = simple >= 0 ? trimmed(answer_->text(simple)) : trimmed(answer_->content(detail));
    }
    fault_ = std::move(f);
    return &*fault_;
}

std::string Call::getFaultAsXMLString() {
    if (answer_ == nullptr || !answer_->isFault()) return {};
    return std::string(answer_->outer(answer_->bodyElement()));
}

std::optional<OtherFaultException> Call::faultException(const char* detailName, const char* detailNs) {
    const SoapFault* fault = checkFault(detailName, detailNs);
    if (fault == nullptr) return std::nullopt;
    // A fault without detail is reported with the XML of the whole fault element instead.
    std::string detail = fault->detail.empty() ? getFaultAsXMLString() : fault->detail;
    return OtherFaultException(fault->code, fault->string, fault->actor, std::move(detail), AXISC_SOAP_FAULT);
}

}  // namespace bexsec_axiscpp
