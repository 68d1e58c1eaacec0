// A small pool of threads for calls that can only block (a library that
// waits inside: libcurl, LDAP, Kerberos, a directory or session-server
// exchange). A coroutine hands the call over and parks; the pool's thread
// runs it and resumes the coroutine, so no serving thread waits in it.
// Off a coroutine the call simply runs on the caller's thread.
//
// The pool is started with the serving threads and stopped with them.
#ifndef KV_FIBER_BLOCKING_POOL_H
#define KV_FIBER_BLOCKING_POOL_H

#include <cstdint>
#include <optional>
#include <type_traits>
#include <utility>

namespace kv::fiber {

class BlockingPool {
  public:
    static constexpr int32_t kDefaultThreads = 8;
    static void setCount(int32_t threads);  // for the next start (0: the default)
    static void acquire();
    static void release();
    static int32_t threads();
    // Calls running on the pool's threads now.
    static int32_t busy();

    // Runs `fn(arg)` as above.
    static void run(void (*fn)(void*), void* arg);

    template <typename F>
    static auto call(F&& f) -> decltype(f()) {
        using R = decltype(f());
        if constexpr (std::is_void_v<R>) {
            auto thunk = [](void* p) { (*static_cast<std::remove_reference_t<F>*>(p))(); };
            run(thunk, &f);
        } else {
            struct Box {
                std::remove_reference_t<F>* fn;
                std::optional<R> value;
            } box{&f, std::nullopt};
            auto thunk = [](void* p) {
                auto* b = static_cast<Box*>(p);
                b->value.emplace((*b->fn)());
            };
            run(thunk, &box);
            return std::move(*box.value);
        }
    }
};

}  // namespace kv::fiber

#endif
