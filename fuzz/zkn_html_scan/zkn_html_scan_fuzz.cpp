// Walks arbitrary documents tag by tag and attribute by attribute, and
// tokenizes them as command lines: every token lies inside the input, the
// walk always moves on and ends, and tokens never overlap.
#include <stdint.h>
#include <stdlib.h>

#include <vector>

#include "zkn/zkn_html_parser.h"
#include "zkn/zkn_tokenizer.h"

namespace {

const ZKNHTMLParser::TagListEntry kTags[] = {
    {"meta", 4, 1}, {"form", 4, 2}, {"input", 5, 3}, {nullptr, 0, -4}};
const ZKNHTMLParser::TagListEntry kAttributes[] = {{"name", 4, 1}, {"value", 5, 2}, {nullptr, 0, -4}};

void inside(const char* begin, size_t size, const char* data, int length) {
    if (length < 0) abort();
    if (length == 0) return;
    if (data < begin || data + length > begin + size) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The document is copied so that reading past it is caught.
    std::vector<char> copy(reinterpret_cast<const char*>(data), reinterpret_cast<const char*>(data) + size);
    const char* begin = copy.data();
    ZKNBuffer buffer(begin, static_cast<int>(size));
    ZKNHTMLParser parser(buffer);
    int left = static_cast<int>(size);
    while (!parser.end()) {
        ZKNNCPStringRef token;
        int id = parser.tag(kTags, token);
        inside(begin, size, token.getData(), token.getLen());
        if (id > 0) {
            for (int n = 0; n < 1000 && !parser.tagEnd(); ++n) {
                ZKNStringRef name;
                ZKNNCPStringRef value;
                parser.attribute(kAttributes, name, value);
                inside(begin, size, name.getData(), name.getLen());
                inside(begin, size, value.getData(), value.getLen());
                ZKNHTMLParser::compare(value, "Set-Cookie");
                ZKNHTMLParser::compare(value, "Set-Cookie", 3);
            }
        }
        const int now = parser.commit();
        if (now >= left && token.getLen() > 0) abort();
        left = now;
    }
    ZKNTokenizer tokenizer;
    ZKNList<ZKNStringRef> tokens(nullptr, true);
    ZKNStringRef line(begin, static_cast<int>(size));
    if (tokenizer.tokenize(line, tokens) == 0) {
        const char* previousEnd = begin;
        for (auto it = tokens.begin(); it.valid(); it.next()) {
            const ZKNStringRef* t = it.element();
            inside(begin, size, t->getData(), t->getLen());
            if (t->getLen() > 0 && t->getData() < previousEnd) abort();
            if (t->getLen() > 0) previousEnd = t->getData() + t->getLen();
        }
    } else if (!tokens.isEmpty()) {
        abort();
    }
    return 0;
}
