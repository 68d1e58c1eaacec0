// The input up to the first zero byte is the granted action set, the rest
// the required one.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "zkn/core/zkn_action_group_list.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const char* text = reinterpret_cast<const char*>(data);
    const void* zero = memchr(data, 0, size);
    size_t first = zero != nullptr ? static_cast<size_t>(static_cast<const uint8_t*>(zero) - data) : size;
    size_t rest = zero != nullptr ? size - first - 1 : 0;
    ZKNActionGroupList granted, required;
    granted.initialize(ZKNStringRef(text, static_cast<int>(first)));
    required.initialize(ZKNStringRef(text + first + (zero != nullptr ? 1 : 0), static_cast<int>(rest)));
    granted.resolveActionGroupList(required);
    required.resolveActionGroupList(granted);
    return 0;
}
