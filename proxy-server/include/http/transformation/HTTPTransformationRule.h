// One named HTTP transformation rule: an XSLT style sheet compiled once at
// start-up (by the engine's shared transformer, which owns the compiled
// form) and its text, kept for the trace only, with the comments taken out.
#ifndef KX_HTTP_TRANSFORMATION_HTTPTRANSFORMATIONRULE_H
#define KX_HTTP_TRANSFORMATION_HTTPTRANSFORMATIONRULE_H

#include <string>

#include <xalanc/Include/PlatformDefinitions.hpp>

namespace XALAN_CPP_NAMESPACE {
class XalanCompiledStylesheet;
class XalanTransformer;
}

class HTTPTransformationTrace;

class HTTPTransformationRule {
public:
    HTTPTransformationRule() = default;
    HTTPTransformationRule(const HTTPTransformationRule&) = delete;
    HTTPTransformationRule& operator=(const HTTPTransformationRule&) = delete;

    // Compiles the style sheet file and loads its text: 0, or the status of
    // the failure (logged with the path and the processor's last error).
    unsigned long initialize(const char* path, xalanc::XalanTransformer* transformer, HTTPTransformationTrace* trace);
    // Reads the file into the rule text and removes its comments (with the
    // blanks before them): 0, or 0x13212064 after QNFYT0752E.
    unsigned long loadRule(const char* path);

    const xalanc::XalanCompiledStylesheet* stylesheet() const { return stylesheet_; }
    const std::string& text() const { return text_; }

    // XML comments out of a text, each with the blanks (' ') right before it;
    // an unclosed comment stays.
    static void removeComments(std::string& text);

private:
    const xalanc::XalanCompiledStylesheet* stylesheet_ = nullptr;
    std::string text_;
    HTTPTransformationTrace* trace_ = nullptr;
};

#endif
