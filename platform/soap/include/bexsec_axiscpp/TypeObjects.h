// The make and delete functions that the engine calls for a hand-written
// message type T, and the move of an array the engine read as one block of
// objects into the type's form (one object per element). Release frees an
// object and what it points to; ReleaseFields frees only what it points to.
#ifndef BEXSEC_AXISCPP_TYPEOBJECTS_H
#define BEXSEC_AXISCPP_TYPEOBJECTS_H

#include <cstddef>
#include <new>

#include "bexsec_axiscpp/AxisTypes.h"

namespace bexsec_axiscpp {

// One object, or a block of count objects; a block made from an existing
// one takes over its objects' fields.
template <typename T>
void* createTypeObjects(void* existing, bool array, int count) {
    if (!array) return new (std::nothrow) T();
    if (count < 0) return nullptr;
    T* block = new (std::nothrow) T[static_cast<size_t>(count)];
    if (block != nullptr && existing != nullptr) {
        T* from = static_cast<T*>(existing);
        for (int i = 0; i < count; ++i) {
            block[i] = from[i];
            from[i] = T();
        }
    }
    return block;
}

template <typename T, void (*Release)(T*), void (*ReleaseFields)(T*)>
void deleteTypeObjects(void* object, bool array, int count) {
    if (object == nullptr) return;
    if (!array) {
        Release(static_cast<T*>(object));
        return;
    }
    T* block = static_cast<T*>(object);
    for (int i = 0; i < count; ++i) ReleaseFields(&block[i]);
    delete[] block;
}

// The fields move out of the block into new objects, and the block is then
// deleted empty. Without memory nothing moves: *out stays null, the block
// is deleted with everything it holds, and the answer is false.
template <typename T>
bool moveTypeBlock(Axis_Block block, AXIS_OBJECT_DELETE_FUNCT destroy, T*** out, int* count) {
    *out = nullptr;
    *count = 0;
    if (block.block == nullptr || block.count <= 0) return true;
    T* objects = static_cast<T*>(block.block);
    T** pointers = new (std::nothrow) T*[static_cast<size_t>(block.count)];
    bool ok = pointers != nullptr;
    for (int i = 0; ok && i < block.count; ++i) {
        pointers[i] = new (std::nothrow) T(objects[i]);
        if (pointers[i] == nullptr) {
            // The copies made so far share the block's fields: only they go.
            for (int j = 0; j < i; ++j) delete pointers[j];
            delete[] pointers;
            pointers = nullptr;
            ok = false;
        }
    }
    if (ok) {
        for (int i = 0; i < block.count; ++i) objects[i] = T();
        *out = pointers;
        *count = block.count;
    }
    destroy(block.block, true, block.count);
    return ok;
}

}  // namespace bexsec_axiscpp

#endif
