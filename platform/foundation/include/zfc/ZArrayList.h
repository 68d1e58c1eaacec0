// An ordered list of objects by pointer that grows as needed. When it owns
// its elements it deletes those it removes, replaces or clears.
#ifndef ZFC_ZARRAYLIST_H
#define ZFC_ZARRAYLIST_H

#include <cstddef>
#include <vector>

#include "zfc/ZObject.h"

class ZArrayList_7_0_0 : public ZObject_7_0_0 {
public:
    explicit ZArrayList_7_0_0(std::size_t initialCapacity = 10, bool ownsElements = true);
    ZArrayList_7_0_0(const ZArrayList_7_0_0& other);  // clones the elements when owning
    ZArrayList_7_0_0& operator=(const ZArrayList_7_0_0& other);
    ~ZArrayList_7_0_0() override;

    std::size_t size() const { return items_.size(); }
    bool isEmpty() const { return items_.empty(); }
    bool ownsElements() const { return owns_; }

    void add(ZObject_7_0_0* element) { items_.push_back(element); }
    // Index past the end appends; returns false for an index beyond that.
    bool insertAt(std::size_t index, ZObject_7_0_0* element);
    // NULL for an index out of range.
    ZObject_7_0_0* get(std::size_t index) const;
    // Replaces an element (deleting the old one when owning); false when out of range.
    bool set(std::size_t index, ZObject_7_0_0* element);
    // Removes an element, deleting it when owning; false when out of range.
    bool removeAt(std::size_t index);
    // Unlinks and returns an element without deleting it; NULL when out of range.
    ZObject_7_0_0* detachAt(std::size_t index);
    // Index of the first element that equals the object, or -1.
    long indexOf(const ZObject_7_0_0& object) const;
    bool contains(const ZObject_7_0_0& object) const { return indexOf(object) >= 0; }
    void clear();

    auto begin() const { return items_.begin(); }
    auto end() const { return items_.end(); }

    ZObject_7_0_0* clone() const override { return new ZArrayList_7_0_0(*this); }

private:
    void copyFrom(const ZArrayList_7_0_0& other);

    std::vector<ZObject_7_0_0*> items_;
    bool owns_;
};

#endif
