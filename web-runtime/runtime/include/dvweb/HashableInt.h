// One integer as a foundation object, so that integers can key the
// foundation containers: the hash is the integer itself.
#ifndef DVWEB_HASHABLEINT_H
#define DVWEB_HASHABLEINT_H

#include "zfc/ZObject.h"

class HashableInt : public ZObject_7_0_0 {
public:
    HashableInt(int value = 0) : value_(value) {}  // NOLINT: implicit by design

    std::uint32_t hash() const override { return static_cast<std::uint32_t>(value_); }
    int compare(const ZObject_7_0_0& other) const override;
    ZObject_7_0_0* clone() const override { return new HashableInt(value_); }
    int value() const { return value_; }

private:
    int value_;
};

#endif
