// The object base of the foundation classes: every object can hash itself,
// compare and test itself against another object and clone itself, so that
// the generic containers can hold any of them.
#ifndef ZFC_ZOBJECT_H
#define ZFC_ZOBJECT_H

#include <cstdint>

class ZObject_7_0_0 {
public:
    ZObject_7_0_0() = default;
    ZObject_7_0_0(const ZObject_7_0_0&) = default;
    ZObject_7_0_0& operator=(const ZObject_7_0_0&) = default;
    virtual ~ZObject_7_0_0();

    // Identity by default: the object's address. Value classes override
    // hash and compare together, so that equal objects hash alike.
    virtual std::uint32_t hash() const;
    // Negative, zero or positive as this object orders before, equal to or
    // after the other.
    virtual int compare(const ZObject_7_0_0& other) const;
    // A new object equal to this one that the caller deletes; the base
    // cannot copy what it does not know and returns NULL.
    virtual ZObject_7_0_0* clone() const;
    virtual bool equals(const ZObject_7_0_0& other) const;
};

// Lets hashTable and ZHashKeyMap hash and compare objects held by pointer.
struct ZObjectPtrHash {
    std::uint32_t operator()(const ZObject_7_0_0* o) const { return o ? o->hash() : 0; }
};

#endif
