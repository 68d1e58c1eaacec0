// One integer as a foundation object, so that it can key and value the
// foundation hash map (the audit response-code filter).
#ifndef KX_SERVER_LOGGING_KXPTRHOLDER_H
#define KX_SERVER_LOGGING_KXPTRHOLDER_H

#include <cstdint>

#include "zfc/ZObject.h"

class KXPtrHolder : public ZObject_7_0_0 {
public:
    explicit KXPtrHolder(long value) : value_(value) {}
    ~KXPtrHolder() override { value_ = 0; }

    long value() const { return value_; }

    // Hash: the value; order: the difference of the two values as a 32-bit
    // signed number.
    std::uint32_t hash() const override { return static_cast<std::uint32_t>(value_); }
    int compare(const ZObject_7_0_0& other) const override;
    bool equals(const ZObject_7_0_0& other) const override { return compare(other) == 0; }
    ZObject_7_0_0* clone() const override { return new KXPtrHolder(value_); }

private:
    long value_;
};

#endif
