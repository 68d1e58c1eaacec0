// Reads arbitrary listing lines into outputs of exactly the promised 251
// bytes: nothing is written past them and every text output is terminated.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "zkn/zkn_ls_cmd_xml.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string line(reinterpret_cast<const char*>(data), size);
    std::vector<char> name(251), description(251);
    int type = 0, attachable = 0;
    if (zkn_ls_cmd_parse_xml(line.c_str(), name.data(), &type, &attachable, description.data()) != 0) return 0;
    if (memchr(name.data(), 0, name.size()) == nullptr || memchr(description.data(), 0, description.size()) == nullptr)
        abort();
    if (attachable != 0 && attachable != 1) abort();
    return 0;
}
