// One request of a stub and the answer it got. A request runs in this order:
// initialize, transport properties, SOAP version, operation, the stub's user
// preferences, parameters (or "any" content), invoke, then the readers
// (checkMessage, getCmplxObject, getElementAsInt, getAnyObject, checkFault),
// and unInitialize. Exceptions (AxisException and its kinds) leave invoke
// and the readers.
//
// Writing: one SOAP 1.1 envelope per request, the stub's header blocks under
// soapenv:Header and the operation element, in its namespace, as the only
// child of soapenv:Body. Reading: the answer must be a SOAP 1.1 envelope; a
// fault in its body is kept for checkFault, and checkMessage raises it as an
// exception of code 71.
#ifndef BEXSEC_AXISCPP_CALL_H
#define BEXSEC_AXISCPP_CALL_H

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "bexsec_axiscpp/AxisException.h"
#include "bexsec_axiscpp/AxisTypes.h"
#include "bexsec_axiscpp/SoapSerializer.h"

namespace bexsec_axiscpp {

class AnswerDocument;
class HttpTransport;
class SoapDeserializer;
class Stub;

// What a stub hands its call for each request (Stub::applyUserPreferences).
struct CallSettings {
    std::string endpoint;
    AXIS_PROTOCOL_TYPE protocol = APTHTTP1_1;
    long timeoutSeconds = 0;  // 0: no limit
    std::string user;
    std::string password;
    bool maintainSession = false;
    std::vector<std::pair<std::string, std::string>> properties;  // HTTP headers
    size_t answerLimit = 16u * 1024 * 1024;
    // Connections only to loopback addresses of this host, whatever the
    // endpoint's name resolves to when the connection is made.
    bool loopbackOnly = false;
};

// A SOAP 1.1 fault of an answer.
struct SoapFault {
    std::string code;
    std::string string;
    std::string actor;
    // The detail: the text of the detail element the reader asked for, or
    // the content of <detail> as it came; empty when there is none.
    std::string detail;
};

class Call {
public:
    explicit Call(const Stub* owner);
    Call(const Call&) = delete;
    Call& operator=(const Call&) = delete;
    ~Call();

    // Starts a request (forgets the previous one and its answer) and takes
    // the stub's settings; AXIS_SUCCESS.
    int initialize(PROVIDERTYPE provider);
    int unInitialize();

    // The request's SOAPAction or another HTTP header of this request, null
    // when unset ("SOAPAction" also finds the stub's property). Answer
    // headers are not kept: `response` true gives null.
    const char* getTransportProperty(const char* name, bool response);
    // Kind 0: the SOAPAction of this request. Kinds 4 and 5 stay with the
    // call for all later requests of its stub: 4 "valid-dns=0x<address>",
    // 5 "0x<address>" of the TLS environment (other texts of kind 5, such
    // as "true" or "false", are ignored). AXIS_FAIL for a malformed text.
    int setTransportProperty(AXIS_TRANSPORT_INFORMATION_TYPE kind, const char* value);
    void setSOAPVersion(SOAP_VERSION version);
    // Opens the operation element; everything added after it goes inside.
    void setOperation(const char* name, const char* ns);
    const char* getNamespacePrefix(const char* ns);
    // A parameter element named with its prefix ("ns1:replica"); see
    // XSDTYPE for what `value` points to.
    void addParameter(const void* value, const char* name, XSDTYPE type);
    void addCmplxParameter(void* object, AXIS_SERIALIZE_FUNCT serialize, const char* name, const char* ns);
    void addCmplxArrayParameter(const Axis_Array* array, AXIS_SERIALIZE_FUNCT serialize, const char* name,
                                const char* ns);
    // "any" content: the pieces, one after another, as they are.
    void addAnyObject(const AnyType* any);

    // Sends the request and reads the answer; AXIS_SUCCESS when a SOAP
    // answer (a fault included) came back.
    int invoke();
    // Reads an answer got otherwise (recorded answers in tests, fuzzing)
    // as invoke reads what the transport got.
    int readAnswer(const char* bytes, size_t length, long httpStatus);

    // AXIS_SUCCESS when the body's element is this one (in this namespace
    // when one is given); AXIS_FAIL for another element; a fault raises
    // AxisGenException with AXISC_SOAP_FAULT.
    int checkMessage(const char* name, const char* ns);
    // Children of the answer element (the one checkMessage accepted, else
    // the body's element), read in order as SoapDeserializer reads them.
    void* getCmplxObject(AXIS_DESERIALIZE_FUNCT deserialize, AXIS_OBJECT_CREATE_FUNCT create,
                         AXIS_OBJECT_DELETE_FUNCT destroy, const char* name, const char* ns);
    // A new int (delete it), or null when absent.
    int* getElementAsInt(const char* name, const char* ns);
    // The bytes between the answer element's tags as one piece (free with
    // freeAnyType), or null without an answer element.
    AnyType* getAnyObject();
    // The answer's fault, or null; `detailName` (and `detailNs`) name the
    // element of <detail> whose text is the simple detail.
    const SoapFault* checkFault(const char* detailName, const char* detailNs);
    // The whole fault element as it came, or "" without a fault.
    std::string getFaultAsXMLString();
    // The answer's fault as the exception a stub raises: code, string,
    // actor and the simple detail, or the whole fault as XML text when the
    // detail is empty; nothing without a fault.
    std::optional<OtherFaultException> faultException(const char* detailName, const char* detailNs);

    // What the stub set for the requests (Stub::applyUserPreferences).
    void applySettings(const CallSettings& settings) { settings_ = settings; }

private:
    void requireInitialized(const char* operation) const;
    void requireAnswer(const char* operation) const;
    void failIf(int rc, const char* what) const;
    int answerElement() const;
    std::string envelope() const;

    const Stub* owner_;
    std::unique_ptr<HttpTransport> transport_;
    CallSettings settings_;
    bool initialized_ = false;
    bool operationOpen_ = false;
    std::optional<std::string> soapAction_;
    std::vector<std::pair<std::string, std::string>> headers_;
    // Kept across requests.
    const char* const* acceptedSubjects_ = nullptr;
    void* environment_ = nullptr;
    SoapSerializer body_;
    std::unique_ptr<AnswerDocument> answer_;
    int answerElement_ = -1;
    std::unique_ptr<SoapDeserializer> reader_;
    std::optional<SoapFault> fault_;
};

}  // namespace bexsec_axiscpp

#endif
