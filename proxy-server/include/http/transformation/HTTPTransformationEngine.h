// The HTTP transformation engine: the named rules of the stanza
// "http-transformations" (rule name = style sheet file), compiled once at
// start-up and run on requests and responses whose protected-object policy
// names them in its "HTTPTransformation" attribute ("Request=<rule>",
// "Response=<rule>"). Each transformation writes the XML view of the
// message, runs the rule over it with a transformer of its own and applies
// the change document the rule produced, whole.
//
// The rules are written once, before the workers start, and only read
// afterwards (no lock).
#ifndef KX_HTTP_TRANSFORMATION_HTTPTRANSFORMATIONENGINE_H
#define KX_HTTP_TRANSFORMATION_HTTPTRANSFORMATIONENGINE_H

#include <atomic>
#include <cstdint>
#include <string>

#include "dvweb/HashTableKeyString.h"
#include "hashTable.h"
#include "http/transformation/HTTPTransformationTrace.h"
#include "server/config/kx_config.h"

class HTTPRequest;
class HTTPResponse;
class HTTPTransformationRule;
class XMLHTTPMessage;
struct h_s_t;

#include <xalanc/Include/PlatformDefinitions.hpp>

namespace XALAN_CPP_NAMESPACE {
class XalanTransformer;
}

class HTTPTransformationEngine {
public:
    static constexpr uint32_t kSizeHint = 20;
    static constexpr const char* kTraceComponent = "kvweb.http.transformation";

    HTTPTransformationEngine();
    ~HTTPTransformationEngine();
    HTTPTransformationEngine(const HTTPTransformationEngine&) = delete;
    HTTPTransformationEngine& operator=(const HTTPTransformationEngine&) = delete;

    // The engine of the process.
    static HTTPTransformationEngine* theEngine_;
    // theEngine_'s rules from the stanza's entries (once; a second call
    // answers 0). 0 or a status: 0x1005b3b4 for a rule name given twice,
    // a rule's failure (logged with its path) otherwise.
    static unsigned long initialize(const kvlist_s_t* stanza);
    // Registers theEngine_'s trace component.
    static void finalize();

    // The same on this engine.
    unsigned long loadRules(const kvlist_s_t* stanza);
    void registerTrace();

    // The rule of that name (exact), or null.
    HTTPTransformationRule* rule(const char* name) const;
    uint32_t ruleCount() const { return ruleCount_; }
    // Style sheets compiled so far (each rule once).
    uint32_t compilations() const { return compilations_; }

    // policyValue: "Request=" and the rule name. 0 (done, or no such rule:
    // the request passes unchanged), QNFAD0414I (the rule generated the
    // response in `response`; the request must not be forwarded) or
    // QNFNS1202E. After a change, h (may be null) gets bit 0x1000 when a
    // "host" header was changed and 0x2000 when the URI was replaced.
    unsigned long processRequest(const char* policyValue, HTTPRequest* request, HTTPResponse* response, h_s_t* h);
    // policyValue: "Response=" and the rule name. 0 or QNFNS1202E.
    unsigned long processResponse(const char* policyValue, HTTPResponse* response);

    HTTPTransformationTrace& traceObject() { return trace_; }

    // Runs a compiled rule over a view: true with the whole output, false
    // (logged) when the processor failed.
    bool transform(const HTTPTransformationRule* rule, const std::string& view, std::string* output);

private:
    // The rule named after `prefixLength` characters of the policy value,
    // or null (logged).
    HTTPTransformationRule* ruleOf(const char* policyValue, size_t prefixLength);
    unsigned long run(const HTTPTransformationRule* rule, XMLHTTPMessage* view, const char* label,
                      const char* emptyInsert, std::string* output);

    bool initialized_ = false;
    xalanc::XalanTransformer* transformer_ = nullptr;
    hashTable<HashTableKeyString, HTTPTransformationRule> rules_;
    uint32_t ruleCount_ = 0;
    uint32_t compilations_ = 0;
    HTTPTransformationTrace trace_;
};

#endif
