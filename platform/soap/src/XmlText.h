// Escaping of the texts the engine writes into a request.
#ifndef BEXSEC_AXISCPP_XMLTEXT_H
#define BEXSEC_AXISCPP_XMLTEXT_H

#include <string>
#include <string_view>

namespace bexsec_axiscpp::xmltext {

// Element content: "&", "<" and ">" (and a carriage return, which a reader
// would otherwise turn into a line feed) as references.
void appendEscaped(std::string& out, std::string_view text);
// Attribute values: the same and both quotes.
void appendAttributeEscaped(std::string& out, std::string_view text);

}  // namespace bexsec_axiscpp::xmltext

#endif
