// vortaned-secret: stores one protected configuration value (a password the
// daemon's configuration needs) in the 0600 secrets file beside the
// configuration file. The value is read from the first line of standard
// input, so it never appears on a command line or in a process listing.
//
//   vortaned-secret CONFIG-FILE STANZA KEY < value
#include <getopt.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>

#include "ytadmin.h"

#ifndef VORTANED_SECRET_VERSION
#define VORTANED_SECRET_VERSION "0.0.0"
#endif

namespace {

const char* kUsage =
    "usage: vortaned-secret CONFIG-FILE STANZA KEY < value\n"
    "       vortaned-secret --help | --version\n"
    "Stores the first line of standard input as the protected value [STANZA] KEY\n"
    "of the configuration file, in the 0600 secrets file beside it.\n";

int failure(const std::string& message) {
    std::cerr << "vortaned-secret: " << message << "\n";
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    static const option options[] = {{"help", no_argument, nullptr, 'h'},
                                     {"version", no_argument, nullptr, 'V'},
                                     {nullptr, 0, nullptr, 0}};
    opterr = 0;
    for (;;) {
        const int c = getopt_long(argc, argv, "+h", options, nullptr);
        if (c == -1) break;
        if (c == 'h') {
            std::cout << kUsage;
            return 0;
        }
        if (c == 'V') {
            std::cout << "vortaned-secret " << VORTANED_SECRET_VERSION << "\n";
            return 0;
        }
        return failure(std::string("unknown option ") +
                       (optopt != 0 ? std::string("-") + static_cast<char>(optopt) : std::string(argv[optind - 1])) +
                       " (see vortaned-secret --help)");
    }
    if (argc - optind != 3) return failure("needs CONFIG-FILE STANZA KEY (see vortaned-secret --help)");
    const char* config = argv[optind];
    const char* stanza = argv[optind + 1];
    const char* key = argv[optind + 2];
    // The secrets file is made beside the configuration: a mistyped name
    // must not leave one beside nothing.
    struct stat st {};
    if (stat(config, &st) != 0) return failure(std::string(config) + ": " + std::strerror(errno));
    if (!S_ISREG(st.st_mode)) return failure(std::string(config) + ": not a configuration file");

    std::string value;
    if (!std::getline(std::cin, value) || value.empty()) return failure("no value on standard input");
    ytadmin_context* context = nullptr;
    ytadmin_response* response = nullptr;
    if (!ytadmin_context_createlocal(nullptr, nullptr, nullptr, "local", &context, &response)) {
        std::fill(value.begin(), value.end(), '\0');
        return failure("no administration context");
    }
    if (response != nullptr) ytadmin_free(response);
    response = nullptr;
    const int ok = ytadmin_cfg_setvalue(context, config, stanza, key, value.c_str(), &response);
    std::fill(value.begin(), value.end(), '\0');
    if (response != nullptr) ytadmin_free(response);
    response = nullptr;
    ytadmin_context_delete(context, &response);
    if (response != nullptr) ytadmin_free(response);
    ytadmin_free(context);
    if (!ok) return failure(std::string("could not store [") + stanza + "] " + key + " for " + config);
    return 0;
}
