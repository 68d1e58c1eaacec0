// ThreadSanitizer follows each thread's stack; a switch between coroutines
// on one thread must be told to it, or it takes one coroutine's accesses
// for another's and reports races that are none (or misses real ones).
#ifndef KV_FIBER_TSAN_FIBER_H
#define KV_FIBER_TSAN_FIBER_H

#if defined(__SANITIZE_THREAD__)
#define KV_FIBER_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define KV_FIBER_TSAN 1
#endif
#endif

#ifdef KV_FIBER_TSAN
extern "C" {
void* __tsan_get_current_fiber(void);
void* __tsan_create_fiber(unsigned flags);
void __tsan_destroy_fiber(void* fiber);
void __tsan_switch_to_fiber(void* fiber, unsigned flags);
void __tsan_set_fiber_name(void* fiber, const char* name);
}
namespace kv::fiber::tsan {
inline void* current() { return __tsan_get_current_fiber(); }
inline void* create() { return __tsan_create_fiber(0); }
inline void destroy(void* f) { __tsan_destroy_fiber(f); }
inline void switch_to(void* f) { __tsan_switch_to_fiber(f, 0); }
}  // namespace kv::fiber::tsan
#else
namespace kv::fiber::tsan {
inline void* current() { return nullptr; }
inline void* create() { return nullptr; }
inline void destroy(void*) {}
inline void switch_to(void*) {}
}  // namespace kv::fiber::tsan
#endif

#endif
