#include "XmlText.h"

namespace bexsec_axiscpp::xmltext {

namespace {

void append(std::string& out, std::string_view text, bool attribute) {
    size_t plain = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        const char* reference = nullptr;
        switch (text[i]) {
            case '&': reference = "&amp;"; break;
            case '<': reference = "&lt;"; break;
            case '>': reference = "&gt;"; break;
            case '\r': reference = "&#13;"; break;
            case '"': reference = attribute ? "&quot;" : nullptr; break;
            case '\'': reference = attribute ? "&apos;" : nullptr; break;
            // Tabs and line feeds in an attribute would read back as blanks.
            case '\t': reference = attribute ? "&#9;" : nullptr; break;
            case '\n': reference = attribute ? "&#10;" : nullptr; break;
            default: break;
        }
        if (reference == nullptr) continue;
        out.append(text.substr(plain, i - plain));
        out.append(reference);
        plain = i + 1;
    }
    out.append(text.substr(plain));
}

}  // namespace

void appendEscaped(std::string& out, std::string_view text) { append(out, text, false); }

void appendAttributeEscaped(std::string& out, std::string_view text) { append(out, text, true); }

}  // namespace bexsec_axiscpp::xmltext
