#include "dvweb/HashableInt.h"

int HashableInt::compare(const ZObject_7_0_0& other) const {
    // Another kind of object orders by the base's identity rule.
    const auto* that = dynamic_cast<const HashableInt*>(&other);
    if (that == nullptr) return ZObject_7_0_0::compare(other);
    return (value_ > that->value_) - (value_ < that->value_);
}
