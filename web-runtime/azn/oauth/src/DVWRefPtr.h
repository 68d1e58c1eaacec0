// Counted objects shared between threads: the count changes atomically and
// the last reference deletes the object.
#ifndef OAUTH_DVWREFPTR_H
#define OAUTH_DVWREFPTR_H

#include <atomic>
#include <utility>

// The count lives in the object itself, so several DVWRefPtr made from the same raw pointer still
// share one count.
class DVWRefCount {
public:
    DVWRefCount() = default;
    DVWRefCount(const DVWRefCount&) = delete;
    DVWRefCount& operator=(const DVWRefCount&) = delete;
    virtual ~DVWRefCount() = default;

    void addReference() const { count_.fetch_add(1, std::memory_order_relaxed); }
    void dropReference() const {
        // fetch_sub gives the count before the decrease, so 1 means that this was the last
        // reference.
        if (count_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
    }
    int references() const { return count_.load(std::memory_order_relaxed); }

private:
    // A new object starts at 0 and gets its first reference from the first DVWRefPtr around it.
    mutable std::atomic<int> count_{0};
};

template <typename T>
class DVWRefPtr {
public:
    DVWRefPtr() = default;
    explicit DVWRefPtr(T* object) : object_(object) {
        if (object_ != nullptr) object_->addReference();
    }
    DVWRefPtr(const DVWRefPtr& other) : DVWRefPtr(other.object_) {}
    DVWRefPtr(DVWRefPtr&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
    // The parameter is already a copy or a moved value; after the swap its destructor drops the
    // old object.
    DVWRefPtr& operator=(DVWRefPtr other) noexcept {
        std::swap(object_, other.object_);
        return *this;
    }
    ~DVWRefPtr() {
        if (object_ != nullptr) object_->dropReference();
    }

    T* get() const { return object_; }
    T* operator->() const { return object_; }
    T& operator*() const { return *object_; }
    explicit operator bool() const { return object_ != nullptr; }

private:
    T* object_ = nullptr;
};

#endif
