// The module's options, all arguments joined with a blank after each: an
// option's value runs from behind its name to the first "debug=" or
// "rule=" after it (or the end), without the blanks at its end.
#ifndef CERTMAPPER_OPTIONS_H
#define CERTMAPPER_OPTIONS_H

#include <string>

namespace certmapper {
std::string findOption(const std::string& joined, const std::string& name);
}

#endif
