// [server] serving-threads and blocking-threads: the threads that run the
// workers' coroutines (0: one per core) and those for calls that can only
// block (0: the default). Read when the worker pools start.
#ifndef KX_SERVER_CONFIG_KX_SERVING_SETTINGS_H
#define KX_SERVER_CONFIG_KX_SERVING_SETTINGS_H

#include <cstdint>

extern int32_t kx_serving_threads;
extern int32_t kx_blocking_threads;

#endif
