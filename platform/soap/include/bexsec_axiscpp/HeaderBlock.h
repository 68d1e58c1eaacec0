// A SOAP header block: an element with a namespace, attributes, text and
// child elements, written under soapenv:Header of every request of its stub
// until the stub's blocks are deleted.
#ifndef BEXSEC_AXISCPP_HEADERBLOCK_H
#define BEXSEC_AXISCPP_HEADERBLOCK_H

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace bexsec_axiscpp {

class HeaderBlock {
public:
    // An empty prefix with a namespace makes it the default namespace; an
    // element without a namespace declares none (its prefix, if any, must
    // be declared by an enclosing element).
    HeaderBlock(std::string localName, std::string prefix, std::string uri);
    HeaderBlock(const HeaderBlock&) = delete;
    HeaderBlock& operator=(const HeaderBlock&) = delete;

    // A new last child, owned by this block.
    HeaderBlock* createChild(const char* localName, const char* prefix, const char* uri);
    // An attribute as written ("ValueType", or "wsu:Id" with a prefix in
    // scope); the value is escaped.
    void addAttribute(const char* name, const char* value);
    // The text before the children; escaped.
    void setText(const char* text);

    // The block as XML.
    void appendTo(std::string& out) const;

private:
    void write(std::string& out, const HeaderBlock* parent) const;

    std::string localName_;
    std::string prefix_;
    std::string uri_;
    std::vector<std::pair<std::string, std::string>> attributes_;
    std::string text_;
    std::vector<std::unique_ptr<HeaderBlock>> children_;
};

}  // namespace bexsec_axiscpp

#endif
