#include "zkn/zkn_getopt.h"

#include <stdio.h>
#include <string.h>

#include "nqe/nqe.h"
#include "zkn/zkn_code_pages.h"

char* zkn_optarg = nullptr;
int zkn_optind = 1;
int zkn_optopt = 0;

namespace {
const char* scanPosition = "";
}

void zkn_getopt_reset(void) {
    zkn_optarg = nullptr;
    zkn_optopt = 0;
    zkn_optind = 1;
    scanPosition = "";
}

int zkn_getopt(int argc, char** argv, const char* optionLetters) {
    if (*scanPosition == '\0') {
        if (zkn_optind >= argc) return -1;
        const char* argument = argv[zkn_optind];
        if (argument == nullptr || argument[0] != '-' || argument[1] == '\0') return -1;
        if (strcmp(argument, "--") == 0) {
            ++zkn_optind;
            return -1;
        }
        scanPosition = argument + 1;
    }
    zkn_optopt = static_cast<unsigned char>(*scanPosition++);
    const char* letter =
        zkn_optopt == ':' ? nullptr : nqe_strchr(zknsvc_get_local_code_page(), optionLetters, zkn_optopt);
    if (letter == nullptr) {
        ++zkn_optind;
        scanPosition = "";
        return '?';
    }
    if (letter[1] != ':') {
        zkn_optarg = nullptr;
        if (*scanPosition == '\0') ++zkn_optind;
        return zkn_optopt;
    }
    if (*scanPosition != '\0') {
        zkn_optarg = const_cast<char*>(scanPosition);
    } else if (zkn_optind + 1 >= argc) {
        scanPosition = "";
        fprintf(stderr, "%s: %s: %c\n", "getopt", "option requires an argument", zkn_optopt);
        return -1;
    } else {
        zkn_optarg = argv[++zkn_optind];
    }
    ++zkn_optind;
    scanPosition = "";
    return zkn_optopt;
}
