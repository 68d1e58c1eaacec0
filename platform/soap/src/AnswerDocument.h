// The answer of a request read with expat into a compact element tree: for
// each element its namespace and local name, its own text, whether it is
// xsi:nil, and where its start tag, content and end tag lie in the answer's
// bytes (so that "any" content and the fault are handed out byte for byte).
// Reading refuses a DTD (so no entity can be declared), nesting beyond a
// depth, more elements than a bound, and any answer that is not a SOAP 1.1
// envelope with a body.
#ifndef BEXSEC_AXISCPP_ANSWERDOCUMENT_H
#define BEXSEC_AXISCPP_ANSWERDOCUMENT_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace bexsec_axiscpp {

class AnswerDocument {
public:
    static constexpr int kMaxDepth = 64;
    static constexpr size_t kMaxElements = 500000;

    struct Element {
        uint32_t ns;     // index into names
        uint32_t local;  // index into names
        int32_t parent;
        int32_t firstChild;
        int32_t lastChild;
        int32_t nextSibling;
        bool nil;
        uint32_t textOffset;  // into the text arena
        uint32_t textLength;
        size_t outerBegin;  // '<' of the start tag
        size_t innerBegin;  // after the start tag
        size_t innerEnd;    // '<' of the end tag
        size_t outerEnd;    // after the end tag
    };

    // Reads the answer (kept); throws AxisGenException with AXISC_XML or
    // AXISC_NOT_SOAP.
    void parse(std::string bytes);

    // The element of the body (its first child element), or -1.
    int bodyElement() const { return bodyElement_; }
    // Element children in order: first, then next.
    int firstChild(int element) const;
    int nextSibling(int element) const;
    const Element& element(int index) const { return elements_[static_cast<size_t>(index)]; }
    std::string_view ns(int element) const { return names_[elements_[static_cast<size_t>(element)].ns]; }
    std::string_view localName(int element) const { return names_[elements_[static_cast<size_t>(element)].local]; }
    // The element's own character data (the text between its children).
    std::string_view text(int element) const;
    // The bytes between its start and end tag, and the whole element.
    std::string_view content(int element) const;
    std::string_view outer(int element) const;
    // The first child with this local name (and namespace, when given).
    int child(int element, std::string_view local, std::string_view ns = {}) const;

    // Whether the body element is a SOAP 1.1 fault.
    bool isFault() const;

private:
    friend struct AnswerParse;

    std::string bytes_;
    std::vector<Element> elements_;
    std::vector<std::string> names_;
    std::string textArena_;
    int bodyElement_ = -1;
};

}  // namespace bexsec_axiscpp

#endif
