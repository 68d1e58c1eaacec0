// The command line and the response file of the configuration program.
#ifndef DVWEBCFG_WEBCMDLINE_H
#define DVWEBCFG_WEBCMDLINE_H

#include <string>

#include "webcfg/WebConfigOptions.h"

namespace webcfg {

class WebCmdLine {
public:
    // 0 options read; 2 an error that calls for the usage text; 3 finished
    // or an error already explained; 4 "-interactive".
    int parse(int argc, char** argv, OptionTable& table, const char* stanza);

private:
    int parse_other_options(int argc, char** argv, OptionTable& table);
    int parse_rspfile(const std::string& stanza, OptionTable& table);
    void process_help(int argc, char** argv, OptionTable& table);
    void print_operations(const OptionTable& table);
};

// "yes"/"y" 1, "no"/"n" 0 (exactly); 0 on success, 1 for any other text.
int lparseBoolean(const WebConfigOptions* option, unsigned& flag);

void printUsage();

}  // namespace webcfg

#endif
