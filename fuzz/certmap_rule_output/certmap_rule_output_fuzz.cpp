// A rule's output: either refused or a result strictly inside the text; and
// the same bytes as a certificate value: the document never holds a raw
// markup character from it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "DVWCertRulesEngine.h"
#include "DVWXMLCertificate.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::string result;
    const unsigned long st = DVWCertRulesEngine::frame(text, size > 0 && data[0] == 0xff, result);
    if (st == 0 && (result.size() + 2 > text.size() || text.find(result) == std::string::npos)) abort();
    if (st != 0 && !result.empty()) abort();

    DVWXMLCertificate doc;
    doc.appendPrintable(text.c_str(), static_cast<long>(text.size()));
    for (char c : doc.document())
        if (c == '<' || c == '>' || c == '"' || c == '\'') abort();
    if (DVWCertRulesEngine::withoutComments(text).size() > text.size()) abort();
    return 0;
}
