// The token service's validation answer as the OAuth plug-in reads it: the
// status, the decision, the attributes (whose texts are touched) and the
// expiry, with space encoding on or off as the first byte says.
#include <cstddef>
#include <cstdint>
#include <string>

#include "DVWOAuthRSTR.h"
#include "kv/kv_svc.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    unsigned long status = 0;
    kv_svc_routing("*:DISCARD:", &status);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    DVWOAuthRSTR answer((data[0] & 1) != 0);
    answer.parseText(text);
    size_t touched = 0;
    answer.attributes().forEach([&](const std::string& name, const std::vector<std::string>& values) {
        touched += name.size();
        for (const std::string& v : values) touched += v.size();
    });
    // Kept from being optimised away.
    volatile size_t sink = touched;
    (void)sink;
    return 0;
}
