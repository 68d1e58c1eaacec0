/*
 * Loads a single transformation rule from a style sheet file. The sheet is first compiled with the
 * caller's transformer, and only if that works is the file read a second time as text, stripped of
 * XML comments and traced. Failures and exceptions are logged and turned into status codes, so the
 * caller has just a number to check.
 */
#include "http/transformation/HTTPTransformationRule.h"

#include <cerrno>
#include <cstdio>
#include <string>

#include <xalanc/XSLT/XSLTInputSource.hpp>
#include <xalanc/XalanTransformer/XalanTransformer.hpp>
#include <xercesc/util/XMLException.hpp>

#include "dvweb/runtime_msg.h"
#include "http/transformation/HTTPTransformationTrace.h"
#include "kv/kv_svc.h"
#include "webcore/webmsg.h"
#include "wwa_azn_msgs.h"
#include "wyt_msgs.h"
#include "xslt_platform.h"

namespace {

// The status of a rule file that cannot be read (no text of its own).
constexpr unsigned long kUnreadable = 0x13212064;

const char* lastError(const xalanc::XalanTransformer* transformer) {
    const char* text = transformer != nullptr ? transformer->getLastError() : nullptr;
    return text != nullptr && *text != '\0' ? text : "<null>";
}

}  // namespace

unsigned long HTTPTransformationRule::initialize(const char* path, xalanc::XalanTransformer* transformer,
                                                 HTTPTransformationTrace* trace) {
    trace_ = trace;
    try {
        const xalanc::XSLTInputSource source(path);
        // The compiled sheet is owned by the transformer, which must therefore outlive the use of
        // this rule.
        const int result = transformer->compileStylesheet(source, stylesheet_);
        if (result != 0) {
            // Leaves no pointer to a sheet that did not compile.
            stylesheet_ = nullptr;
            HTTPTRANS_TRACE(trace_, 9, "Failed to compile the style sheet: %s.", path);
            KV_SVC_MSG(nsupper_svc_handle, wns_s_http, svc_c_sev_error, xslt_rule_failed, path,
                       static_cast<unsigned>(result), lastError(transformer));
            return xslt_rule_not_loaded;
        }
        return loadRule(path);
    } catch (const xercesc::XMLException& e) {
        // Xerces reports its text as XMLCh strings, which need converting before they can be
        // printed with %s.
        const std::string type = xslt_text(e.getType());
        const std::string message = xslt_text(e.getMessage());
        HTTPTRANS_TRACE(trace_, 9, "An xalan exception was caught: %s : %s - %d (0x%x).", type.c_str(),
                        message.c_str(), static_cast<int>(e.getCode()), static_cast<unsigned>(e.getCode()));
        KV_SVC_MSG(nsupper_svc_handle, wns_s_http, svc_c_sev_error, xslt_processor_exception_text,
                   lastError(transformer));
        return xslt_processor_exception;
    } catch (...) {
        KV_SVC_MSG(nsupper_svc_handle, wns_s_http, svc_c_sev_error, xslt_processor_exception_text,
                   lastError(transformer));
        return xslt_processor_exception;
    }
}

unsigned long HTTPTransformationRule::loadRule(const char* path) {
    // The "e" flag sets close-on-exec, so a child process does not inherit the descriptor.
    FILE* file = std::fopen(path, "re");
    if (file == nullptr) {
        // Saved at once, because the logging call may change errno.
        const int error = errno;
        KV_SVC_MSG(webcore_svc_handle, wyt_s_general, svc_c_sev_error, QNFYT0752E, path, error);
        return kUnreadable;
    }
    text_.clear();
    char buffer[4096];
    size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) text_.append(buffer, got);
    std::fclose(file);
    removeComments(text_);
    HTTPTRANS_TRACE(trace_, 9, "%s", text_.c_str());
    return 0;
}

// Removes each comment along with the spaces before it. In "a  <!--x-->b" the comment opens at 3
// and its end mark is at 8; start moves back to 1, ten characters go and "ab" remains.
void HTTPTransformationRule::removeComments(std::string& text) {
    size_t position = 0;
    for (;;) {
        const size_t open = text.find("<!--", position);
        if (open == std::string::npos) return;
        // Searching from open + 4 keeps the dashes of the opening mark from counting as part of
        // the closing one.
        const size_t close = text.find("-->", open + 4);
        // A comment that is never closed stays in the text.
        if (close == std::string::npos) return;
        size_t start = open;
        while (start > 0 && text[start - 1] == ' ') --start;
        text.erase(start, close + 3 - start);
        position = start;
    }
}
