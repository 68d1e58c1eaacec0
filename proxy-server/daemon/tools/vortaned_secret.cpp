// vortaned-secret: stores one protected configuration value (a password the
// daemon's configuration needs) in the 0600 secrets file beside the
// configuration file. The value is read from the first line of standard
// input, so it never appears on a command line or in a process listing.
//
//   vortaned-secret CONFIG-FILE STANZA KEY < value
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>

#include "ytadmin.h"

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s CONFIG-FILE STANZA KEY < value\n", argv[0]);
        return 2;
    }
    std::string value;
    if (!std::getline(std::cin, value) || value.empty()) {
        std::fprintf(stderr, "%s: no value on standard input\n", argv[0]);
        return 1;
    }
    ytadmin_context* context = nullptr;
    ytadmin_response* response = nullptr;
    if (!ytadmin_context_createlocal(nullptr, nullptr, nullptr, "local", &context, &response)) {
        std::fprintf(stderr, "%s: no administration context\n", argv[0]);
        return 1;
    }
    if (response != nullptr) ytadmin_free(response);
    response = nullptr;
    const int ok = ytadmin_cfg_setvalue(context, argv[1], argv[2], argv[3], value.c_str(), &response);
    std::fill(value.begin(), value.end(), '\0');
    if (!ok) std::fprintf(stderr, "%s: could not store [%s] %s for %s\n", argv[0], argv[2], argv[3], argv[1]);
    if (response != nullptr) ytadmin_free(response);
    response = nullptr;
    ytadmin_context_delete(context, &response);
    if (response != nullptr) ytadmin_free(response);
    ytadmin_free(context);
    return ok ? 0 : 1;
}
