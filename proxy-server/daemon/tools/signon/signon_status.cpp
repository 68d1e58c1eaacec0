#include "signon_status.h"

#include <cstdio>

#include "webcore/webmsg.h"
#include "wwa_msgs.h"

namespace signon {
namespace {

struct CodeRow {
    unsigned long code;
    unsigned long status;
};

constexpr CodeRow kCodes[] = {
    {2, 0x14c01391},    {4, 0x14c0138f},    {5, 0x14c0139b},    {6, 0x14c0139c},    {7, 0x14c01390},
    {8, 0x14c01397},    {11, 0x14c013a4},   {13, 0x14c01394},   {14, 0x14c01396},   {17, 0x14c0138d},
    {19, 0x14c0139a},   {24, 0x14c01395},   {28, 0x14c01399},   {29, 0x14c01392},   {31, 0x14c01393},
    {1000, 0x14c0139d}, {1001, 0x14c01387}, {1002, 0x14c01388}, {1003, 0x14c01385}, {1004, 0x14c01384},
    {1005, 0x14c01389}, {1006, 0x14c01386}, {1008, 0x14c013c0}, {1009, 0x14c013c1}, {1012, 0x14c0138b}};

// Codes from here on are no registry statuses with texts.
constexpr unsigned long kLastRegistryText = 0x14c01835;
constexpr unsigned long kUnknownRegistryError = 0x14c0139d;

}  // namespace

std::string message(const std::string& language, unsigned long number) {
    const char* text = webmsg_get_msg(language.c_str(), number);
    return text != nullptr ? text : "";
}

Shown shownLibraryCode(unsigned long code) {
    for (const CodeRow& row : kCodes)
        if (row.code == code) return {row.status, row.status};
    if (code == 0) return {0, 0};
    return {code < kLastRegistryText ? code : kUnknownRegistryError, code};
}

Shown shownStatus(unsigned long code) {
    // The programs' own statuses share the proxy's component prefix.
    if ((code & 0xffff0000UL) == (QNFWA0625E & 0xffff0000UL)) return {code, code};
    return shownLibraryCode(code);
}

std::string resultLine(const std::string& language, const Shown& shown) {
    if (shown.number == 0) return "<br> " + message(language, QNFWA0635E);
    char number[32];
    std::snprintf(number, sizeof number, "%lu", shown.number);
    return "<br> " + message(language, shown.text) + " (" + number + ").\n";
}

std::string resultLine(const std::string& language, unsigned long status) {
    return resultLine(language, Shown{status, status});
}

}  // namespace signon
