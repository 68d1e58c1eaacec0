#include "DVWCertRulesEngine.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <istream>
#include <mutex>
#include <ostream>
#include <sstream>
#include <streambuf>

#include <xalanc/XSLT/XSLTInputSource.hpp>
#include <xalanc/XSLT/XSLTResultTarget.hpp>
#include <xalanc/XalanTransformer/XalanTransformer.hpp>
#include <xercesc/util/PlatformUtils.hpp>
#include <xercesc/util/XMLException.hpp>

#include "DVWTraceHelper.h"
#include "DVWXMLCertificate.h"

namespace {

constexpr unsigned long kRuleFailed = 0x1005b3b4;
constexpr unsigned long kRuleFailedLog = 0x1005b3b5;
constexpr unsigned long kXmlException = 0x1005b3d0;
constexpr unsigned long kXmlExceptionLog = 0x1005b3d1;
constexpr unsigned long kNoRule = 0x13212064;
constexpr unsigned long kCannotOpen = 0x38ad52e0;  // QNFYT0752E

// Xerces-C counts its initialisations; Xalan-C's transformer set-up is
// done once for the process (the reverse proxy's own transformations
// share it).
void startXml() {
    static std::once_flag once;
    std::call_once(once, [] {
        xercesc::XMLPlatformUtils::Initialize();
        xalanc::XalanTransformer::initialize();
    });
}

const char* errorText(const xalanc::XalanTransformer* t) {
    const char* text = t != nullptr ? t->getLastError() : nullptr;
    return text != nullptr && *text != '\0' ? text : "<null>";
}

// The transformation's output into a fixed buffer; what does not fit is
// dropped and remembered as a cut.
class FixedBuffer : public std::streambuf {
public:
    FixedBuffer() { setp(data_, data_ + sizeof data_); }
    std::string text() const { return std::string(data_, static_cast<size_t>(pptr() - pbase())); }
    bool cut() const { return cut_; }

protected:
    int_type overflow(int_type c) override {
        if (!traits_type::eq_int_type(c, traits_type::eof())) cut_ = true;
        return traits_type::not_eof(c);
    }
    std::streamsize xsputn(const char* s, std::streamsize n) override {
        const std::streamsize room = epptr() - pptr();
        const std::streamsize take = n < room ? n : room;
        std::memcpy(pptr(), s, static_cast<size_t>(take));
        pbump(static_cast<int>(take));
        if (take < n) cut_ = true;
        return n;
    }

private:
    char data_[DVWCertRulesEngine::kOutputLimit];
    bool cut_ = false;
};

class TextBuffer : public std::streambuf {
public:
    explicit TextBuffer(const std::string& text) {
        char* begin = const_cast<char*>(text.data());
        setg(begin, begin, begin + text.size());
    }
};

}  // namespace

DVWCertRulesEngine::~DVWCertRulesEngine() {
    // The process ends with the module: the style sheet stays with the
    // transformer, which is left to the exit.
}

std::string DVWCertRulesEngine::withoutComments(std::string text) {
    size_t p = 0;
    while (true) {
        size_t start = text.find("<!--", p);
        if (start == std::string::npos) break;
        const size_t end = text.find("-->", start + 4);
        if (end == std::string::npos) break;
        while (start > 0 && text[start - 1] == ' ') --start;
        text.erase(start, end + 3 - start);
        p = start;
    }
    return text;
}

unsigned long DVWCertRulesEngine::loadRule(const char* ruleFile) {
    std::ifstream in(ruleFile != nullptr ? ruleFile : "", std::ios::binary);
    if (!in) {
        dvw_log_status(kCannotOpen, "Could not open file (%s, %d)", ruleFile != nullptr ? ruleFile : "", errno);
        return kNoRule;
    }
    std::stringstream text;
    text << in.rdbuf();
    ruleText_ = withoutComments(text.str());
    DVW_TRACE(5, "rule: %s", ruleText_.c_str());
    return 0;
}

unsigned long DVWCertRulesEngine::initialize(const char* ruleFile) {
    try {
        startXml();
        if (transformer_ == nullptr) transformer_ = new xalanc::XalanTransformer();
        const xalanc::XSLTInputSource source(ruleFile);
        const xalanc::XalanCompiledStylesheet* compiled = nullptr;
        if (const int rc = transformer_->compileStylesheet(source, compiled); rc != 0 || compiled == nullptr) {
            dvw_log_status(kRuleFailedLog, "%s%x%s", ruleFile, static_cast<unsigned>(kRuleFailed),
                           errorText(transformer_));
            return kRuleFailed;
        }
        stylesheet_ = compiled;
        if (unsigned long st = loadRule(ruleFile); st != 0) return st;
        attrMap_.initialize(ruleText_);
        return 0;
    } catch (...) {
        dvw_log_status(kXmlExceptionLog, "%s", errorText(transformer_));
        return kXmlException;
    }
}

unsigned long DVWCertRulesEngine::frame(const std::string& output, bool cut, std::string& result) {
    result.clear();
    if (output.empty()) {
        dvw_log_status(kRuleFailedLog, "%s%x%s", "certmapper", static_cast<unsigned>(kRuleFailed), "--empty--");
        return kRuleFailed;
    }
    if (cut) {
        dvw_log_status(kRuleFailedLog, "%s%x%s", "certmapper", static_cast<unsigned>(kRuleFailed),
                       "--the rule's output was cut: it is longer than the result buffer--");
        return kRuleFailed;
    }
    const char* space = " \t\r\n\f\v";
    const size_t first = output.find_first_not_of(space);
    const size_t last = output.find_last_not_of(space);
    if (first == std::string::npos || first == last || output[first] != '!' || output[last] != '!') {
        dvw_log_status(kRuleFailedLog, "%s%x%s", "certmapper", static_cast<unsigned>(kRuleFailed), output.c_str());
        return kRuleFailed;
    }
    result = output.substr(first + 1, last - first - 1);
    DVW_TRACE(3, "  result: %s", result.c_str());
    return 0;
}

unsigned long DVWCertRulesEngine::evaluate(const ytauthn_ssl_info_t* elements, std::string& result) const {
    result.clear();
    DVWXMLCertificate document;
    if (unsigned long st = document.import(attrMap_, elements); st != 0) return st;
    if (DVWTraceHelper::enabled(5)) DVW_TRACE(5, "document: %s", document.document().c_str());
    if (stylesheet_ == nullptr) return kRuleFailed;
    FixedBuffer out;
    // A transformer of its own for every evaluation: they run in parallel
    // over the one compiled style sheet.
    xalanc::XalanTransformer transformer;
    try {
        TextBuffer in(document.document());
        std::istream input(&in);
        std::ostream output(&out);
        const xalanc::XSLTInputSource source(input);
        xalanc::XSLTResultTarget target(output);
        if (transformer.transform(source, stylesheet_, target) != 0) {
            dvw_log_status(kXmlExceptionLog, "%s", errorText(&transformer));
            return kXmlException;
        }
        output.flush();
    } catch (...) {
        dvw_log_status(kXmlExceptionLog, "%s", errorText(&transformer));
        return kXmlException;
    }
    return frame(out.text(), out.cut(), result);
}
