/*
 * Gives objects an identity by address until a subclass overrides it. Since equals goes through
 * the virtual compare, a new compare changes equality too, and hash must then be overridden to
 * agree.
 */
#include "zfc/ZObject.h"

#include <functional>

ZObject_7_0_0::~ZObject_7_0_0() = default;

std::uint32_t ZObject_7_0_0::hash() const {
    const auto address = reinterpret_cast<std::uintptr_t>(this);
    return static_cast<std::uint32_t>(std::hash<std::uintptr_t>{}(address));
}

int ZObject_7_0_0::compare(const ZObject_7_0_0& other) const {
    const auto a = reinterpret_cast<std::uintptr_t>(this);
    const auto b = reinterpret_cast<std::uintptr_t>(&other);
    return a < b ? -1 : (a > b ? 1 : 0);
}

ZObject_7_0_0* ZObject_7_0_0::clone() const { return nullptr; }

bool ZObject_7_0_0::equals(const ZObject_7_0_0& other) const { return compare(other) == 0; }
