// Random bytes from the toolkit's generator: session keys, session
// identifiers, generated passwords and token prefixes all come from here.
#include <cstdint>
#include <cstring>

#include "webcore/dvwnbr.h"
#include "wwa_msgs.h"
#include "wwm_msgs.h"
#include "wyt_msgs.h"
#include "wyt_nbr_msgs.h"

unsigned long DVWRandom::random(void* buffer, size_t length)
{
    if (length == 0 || buffer == nullptr) return STZ_E_INVALID_ARGUMENT;
    NBR_Context* ctx = DVWNBR::getContext();
    if (ctx == nullptr) return QNFWA0150E;
    if (NBR_RAND_bytes(ctx, static_cast<unsigned char*>(buffer), length) != 1) {
        DVWNBR::logError("NBR_RAND_bytes");
        return QNFYT1220E;
    }
    return 0;
}

extern "C" {

unsigned long dvw_get_random_bytes(void* buffer, size_t length)
{
    return DVWRandom::random(buffer, length);
}

int dvw_get_random_int(void)
{
    unsigned char bytes[4];
    if (DVWRandom::random(bytes, sizeof bytes) != 0) return 0;
    int32_t value;
    std::memcpy(&value, bytes, sizeof value);
    return value;
}

}  // extern "C"
