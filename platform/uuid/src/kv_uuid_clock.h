// The clock of the UUID module (100-nanosecond intervals since 15 October
// 1582): the system's, or one a test of the module puts in. Not part of the
// module's interface.
#ifndef KV_UUID_CLOCK_H
#define KV_UUID_CLOCK_H

#include <stdint.h>

namespace kvuuid {
extern uint64_t (*g_clock)();
}  // namespace kvuuid

#endif
