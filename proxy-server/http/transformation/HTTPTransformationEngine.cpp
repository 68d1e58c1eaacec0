/*
 * Runs HTTP messages through configured XSLT style sheets and applies the resulting change
 * documents to them. Loading compiles one rule per configuration entry with a shared transformer
 * and stores it by name in a hash table. Processing then picks a rule from the policy value,
 * imports the message into an XML view, transforms the view and hands the output to the view's
 * applyChanges. Rules must be loaded before messages are processed, or each lookup ends in a
 * warning and the message passes unchanged.
 */
#include "http/transformation/HTTPTransformationEngine.h"

#include <cstring>
#include <new>
#include <ostream>
#include <sstream>
#include <streambuf>
#include <string>

#include <xalanc/XSLT/XSLTInputSource.hpp>
#include <xalanc/XSLT/XSLTResultTarget.hpp>
#include <xalanc/XalanTransformer/XalanTransformer.hpp>
#include <xercesc/util/XMLException.hpp>

#include "dvweb/runtime_msg.h"
#include "http/http_request.h"
#include "http/http_response.h"
#include "http/server/h_s_t.h"
#include "http/transformation/HTTPTransformationRule.h"
#include "http/transformation/XMLHTTPRequest.h"
#include "http/transformation/XMLHTTPResponse.h"
#include "kv/kv_svc.h"
#include "wad_msgs.h"
#include "webcore/webmsg.h"
#include "wns_msgs.h"
#include "wwa_azn_msgs.h"
#include "wwa_msgs.h"
#include "xslt_platform.h"

namespace {

// sizeof counts the terminating null of the literal, hence the minus one: "Request=" gives 8 and
// "Response=" gives 9.
constexpr size_t kRequestPrefix = sizeof "Request=" - 1;
constexpr size_t kResponsePrefix = sizeof "Response=" - 1;

HTTPTransformationEngine g_engine;

// Reads a view in place: the processor gets the text without a copy.
class ViewBuffer : public std::streambuf {
public:
    // setg takes non-const pointers, but only the get area is set, so the string is read and not
    // written. The string must outlive the buffer and stay unmodified while it is read.
    explicit ViewBuffer(const std::string& text) {
        char* begin = const_cast<char*>(text.data());
        setg(begin, begin, begin + text.size());
    }
};

// Null and empty text both become "<null>", so the message insert is printable in either case. The
// pointer comes from the transformer and should be used while that object lives.
const char* lastError(const xalanc::XalanTransformer& transformer) {
    const char* text = transformer.getLastError();
    return text != nullptr && *text != '\0' ? text : "<null>";
}

}  // namespace

HTTPTransformationEngine* HTTPTransformationEngine::theEngine_ = &g_engine;

HTTPTransformationEngine::HTTPTransformationEngine() : rules_(true, kSizeHint) {}

HTTPTransformationEngine::~HTTPTransformationEngine() {
    // The compiled style sheets belong to the shared transformer.
    rules_.clear(1);
    delete transformer_;
}

unsigned long HTTPTransformationEngine::initialize(const kvlist_s_t* stanza) { return theEngine_->loadRules(stanza); }

// Registers the trace component and tears nothing down: the rules stay loaded. Until it has run,
// the trace holds no component and its output calls return early.
void HTTPTransformationEngine::finalize() { theEngine_->registerTrace(); }

void HTTPTransformationEngine::registerTrace() { trace_.initialize(kTraceComponent); }

// Loads the rules once; after a success, further calls return 0 without reading the stanza.
// Loading stops at the first entry that fails and returns its status, and initialized_ is set
// after the whole stanza has passed.
unsigned long HTTPTransformationEngine::loadRules(const kvlist_s_t* stanza) {
    if (initialized_) return 0;
    // Xerces and Xalan have to be initialised before a XalanTransformer is constructed, so this
    // comes first.
    xslt_platform_start();
    if (transformer_ == nullptr) {
        transformer_ = new (std::nothrow) xalanc::XalanTransformer();
        if (transformer_ == nullptr) {
            KV_SVC_MSG(trv_svc_handle, wwa_s_general, svc_c_sev_error, QNFWA0150E);
            return QNFWA0150E;
        }
    }
    // A null stanza counts as an empty one: the engine is then initialised with no rules.
    const uint32_t count = stanza != nullptr ? stanza->count : 0;
    for (uint32_t i = 0; i < count; ++i) {
        const config_stanza_entry_t& entry = stanza->entries[i];
        // Entries without a name or a path are skipped, not treated as errors.
        if (entry.name == nullptr || entry.value == nullptr || *entry.name == '\0' || *entry.value == '\0') continue;
        // Two entries with one name would make the choice of rule ambiguous, so a duplicate fails
        // the load.
        if (rules_.find(HashTableKeyString(entry.name)) != nullptr) return xslt_rule_not_loaded;
        auto* rule = new (std::nothrow) HTTPTransformationRule();
        if (rule == nullptr) {
            KV_SVC_MSG(trv_svc_handle, wwa_s_general, svc_c_sev_error, QNFWA0150E);
            return QNFWA0150E;
        }
        ++compilations_;
        unsigned long status = rule->initialize(entry.value, transformer_, &trace_);
        if (status != 0) {
            delete rule;
            return status;
        }
        HashTableKeyString key(entry.name);
        // The key must own its text before it goes into the table. Until put runs nothing else
        // holds the rule, so the failure path deletes it here.
        status = key.takeOwnership();
        if (status != 0) {
            delete rule;
            return status;
        }
        rules_.put(key, rule);
        ++ruleCount_;
    }
    HTTPTRANS_TRACE(&trace_, 6, "RETURN HTTPTransformationEngine::initialize Initialized %d rules.",
                    static_cast<int>(ruleCount_));
    initialized_ = true;
    return 0;
}

HTTPTransformationRule* HTTPTransformationEngine::rule(const char* name) const {
    if (name == nullptr) return nullptr;
    return rules_.find(HashTableKeyString(name));
}

// Finds the rule named after the prefix, which is skipped by length: "Request=login" with length 8
// looks up "login". A bare "Request=" leaves an empty name and is reported like an unknown rule.
// Callers take null as "leave the message alone".
HTTPTransformationRule* HTTPTransformationEngine::ruleOf(const char* policyValue, size_t prefixLength) {
    // A value shorter than its prefix names no rule: nothing past its end
    // is read.
    const char* name = policyValue != nullptr && std::strlen(policyValue) >= prefixLength ? policyValue + prefixLength
                                                                                           : "";
    HTTPTransformationRule* found = *name != '\0' ? rule(name) : nullptr;
    // A rule without a compiled style sheet cannot be run, so it counts as not found.
    if (found == nullptr || found->stylesheet() == nullptr) {
        KV_SVC_MSG(nsupper_svc_handle, wns_s_http, svc_c_sev_warning, QNFNS1209W, name);
        return nullptr;
    }
    return found;
}

// Returns false after logging the reason, and output is then empty because it is cleared first and
// filled only on success. No exception leaves this method.
bool HTTPTransformationEngine::transform(const HTTPTransformationRule* rule, const std::string& view,
                                         std::string* output) {
    output->clear();
    try {
        // Each call has its own transformer because a XalanTransformer must not be used by several
        // threads at once, whereas a compiled style sheet may be shared between them.
        xalanc::XalanTransformer transformer;
        // The source refers to the stream, the stream to the buffer and the buffer to the view, so
        // they are declared in that order and all outlive the transform call.
        ViewBuffer buffer(view);
        std::istream in(&buffer);
        const xalanc::XSLTInputSource source(&in);
        std::ostringstream out;
        const xalanc::XSLTResultTarget target(out);
        const int result = transformer.transform(source, rule->stylesheet(), target);
        if (result != 0) {
            KV_SVC_MSG(nsupper_svc_handle, wns_s_http, svc_c_sev_error, xslt_processor_exception_text,
                       lastError(transformer));
            return false;
        }
        // The whole output, however long: a change document applied cut
        // short would be half a change.
        *output = std::move(out).str();
        return true;
    } catch (const xercesc::XMLException&) {
        KV_SVC_MSG(nsupper_svc_handle, wns_s_http, svc_c_sev_error, xslt_processor_exception_text,
                   transformer_ != nullptr ? lastError(*transformer_) : "<null>");
        return false;
    } catch (...) {
        // Whatever else the processor throws fails this transformation only.
        KV_SVC_MSG(nsupper_svc_handle, wns_s_http, svc_c_sev_error, xslt_processor_exception_text, "<null>");
        return false;
    }
}

// Adds one rule to transform's: empty output is also a failure, since it holds no change document
// to apply. The label goes to the trace and emptyInsert to the error message.
unsigned long HTTPTransformationEngine::run(const HTTPTransformationRule* rule, XMLHTTPMessage* view,
                                            const char* label, const char* emptyInsert, std::string* output) {
    if (!transform(rule, view->view(), output)) return QNFNS1202E;
    trace_.traceDocument(9, __FILE__, __LINE__, label, output->c_str());
    if (output->empty()) {
        KV_SVC_MSG(nsupper_svc_handle, wns_s_http, svc_c_sev_error, xslt_rule_failed, emptyInsert,
                   static_cast<unsigned>(xslt_rule_not_loaded), "--empty--");
        return QNFNS1202E;
    }
    return 0;
}

// Returns 0 when the request was changed or no rule applies, QNFAD0414I when a response was filled
// in instead, and QNFNS1202E on failure.
unsigned long HTTPTransformationEngine::processRequest(const char* policyValue, HTTPRequest* request,
                                                       HTTPResponse* response, h_s_t* h) {
    const HTTPTransformationRule* found = ruleOf(policyValue, kRequestPrefix);
    if (found == nullptr) return 0;
    XMLHTTPRequest view(&trace_);
    view.import(request);
    std::string output;
    unsigned long status = run(found, &view, "HTTPTransformationEngine::processRequest Resultant XMLHTTPRequest: ",
                               "HTTPTransformationEngine::processRequest", &output);
    if (status != 0) return status;
    status = view.applyChanges(output.data());
    // This status means the same output is to be applied to the response. The caller gets the
    // status back, so it can tell a generated response from an ordinary change.
    if (status == QNFAD0414I) {
        XMLHTTPResponse generated(&trace_);
        generated.setMessage(response);
        return generated.applyChanges(output.data()) == 0 ? QNFAD0414I : QNFNS1202E;
    }
    if (status != 0) return QNFNS1202E;
    // The caller may pass no h. The flags are added with OR, so those already set remain.
    if (h != nullptr) {
        if (view.hostChanged()) h->flags |= H_FLAG_DISPATCH_1;
        if (view.uriChanged()) h->flags |= H_FLAG_DISPATCH_2;
    }
    return 0;
}

// Same path as for a request but with a single target, so there is no special status: a failure to
// apply becomes QNFNS1202E, and a missing rule leaves the response as it was.
unsigned long HTTPTransformationEngine::processResponse(const char* policyValue, HTTPResponse* response) {
    const HTTPTransformationRule* found = ruleOf(policyValue, kResponsePrefix);
    if (found == nullptr) return 0;
    XMLHTTPResponse view(&trace_);
    view.import(response);
    std::string output;
    const unsigned long status = run(found, &view,
                                     "HTTPTransformationEngine::processResponse Resultant XMLHTTPResponse: ",
                                     "HTTPTransformationEinge::processResponse", &output);
    if (status != 0) return status;
    return view.applyChanges(output.data()) == 0 ? 0 : QNFNS1202E;
}
