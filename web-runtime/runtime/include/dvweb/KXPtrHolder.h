// One pointer (or pointer-sized number) as a foundation object, so that it
// can value or key the foundation hash map. The holder neither owns nor
// frees what it points to.
#ifndef DVWEB_KXPTRHOLDER_H
#define DVWEB_KXPTRHOLDER_H

#include <cstdint>

#include "zfc/ZObject.h"

class KXPtrHolder : public ZObject_7_0_0 {
public:
    explicit KXPtrHolder(const void* pointer) : value_(reinterpret_cast<std::intptr_t>(pointer)) {}
    explicit KXPtrHolder(long value) : value_(static_cast<std::intptr_t>(value)) {}
    ~KXPtrHolder() override { value_ = 0; }

    void* pointer() const { return reinterpret_cast<void*>(value_); }
    long value() const { return static_cast<long>(value_); }

    std::uint32_t hash() const override { return static_cast<std::uint32_t>(value_); }
    // The order of the two values (their difference's sign: a difference
    // cut to 32 bits could make two pointers equal).
    int compare(const ZObject_7_0_0& other) const override {
        const auto* holder = dynamic_cast<const KXPtrHolder*>(&other);
        if (holder == nullptr) return ZObject_7_0_0::compare(other);
        return value_ < holder->value_ ? -1 : (value_ > holder->value_ ? 1 : 0);
    }
    bool equals(const ZObject_7_0_0& other) const override { return compare(other) == 0; }
    ZObject_7_0_0* clone() const override { return new KXPtrHolder(*this); }

private:
    std::intptr_t value_;
};

#endif
