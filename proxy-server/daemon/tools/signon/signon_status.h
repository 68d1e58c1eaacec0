// The result line of the sign-on password pages: the program's own statuses
// and the codes of the registry adapter, shown as statuses of the registry
// catalog with their texts.
#ifndef SIGNON_STATUS_H
#define SIGNON_STATUS_H

#include <string>

namespace signon {

// What a result line shows: the message whose text it prints, and the number.
struct Shown {
    unsigned long text;
    unsigned long number;
};

// The status a code of the registry adapter or vault is shown as.
Shown shownLibraryCode(unsigned long code);

// A status the programs give themselves (of their own catalog) as it is;
// every other code as shownLibraryCode shows it.
Shown shownStatus(unsigned long code);

// "<br> <text>" for 0 (the text of "Completed successfully."), else
// "<br> <text> (<decimal number>).\n"; texts in the page's language (a
// message without one is an empty text).
std::string resultLine(const std::string& language, const Shown& shown);
// For the program's own statuses: their own text and code.
std::string resultLine(const std::string& language, unsigned long status);

// The text of a message in the page's language, "" without one.
std::string message(const std::string& language, unsigned long number);

}  // namespace signon

#endif
