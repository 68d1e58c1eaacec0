// The decision service's answer as the plug-in reads it: the input split
// into up to four fragments (the first byte says where), read for the
// decision, the obligation and the transaction id, whose texts are touched.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "NROXResponse.h"
#include "fuzz_answer_fragments.h"
#include "kv/kv_svc.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    unsigned long status = 0;
    kv_svc_routing("*:DISCARD:", &status);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const size_t cuts = data[0] & 3;
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    FuzzAnswerFragments fragments(text, cuts);
    NROXResponse response;
    response.parse(fragments.any());
    size_t touched = 0;
    if (response.obligation() != nullptr) touched += std::strlen(response.obligation());
    if (response.transactionID() != nullptr) touched += std::strlen(response.transactionID());
    if (response.decision() != nullptr) touched += std::strlen(response.decision());
    // Kept from being optimised away.
    volatile size_t sink = touched;
    (void)sink;
    return 0;
}
