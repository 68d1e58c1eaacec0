// vortaned-secret: stores one protected configuration value (a password the
// daemon's configuration needs) in the 0600 secrets file beside the
// configuration file. The value is read from the first line of standard
// input, so it never appears on a command line or in a process listing.
//
//   vortaned-secret CONFIG-FILE STANZA KEY < value
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>

#include "kv/tool_options.h"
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
    const int done = kvtool::helpAndVersion(argc, argv, "vortaned-secret", VORTANED_SECRET_VERSION, kUsage);
    if (done >= 0) return done;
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
