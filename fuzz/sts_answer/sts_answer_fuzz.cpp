// A token service's answer as the token client scans it: the input split
// into fragments (the first byte says how many and whether XML tokens are
// kept), every token read and touched; the expiry reader on the rest.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz_answer_fragments.h"
#include "kv/kv_svc.h"
#include "rvox/DVWRVOXTokenRsp.h"
#include "rvox/dvw_sts_expiry.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    unsigned long status = 0;
    kv_svc_routing("*:DISCARD:", &status);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const size_t cuts = data[0] & 3;
    const bool preserve = (data[0] & 4) != 0;
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    int64_t when = 0;
    dvwsts::parseExpiry(text.data(), text.size(), &when);
    FuzzAnswerFragments fragments(text, cuts);
    DVWRVOXTokenRsp reader(preserve, fragments.any());
    for (int i = 0; i < 64 && reader.parseNext(); ++i) {
        char* token = reader.takeToken();
        volatile size_t length = token != nullptr ? std::strlen(token) : 0;
        (void)length;
        std::free(token);
    }
    return 0;
}
