// Expansion of page templates.
#include "templates/template_expand.h"

#include <cstring>
#include <string_view>

#include "http/http_request.h"
#include "templates/MacroList.h"
#include "templates/macro_escape.h"

namespace {

constexpr const char* kUnknown = "Unknown";

// The text between "<prefix>{" and a final "}", when name has that form.
bool braced(std::string_view name, std::string_view prefix, std::string& inner) {
    if (name.size() < prefix.size() + 2 || name.substr(0, prefix.size()) != prefix ||
        name[prefix.size()] != '{' || name.back() != '}') {
        return false;
    }
    inner.assign(name.substr(prefix.size() + 1, name.size() - prefix.size() - 2));
    return true;
}

// A header or credential value is whatever the client (or its directory
// entry) sent: it is escaped like text in either mode, so that it cannot
// become markup of the page.
void write_outside_value(std::string& out, const char* value) {
    if (value == nullptr) {
        out += kUnknown;
        return;
    }
    out += entity_encode_macro(value, true);
}

}  // namespace

bool credential_attribute(azn_creds_h_t creds, const char* name, std::string& value) {
    if (creds == 0 || name == nullptr) return false;
    azn_string_t text = nullptr;
    if (azn_creds_get_attr_value_string(creds, 0, name, &text) != 0 || text == nullptr) return false;
    value = text;
    azn_release_string(&text);
    return true;
}

void expand_template(const char* text, std::size_t length, const template_values_t& values,
                     std::string& out) {
    out.reserve(out.size() + length + length / 8);
    const char* const end = text + length;
    const char* start = text;  // the first byte not yet written
    const char* scan = text;
    std::string inner;
    while (scan < end) {
        // An opening '%'; newlines before it do not matter.
        const char* open = static_cast<const char*>(std::memchr(scan, '%', static_cast<std::size_t>(end - scan)));
        if (open == nullptr) break;
        const char* close =
            static_cast<const char*>(std::memchr(open + 1, '%', static_cast<std::size_t>(end - open - 1)));
        if (close == nullptr) break;
        // A line feed between them abandons the opening '%': a macro never
        // spans lines. Scanning goes on after the line feed.
        const char* newline =
            static_cast<const char*>(std::memchr(open + 1, '\n', static_cast<std::size_t>(close - open - 1)));
        if (newline != nullptr) {
            scan = newline + 1;
            continue;
        }
        const std::string_view name(open + 1, static_cast<std::size_t>(close - open - 1));
        const int id = name.empty() || name.size() > 16 ? 0 : MacroList::nameToId(name);
        if (id != 0) {
            out.append(start, static_cast<std::size_t>(open - start));
            if (values.macros != nullptr) {
                write_macro_value(out, values.macros->value(id), values.checkLcp, values.utf8);
            }
        } else if (braced(name, "HTTPHDR", inner)) {
            out.append(start, static_cast<std::size_t>(open - start));
            const char* header = values.request != nullptr ? values.request->headers.get(inner.c_str()) : nullptr;
            write_outside_value(out, header);
        } else if (braced(name, "CREDATTR", inner)) {
            out.append(start, static_cast<std::size_t>(open - start));
            std::string attribute;
            write_outside_value(out, credential_attribute(values.creds, inner.c_str(), attribute)
                                         ? attribute.c_str()
                                         : nullptr);
        } else {
            out.append(start, static_cast<std::size_t>(close + 1 - start));
        }
        start = close + 1;
        scan = close + 1;
    }
    out.append(start, static_cast<std::size_t>(end - start));
}
