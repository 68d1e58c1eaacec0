// Expansion of a page template: every "%NAME%" of a known macro on one line
// is replaced by the macro's value, "%HTTPHDR{name}%" by a request header and
// "%CREDATTR{name}%" by an attribute of the client's credential; any other
// text between '%' characters is copied as it stands.
#ifndef KX_TEMPLATES_TEMPLATE_EXPAND_H
#define KX_TEMPLATES_TEMPLATE_EXPAND_H

#include <cstddef>
#include <string>

#include "azn.h"

class HTTPRequest;
class MacroList;

struct template_values_t {
    const MacroList* macros = nullptr;
    HTTPRequest* request = nullptr;  // for HTTPHDR; may be NULL
    azn_creds_h_t creds = 0;         // for CREDATTR; 0 when none
    bool strict = true;              // [content] strict-macro-filtering
    bool checkLcp = false;           // [content] check-lcp-template-macros
    bool utf8 = true;                // [content] utf8-template-macros-enabled
};

// Appends the expansion of length bytes of text to out.
void expand_template(const char* text, std::size_t length, const template_values_t& values,
                     std::string& out);

// The credential attribute's value as text, false when it cannot be read.
bool credential_attribute(azn_creds_h_t creds, const char* name, std::string& value);

#endif
