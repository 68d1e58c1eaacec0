// The server.xml reader over fuzzed documents: an accepted one names the
// layout it was read as (no servers when neither), and every virtual
// server of the newer layout has a name, an object file and a document
// root. The XML library stays initialised for the whole run, so
// the reader's own initialisation only counts up and down.
#include <stdio.h>
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include <xercesc/util/PlatformUtils.hpp>

#include "fuzz_scratch_file.h"
#include "kv/kv_svc.h"
#include "zkn/config/zkn_server_xml_parser.h"

namespace {

// A failed expectation aborts like a crash and names its line.
[[noreturn]] void failed(int line) {
    fprintf(stderr, "expectation of line %d failed\n", line);
    abort();
}
#define check(condition) ((condition) ? (void)0 : failed(__LINE__))

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Refused documents are logged; keep them off the fuzzer's output.
    unsigned long status = 0;
    kv_svc_routing("*:DISCARD:", &status);
    xercesc::XMLPlatformUtils::Initialize();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static FuzzScratchFile scratch("zkn_server_xml_fuzz");
    if (size > 16384) return 0;
    const char* path = scratch.write(data, size);
    ZKNServerXmlParser parser;
    const uint32_t status = parser.initialize(path);
    if (status != 0) return 0;
    const int version = parser.version();
    check(version >= 0 && version <= 2);
    if (version == 0) check(parser.servers().empty());
    for (const auto& [name, server] : parser.servers()) {
        if (version != 2) continue;
        check(!name.empty());
        check(!server.objectFile.empty());
        check(!server.documentRoot.empty());
    }
    return 0;
}
