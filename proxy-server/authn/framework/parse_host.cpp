/*
 * Skips blanks, then measures a host up to a slash, a port colon or the end: "[::1]:80" gives 5.
 */
#include "authn/mgmt_pages.h"

int parse_host(const char** cursor, int* length) {
    *length = -1;
    const char* text = *cursor;
    while (*text == ' ' || *text == '\t') ++text;
    *cursor = text;
    bool bracket = *text == '[';
    int n = 0;
    for (; text[n] != '\0' && text[n] != '/'; ++n) {
        if (bracket && text[n] == ']') {
            bracket = false;
        } else if (!bracket && text[n] == ':') {
            break;
        }
    }
    *length = n;
    return n;
}
