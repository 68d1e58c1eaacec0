/* A doubly linked list of element pointers whose nodes come from an
 * allocator, with a searchable and a set form. An owning list deletes an
 * element when its node is removed and when the list is destroyed. */
#ifndef ZKN_LIST_H
#define ZKN_LIST_H

#include "zkn/zkn_allocator.h"

template <class T>
class ZKNList {
public:
    struct Node : ZKNAllocated {
        Node* next;
        Node* prev;
        T* element;
    };

    class Iterator {
    public:
        explicit Iterator(const ZKNList& list) : list_(&list), node_(list.head_), index_(0) {}
        bool valid() const { return node_ != nullptr; }
        T* element() const { return node_ != nullptr ? node_->element : nullptr; }
        Node* node() const { return node_; }
        int index() const { return index_; }
        void next() {
            if (node_ != nullptr) {
                node_ = node_->next;
                ++index_;
            }
        }
        void reset() {
            node_ = list_->head_;
            index_ = 0;
        }

    private:
        const ZKNList* list_;
        Node* node_;
        int index_;
    };

    explicit ZKNList(ZKNAllocator* allocator = nullptr, bool owns_elements = false)
        : tail_(nullptr), head_(nullptr), owns_(owns_elements), count_(0), allocator_(allocator) {}
    ZKNList(const ZKNList&) = delete;
    ZKNList& operator=(const ZKNList&) = delete;
    virtual ~ZKNList() { clear(); }

    /* Appends after the tail; false (nothing inserted) when the node cannot
     * be created. */
    bool append(T* element) {
        Node* n = new (allocator_) Node;
        if (n == nullptr) return false;
        n->element = element;
        n->next = nullptr;
        n->prev = tail_;
        if (tail_ != nullptr)
            tail_->next = n;
        else
            head_ = n;
        tail_ = n;
        ++count_;
        return true;
    }
    bool prepend(T* element) {
        Node* n = new (allocator_) Node;
        if (n == nullptr) return false;
        n->element = element;
        n->prev = nullptr;
        n->next = head_;
        if (head_ != nullptr)
            head_->prev = n;
        else
            tail_ = n;
        head_ = n;
        ++count_;
        return true;
    }

    void remove(Node* n) {
        if (n->prev != nullptr)
            n->prev->next = n->next;
        else
            head_ = n->next;
        if (n->next != nullptr)
            n->next->prev = n->prev;
        else
            tail_ = n->prev;
        T* element = n->element;
        delete n;
        --count_;
        if (owns_) delete element;
    }
    /* Removes the node of an element (compared by address); false when the
     * element is not in the list. */
    bool removeElement(const T* element) {
        for (Node* n = head_; n != nullptr; n = n->next) {
            if (n->element == element) {
                remove(n);
                return true;
            }
        }
        return false;
    }
    void clear() {
        while (head_ != nullptr) remove(head_);
    }

    int getCount() const { return count_; }
    bool isEmpty() const { return count_ == 0; }
    Node* getHead() const { return head_; }
    Node* getTail() const { return tail_; }
    bool ownsElements() const { return owns_; }
    ZKNAllocator* getAllocator() const { return allocator_; }
    Iterator begin() const { return Iterator(*this); }

private:
    Node* tail_;
    Node* head_;
    bool owns_;
    int32_t count_;
    ZKNAllocator* allocator_;
};

/* Whether a key matches an element: a key class that knows elements says so
 * itself (matches); otherwise both are compared as strings. */
template <class K, class T>
bool zkn_key_matches(const K& key, const T& element) {
    if constexpr (requires { key.matches(element); })
        return key.matches(element);
    else
        return key.equals(element);
}

template <class T, class K>
class ZKNSearchableList : public ZKNList<T> {
public:
    using ZKNList<T>::ZKNList;

    T* find(const K& key) const {
        for (auto* n = this->getHead(); n != nullptr; n = n->next)
            if (zkn_key_matches(key, *n->element)) return n->element;
        return nullptr;
    }
};

template <class T>
class ZKNSet : private ZKNSearchableList<T, T> {
    using Base = ZKNSearchableList<T, T>;

public:
    ZKNSet(ZKNAllocator* allocator = nullptr, bool owns_elements = false,
           bool delete_refused = false)
        : Base(allocator, owns_elements), delete_refused_(delete_refused), extra_(nullptr) {}

    /* Keeps each distinct element once; a refused duplicate is deleted when
     * the set was told to. False when refused or out of memory. */
    bool add(T* element) {
        if (Base::find(*element) != nullptr) {
            if (delete_refused_) delete element;
            return false;
        }
        return Base::append(element);
    }
    T* find(const T& key) const { return Base::find(key); }
    using Base::begin;
    using Base::clear;
    using Base::getCount;
    using Base::isEmpty;
    using Base::removeElement;
    using typename Base::Iterator;
    void* getExtra() const { return extra_; }
    void setExtra(void* extra) { extra_ = extra; }

private:
    bool delete_refused_;
    void* extra_;
};

#endif
