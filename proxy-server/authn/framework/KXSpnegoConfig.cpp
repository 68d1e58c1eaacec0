#include "authn/KXSpnegoConfig.h"

#include <cstdint>

std::uint32_t KXSpnegoConfig::hash() const {
    return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(credential_));
}

int KXSpnegoConfig::compare(const ZObject_7_0_0& other) const {
    const auto* o = dynamic_cast<const KXSpnegoConfig*>(&other);
    if (o == nullptr) return ZObject_7_0_0::compare(other);
    const auto a = reinterpret_cast<std::intptr_t>(credential_);
    const auto b = reinterpret_cast<std::intptr_t>(o->credential_);
    return a < b ? -1 : a > b ? 1 : 0;
}

ZObject_7_0_0* KXSpnegoConfig::clone() const { return new KXSpnegoConfig(principal_, credential_, length_); }
