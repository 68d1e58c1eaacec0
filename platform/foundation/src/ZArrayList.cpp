/*
 * Keeps an ordered list of object pointers that the list either owns or only refers to, as the
 * flag given at construction says. Replacing, removing and clearing delete elements in an owning
 * list only, while detachAt hands the pointer to the caller and deletes nothing. An index out of
 * range gives false or nullptr, and null elements are allowed.
 */
#include "zfc/ZArrayList.h"

ZArrayList_7_0_0::ZArrayList_7_0_0(std::size_t initialCapacity, bool ownsElements)
    : owns_(ownsElements) {
    items_.reserve(initialCapacity);
}

ZArrayList_7_0_0::ZArrayList_7_0_0(const ZArrayList_7_0_0& other)
    : ZObject_7_0_0(other), owns_(other.owns_) {
    copyFrom(other);
}

ZArrayList_7_0_0& ZArrayList_7_0_0::operator=(const ZArrayList_7_0_0& other) {
    if (this != &other) {
        // The old elements must go under the old ownership flag: were owns_ overwritten first, a
        // list that only refers could delete objects it does not own.
        clear();
        owns_ = other.owns_;
        copyFrom(other);
    }
    return *this;
}

ZArrayList_7_0_0::~ZArrayList_7_0_0() { clear(); }

// An owning list cannot share its elements with another owner: it clones
// them (an element that cannot clone itself is left out).
void ZArrayList_7_0_0::copyFrom(const ZArrayList_7_0_0& other) {
    items_.reserve(other.items_.size());
    for (ZObject_7_0_0* item : other.items_) {
        if (!owns_) {
            items_.push_back(item);
        } else if (item == nullptr) {
            items_.push_back(nullptr);
        } else if (ZObject_7_0_0* copy = item->clone()) {
            items_.push_back(copy);
        }
    }
}

bool ZArrayList_7_0_0::insertAt(std::size_t index, ZObject_7_0_0* element) {
    // An index equal to the size appends: with 3 elements, 3 is accepted and 4 refused. A refused
    // element stays with the caller.
    if (index > items_.size()) return false;
    items_.insert(items_.begin() + static_cast<long>(index), element);
    return true;
}

ZObject_7_0_0* ZArrayList_7_0_0::get(std::size_t index) const {
    return index < items_.size() ? items_[index] : nullptr;
}

bool ZArrayList_7_0_0::set(std::size_t index, ZObject_7_0_0* element) {
    if (index >= items_.size()) return false;
    // Setting the pointer the slot already holds must not delete it, or the slot would dangle.
    if (owns_ && items_[index] != element) delete items_[index];
    items_[index] = element;
    return true;
}

bool ZArrayList_7_0_0::removeAt(std::size_t index) {
    if (index >= items_.size()) return false;
    ZObject_7_0_0* item = detachAt(index);
    if (owns_) delete item;
    return true;
}

ZObject_7_0_0* ZArrayList_7_0_0::detachAt(std::size_t index) {
    if (index >= items_.size()) return nullptr;
    ZObject_7_0_0* item = items_[index];
    items_.erase(items_.begin() + static_cast<long>(index));
    return item;
}

long ZArrayList_7_0_0::indexOf(const ZObject_7_0_0& object) const {
    for (std::size_t i = 0; i < items_.size(); ++i) {
        if (items_[i] != nullptr && items_[i]->equals(object)) return static_cast<long>(i);
    }
    return -1;
}

void ZArrayList_7_0_0::clear() {
    if (owns_) {
        for (ZObject_7_0_0* item : items_) delete item;
    }
    items_.clear();
}
