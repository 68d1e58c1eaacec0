// Every form of the replaceable operator new and delete, for the heap
// counters of bench/ (a program's own, or a library loaded first). The one
// file of a program that includes it defines beforehand
//   void* kvbenchNew(size_t size);   // nullptr when there is no memory
//   void* kvbenchNewAligned(size_t size, std::align_val_t alignment);
//   void kvbenchDelete(void* block);
// and gets the plain, array, nothrow, sized and aligned forms of both,
// the throwing ones throwing std::bad_alloc.
#ifndef KV_BENCH_OPERATOR_NEW_FORMS_H
#define KV_BENCH_OPERATOR_NEW_FORMS_H

#include <stddef.h>

#include <new>

namespace kvbench_new_forms {
inline void* orThrow(void* block) {
    if (block == nullptr) throw std::bad_alloc();
    return block;
}
}  // namespace kvbench_new_forms

void* operator new(size_t size) { return kvbench_new_forms::orThrow(kvbenchNew(size)); }
void* operator new[](size_t size) { return kvbench_new_forms::orThrow(kvbenchNew(size)); }
void* operator new(size_t size, const std::nothrow_t&) noexcept { return kvbenchNew(size); }
void* operator new[](size_t size, const std::nothrow_t&) noexcept { return kvbenchNew(size); }
void* operator new(size_t size, std::align_val_t a) { return kvbench_new_forms::orThrow(kvbenchNewAligned(size, a)); }
void* operator new[](size_t size, std::align_val_t a) {
    return kvbench_new_forms::orThrow(kvbenchNewAligned(size, a));
}
void* operator new(size_t size, std::align_val_t a, const std::nothrow_t&) noexcept {
    return kvbenchNewAligned(size, a);
}
void* operator new[](size_t size, std::align_val_t a, const std::nothrow_t&) noexcept {
    return kvbenchNewAligned(size, a);
}
void operator delete(void* block) noexcept { kvbenchDelete(block); }
void operator delete[](void* block) noexcept { kvbenchDelete(block); }
void operator delete(void* block, size_t) noexcept { kvbenchDelete(block); }
void operator delete[](void* block, size_t) noexcept { kvbenchDelete(block); }
void operator delete(void* block, std::align_val_t) noexcept { kvbenchDelete(block); }
void operator delete[](void* block, std::align_val_t) noexcept { kvbenchDelete(block); }
void operator delete(void* block, size_t, std::align_val_t) noexcept { kvbenchDelete(block); }
void operator delete[](void* block, size_t, std::align_val_t) noexcept { kvbenchDelete(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { kvbenchDelete(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { kvbenchDelete(block); }
void operator delete(void* block, std::align_val_t, const std::nothrow_t&) noexcept { kvbenchDelete(block); }
void operator delete[](void* block, std::align_val_t, const std::nothrow_t&) noexcept { kvbenchDelete(block); }

#endif
