// The holder of one counted reference on a shared per-session object (the
// junction data, the cookie jar): set() drops the count it held and counts
// the new object; release() drops it. T offers getReference() and a static
// releaseReference(T*) whose last call frees the object.
#ifndef KX_CREDSCACHE_KXCOUNTEDREFERENCE_H
#define KX_CREDSCACHE_KXCOUNTEDREFERENCE_H

template <typename T>
class KXCountedReference {
  public:
    KXCountedReference() = default;
    KXCountedReference(const KXCountedReference&) = delete;
    KXCountedReference& operator=(const KXCountedReference&) = delete;
    ~KXCountedReference() { release(); }

    // Null leaves the holder empty. The status of the count changes.
    unsigned long set(T* object) {
        unsigned long st = release();
        if (st != 0 || object == nullptr) return st;
        st = object->getReference();
        if (st == 0) object_ = object;
        return st;
    }
    // 0 when empty.
    unsigned long release() {
        if (object_ == nullptr) return 0;
        T* held = object_;
        object_ = nullptr;
        return T::releaseReference(held);
    }
    T* get() const { return object_; }

  private:
    T* object_ = nullptr;
};

#endif
