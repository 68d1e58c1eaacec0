// xdomkeygen: writes a new key file for the cross-domain and e-community
// single sign-on tokens. Servers that exchange such tokens are given copies
// of the same file.
//
//   xdomkeygen <file name>
//
// The key is one random triple-DES key (24 bytes), written as 32 characters
// of base64 with nothing else in the file; the file is created 0600. The key
// is never printed.
#include <cstdio>
#include <cstring>

#include "webcore/cdsso/CDSSODesKey.h"
#include "webcore/webmsg.h"
#include "wwa_msgs.h"

#ifndef XDOMKEYGEN_VERSION
#define XDOMKEYGEN_VERSION "0.0.0"
#endif

namespace {

int usage() {
    std::fputs("Usage: xdomkeygen <file name>\n", stdout);
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    kvwrte_msg_init("xdomkeygen", nullptr);
    if (argc != 2) return usage();
    const char* name = argv[1];
    if (std::strcmp(name, "-?") == 0) return usage();
    // The usual answers of the project's tools; a key file is never named so.
    if (std::strcmp(name, "--help") == 0 || std::strcmp(name, "-help") == 0) {
        std::fputs("Usage: xdomkeygen <file name>\n"
                   "Writes a new random key for cross-domain and e-community single sign-on\n"
                   "tokens to the file (created or replaced, readable by its owner only).\n",
                   stdout);
        return 0;
    }
    if (std::strcmp(name, "--version") == 0) {
        std::printf("xdomkeygen %s\n", XDOMKEYGEN_VERSION);
        return 0;
    }
    // Any other word that begins with "-" is an option the tool does not
    // know, not a file to write ("./-name" is one).
    if (name[0] == '-') {
        std::fprintf(stderr, "xdomkeygen: unknown option %s\nUsage: xdomkeygen <file name>\n", name);
        return 1;
    }

    // File names are handed to the system as they were given: on this
    // platform a name's bytes are the name, in any code page.
    CDSSODesKey key(nullptr);
    if (key.generateRandom() != 0 || key.writeToFile(name) != 0) {
        KV_SVC_MSG(trv_svc_handle, wwa_s_cdsso, svc_c_sev_warning, QNFWA1987W, name);
        return 1;
    }
    return 0;
}
