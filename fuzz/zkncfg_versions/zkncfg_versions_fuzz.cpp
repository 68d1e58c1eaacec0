// The readers of a web server's version over fuzzed input: the Apache
// server's "-V" report (a version of 1 to 4, or none with the text after
// the report line's "/", which is part of the input) and the first line of
// the second product's version file (one of its known versions).
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "zkn_apache_ssl_config.h"
#include "zkn_apache_vqn_config.h"

namespace {

[[noreturn]] void failed(int line) {
    fprintf(stderr, "expectation of line %d failed\n", line);
    abort();
}
#define check(condition) ((condition) ? (void)0 : failed(__LINE__))

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string report(reinterpret_cast<const char*>(data), size);
    std::string text;
    bool sawLine = false;
    const int version = ZKNApacheSSLConfig::parseVersionReport(report, text, sawLine);
    check(version >= 0 && version <= 4);
    if (version != 0) check(sawLine);
    if (version == 0 && sawLine) check(text == "unknown" || report.find(text) != std::string::npos);
    if (!sawLine) check(report.find("Server version:") == std::string::npos);

    // The version file's first line, as read: at most 79 characters.
    char line[80];
    const size_t n = size < sizeof line - 1 ? size : sizeof line - 1;
    memcpy(line, data, n);
    line[n] = '\0';
    const int vqn = ZKNApacheVQNConfig::versionOfSignature(line);
    check(vqn == 1 || vqn == 2 || vqn == 6 || vqn == 7 || vqn == 8);
    return 0;
}
