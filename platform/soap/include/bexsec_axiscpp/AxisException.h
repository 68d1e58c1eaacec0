// The engine's exceptions. Every failure of a request (transport, HTTP,
// reading the answer) leaves Call::invoke and the readers as one of them; a
// caller that only tells "failed" from "answered" catches AxisException.
#ifndef BEXSEC_AXISCPP_AXISEXCEPTION_H
#define BEXSEC_AXISCPP_AXISEXCEPTION_H

#include <exception>
#include <string>
#include <utility>

namespace bexsec_axiscpp {

// Exception codes.
enum AxisErrorCode {
    AXISC_USAGE = 1,        // an operation out of order or with a bad argument
    AXISC_TRANSPORT = 2,    // no connection, or it broke before the answer was complete
    AXISC_TIMEOUT = 3,      // the transport time-out ended the request
    AXISC_TLS = 4,          // handshake failed or the server certificate was refused
    AXISC_HTTP_STATUS = 5,  // an HTTP status without a SOAP answer
    AXISC_XML = 6,          // the answer is not well-formed, nests too deep or has a DTD
    AXISC_TOO_LARGE = 7,    // the answer is larger than the stub's limit
    AXISC_NOT_SOAP = 8,     // XML, but not a SOAP 1.1 envelope with a body
    AXISC_TYPE = 9,         // a value that is not of its schema type
    AXISC_NO_MEMORY = 10,   // memory ran out
    AXISC_SOAP_FAULT = 71   // a SOAP fault came back instead of the answer element
};

class AxisException : public std::exception {
public:
    AxisException(int code, std::string message) : code_(code), message_(std::move(message)) {}
    const char* what() const noexcept override { return message_.c_str(); }
    int getExceptionCode() const { return code_; }
    const std::string& getMessage() const { return message_; }

private:
    int code_;
    std::string message_;
};

// Raised by the engine itself while sending a request or reading its answer.
class AxisGenException : public AxisException {
public:
    using AxisException::AxisException;
};

// A SOAP fault: its code, string, actor and detail (the service's simple
// detail, or the whole fault as XML text when that is empty).
class OtherFaultException : public AxisException {
public:
    OtherFaultException(std::string faultCode, std::string faultString, std::string faultActor,
                        std::string faultDetail, int exceptionCode = AXISC_SOAP_FAULT)
        : AxisException(exceptionCode, faultString.empty() ? faultCode : faultString),
          faultCode_(std::move(faultCode)),
          faultString_(std::move(faultString)),
          faultActor_(std::move(faultActor)),
          faultDetail_(std::move(faultDetail)) {}
    const std::string& getFaultCode() const { return faultCode_; }
    const std::string& getFaultString() const { return faultString_; }
    const std::string& getFaultActor() const { return faultActor_; }
    const std::string& getFaultDetail() const { return faultDetail_; }

private:
    std::string faultCode_;
    std::string faultString_;
    std::string faultActor_;
    std::string faultDetail_;
};

}  // namespace bexsec_axiscpp

#endif
