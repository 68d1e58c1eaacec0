#include "DVWXMLCertificate.h"

#include <cstdio>

namespace {

constexpr uint32_t kSubjectDn = 616;
constexpr uint32_t kIssuerDn = 656;

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// An element's length: a negative one means the element has no value.
int32_t lengthOf(const ytauthn_cert_element_t& e) { return static_cast<int32_t>(e.size); }

}  // namespace

const char* const DVWXMLCertificate::xmlPrefix_ =
    "<?xml version=\"1.0\" encoding='UTF-8'?>\n"
    "<XMLUMI>\n"
    "<qmvtser:STSCanonUser xmlns:qmvtser=\"urn:corvane:names:XRVOX:1.0:qmvtser\">\n";
const char* const DVWXMLCertificate::xmlSuffix_ =
    "</qmvtser:STSCanonUser>\n"
    "</XMLUMI>\n";

void DVWXMLCertificate::appendPrintable(const char* text, long count) {
    if (text == nullptr) return;
    long i = 0;
    auto more = [&] { return (count < 0 || i < count) && text[i] != '\0'; };
    while (more()) {
        auto byte = static_cast<unsigned char>(text[i++]);
        if (byte == '\\' && more() && hexValue(text[i]) >= 0) {
            int value = hexValue(text[i++]);
            if (more() && hexValue(text[i]) >= 0) value = value * 16 + hexValue(text[i++]);
            byte = static_cast<unsigned char>(value);
        }
        switch (byte) {
            case '"': document_ += "&quot;"; break;
            case '&': document_ += "&amp;"; break;
            case '\'': document_ += "&apos;"; break;
            case '<': document_ += "&lt;"; break;
            case '>': document_ += "&gt;"; break;
            default:
                if (byte < 0x20 && byte != '\t' && byte != '\n' && byte != '\r') {
                    char ref[8];
                    std::snprintf(ref, sizeof ref, "&#x%02x;", byte);
                    document_ += ref;
                } else {
                    document_ += static_cast<char>(byte);
                }
        }
    }
}

unsigned long DVWXMLCertificate::import(const DVWTlkitAttrMap& map, const ytauthn_ssl_info_t* info) {
    document_.clear();
    document_ += xmlPrefix_;
    const ytauthn_cert_element_t* subject = nullptr;
    const uint32_t count = info != nullptr && info->elements != nullptr ? info->count : 0;
    for (uint32_t i = 0; i < count; ++i) {
        const ytauthn_cert_element_t& e = info->elements[i];
        if (e.type == kSubjectDn && e.data != nullptr && lengthOf(e) >= 0) {
            subject = &e;
            break;
        }
    }
    document_ += "  <qmvtser:Principal>\n    <qmvtser:Attribute name=\"name\">\n      <qmvtser:Value>";
    if (subject != nullptr) appendPrintable(static_cast<const char*>(subject->data), -1);
    else document_ += "unknown";
    document_ += "</qmvtser:Value>\n    </qmvtser:Attribute>\n  </qmvtser:Principal>\n";
    document_ += "  <qmvtser:AttributeList>\n";
    for (uint32_t i = 0; i < count; ++i) {
        const ytauthn_cert_element_t& e = info->elements[i];
        const char* name = nullptr;
        if (lengthOf(e) < 0 || e.data == nullptr) continue;
        if (unsigned long st = map.mapElement(e.type, &name); st != 0) {
            document_.clear();
            return st;
        }
        if (name == nullptr) continue;
        document_ += "    <qmvtser:Attribute name=\"";
        document_ += name;
        document_ += "\" type=\"urn:corvane:security:tlkit\">\n      <qmvtser:Value>";
        const bool toNul = e.type == kSubjectDn || e.type == kIssuerDn || e.size == 0;
        appendPrintable(static_cast<const char*>(e.data), toNul ? -1 : static_cast<long>(e.size));
        document_ += "</qmvtser:Value>\n    </qmvtser:Attribute>\n";
    }
    document_ += "  </qmvtser:AttributeList>\n";
    document_ += xmlSuffix_;
    return 0;
}
