// kvzkn-info: what an installer asks about the plug-in.
//
//   kvzkn-info -status    exit 3 when kvsarnik.conf can be read (the
//                         plug-in is configured; prints "configured"), 0
//                         when not (prints "unconfigured")
//   kvzkn-info -name      prints the product name on a line
//
// Anything else ("-help" among them) prints the usage on standard output,
// as puts would, and exits 1.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "kv/kv_msg.h"
#include "pco_msgs.h"
#include "pic_msgs.h"
#include "zkn/zkn_msg_init.h"
#include "zkn/zkn_path.h"
#include "zkn/zkn_version.h"

ZKN_PROGRAM_VERSION_DATA()

namespace {

void printMessage(unsigned long code, FILE* stream, bool asLine) {
    unsigned long status = 0;
    char* text = kv_msg_get_msg_utf8(code, &status);
    if (text == nullptr) return;
    fputs(text, stream);
    if (asLine) fputc('\n', stream);
    free(text);
}

}  // namespace

int main(int argc, char** argv) {
    zknmsg_init("kvzkn-info", 0);
    if (argc == 2 && strcmp(argv[1], "-status") == 0) {
        const char* etc = zkn_get_path(ZKN_ETC_DIR);
        const std::string path = std::string(etc != nullptr ? etc : "") + "kvsarnik.conf";
        // The exit status is the answer; the word says it to a reader.
        FILE* in = fopen(path.c_str(), "r");
        if (in == nullptr) {
            puts("unconfigured");
            return 0;
        }
        fclose(in);
        puts("configured");
        return 3;
    }
    if (argc == 2 && strcmp(argv[1], "-name") == 0) {
        printMessage(zkn_cfg_s_product_name, stdout, true);
        return 0;
    }
    printMessage(DVZIC0973I, stdout, true);
    return 1;
}
