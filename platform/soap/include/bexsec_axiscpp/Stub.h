// The base of every service stub: the endpoint and transport settings of
// its requests, its SOAP header blocks and the one call object that carries
// its requests (and the kept-alive connection to its server). A stub and its
// call are used by one thread at a time.
#ifndef BEXSEC_AXISCPP_STUB_H
#define BEXSEC_AXISCPP_STUB_H

#include <memory>
#include <span>
#include <string>
#include <vector>

#include "bexsec_axiscpp/AxisTypes.h"
#include "bexsec_axiscpp/Call.h"
#include "bexsec_axiscpp/HeaderBlock.h"

namespace bexsec_axiscpp {

class Stub {
public:
    Stub(const char* endpoint, AXIS_PROTOCOL_TYPE protocol);
    Stub(const Stub&) = delete;
    Stub& operator=(const Stub&) = delete;
    virtual ~Stub();

    void setEndPoint(const char* url);
    // Seconds for a whole request (connection, sending, answer); 0: none.
    void setTransportTimeout(long seconds);
    // HTTP basic authentication when a user name is set.
    void setUsername(const char* user);
    void setPassword(const char* password);
    // On: the connection to the server is kept for the next request.
    void setMaintainSession(bool on);
    void setTransportProtocol(AXIS_PROTOCOL_TYPE protocol);
    // An HTTP header of the following requests; "SOAPAction" is the action.
    void setTransportProperty(const char* name, const char* value);
    // The largest answer read (bytes); a larger one fails the request.
    void setAnswerLimit(size_t bytes);
    // On: a request connects to a loopback address only; an endpoint whose
    // name leads anywhere else fails as a transport failure, before any byte
    // is sent. For secrets that may cross plain HTTP on this host alone.
    void setLoopbackOnly(bool on);

    HeaderBlock* createSOAPHeaderBlock(const char* localName, const char* uri, const char* prefix);
    void deleteSOAPHeaderBlocks();
    const std::vector<std::unique_ptr<HeaderBlock>>& headerBlocks() const { return headerBlocks_; }

    // Copies the settings above into the call; every request does so.
    void applyUserPreferences();
    const CallSettings& settings() const { return settings_; }
    Call* getCall() { return call_.get(); }

protected:
    // One document-style request of a generated operation: the action (unless
    // a "SOAPAction" property is set already), SOAP 1.1, the operation in
    // `ns`, each non-empty text of `secure` as a secure-transport property,
    // then the stub's settings. Returns the answer element `answerElement`
    // of `ns` (freed with freeAnyType), or null when the call does not start
    // or another answer comes. A SOAP fault is thrown as OtherFaultException,
    // other failures as the AxisException they are.
    AnyType* invokeDocument(const char* action, const char* operation, const char* ns, const char* answerElement,
                            const AnyType* request, std::span<const std::string> secure);

private:
    CallSettings settings_;
    std::vector<std::unique_ptr<HeaderBlock>> headerBlocks_;
    std::unique_ptr<Call> call_;
};

}  // namespace bexsec_axiscpp

#endif
