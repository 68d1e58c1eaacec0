/*
 * Orders two holders by the signed 32-bit difference of their values; other types go to the base
 * class.
 */
#include "server/logging/KXPtrHolder.h"

int KXPtrHolder::compare(const ZObject_7_0_0& other) const {
    const auto* holder = dynamic_cast<const KXPtrHolder*>(&other);
    if (holder == nullptr) return ZObject_7_0_0::compare(other);
    return static_cast<int32_t>(static_cast<uint32_t>(value_) - static_cast<uint32_t>(holder->value_));
}
