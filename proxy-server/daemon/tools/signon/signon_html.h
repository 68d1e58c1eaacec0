// Escaping of the values the sign-on password pages write: names and user
// IDs come from the vault and the registry and may hold markup.
#ifndef SIGNON_HTML_H
#define SIGNON_HTML_H

#include <string>
#include <string_view>

namespace signon {

// Text for HTML content or a double-quoted attribute: & < > " ' escaped.
std::string htmlEscape(std::string_view text);

// The inside of a single-quoted script string that stands in an HTML
// attribute (a click handler): every character that could end the string,
// the attribute or the script (quotes, backslash, & < >, control
// characters, line and paragraph separators) as a \xHH or \uHHHH escape, so
// that the attribute holds no character HTML would decode.
std::string scriptStringEscape(std::string_view text);

}  // namespace signon

#endif
