/*
 * Builds a tree of SOAP header elements and writes it as XML text. Each block owns its children;
 * appendTo starts at the top, and write calls itself for every child, passing itself as the parent
 * so that namespaces are declared only where needed.
 */
#include "bexsec_axiscpp/HeaderBlock.h"

#include "XmlText.h"

namespace bexsec_axiscpp {

HeaderBlock::HeaderBlock(std::string localName, std::string prefix, std::string uri)
    : localName_(std::move(localName)), prefix_(std::move(prefix)), uri_(std::move(uri)) {}

// The new block stays owned by this one, and the pointer remains valid when more children are
// added. Null strings count as empty.
HeaderBlock* HeaderBlock::createChild(const char* localName, const char* prefix, const char* uri) {
    children_.push_back(std::make_unique<HeaderBlock>(localName != nullptr ? localName : "",
                                                      prefix != nullptr ? prefix : "", uri != nullptr ? uri : ""));
    return children_.back().get();
}

void HeaderBlock::addAttribute(const char* name, const char* value) {
    attributes_.emplace_back(name != nullptr ? name : "", value != nullptr ? value : "");
}

void HeaderBlock::setText(const char* text) { text_ = text != nullptr ? text : ""; }

void HeaderBlock::appendTo(std::string& out) const { write(out, nullptr); }

void HeaderBlock::write(std::string& out, const HeaderBlock* parent) const {
    const std::string name = prefix_.empty() ? localName_ : prefix_ + ":" + localName_;
    out += '<';
    out += name;
    // A namespace is declared where it changes from the parent's.
    const bool declare = !uri_.empty() && (parent == nullptr || parent->prefix_ != prefix_ || parent->uri_ != uri_);
    // Under a parent with prefix a and uri u1, a child with the same pair declares nothing, while
    // prefix b with u1 does.
    if (declare) {
        out += prefix_.empty() ? " xmlns=\"" : " xmlns:" + prefix_ + "=\"";
        xmltext::appendAttributeEscaped(out, uri_);
        out += '"';
    }
    for (const auto& attribute : attributes_) {
        out += ' ';
        out += attribute.first;
        out += "=\"";
        xmltext::appendAttributeEscaped(out, attribute.second);
        out += '"';
    }
    if (text_.empty() && children_.empty()) {
        out += "/>";
        return;
    }
    out += '>';
    // All text comes before the first child.
    xmltext::appendEscaped(out, text_);
    for (const auto& child : children_) child->write(out, this);
    out += "</";
    out += name;
    out += '>';
}

}  // namespace bexsec_axiscpp
