// A doubly linked list of element pointers. The creator decides whether the
// list owns its elements: an owning list deletes them (through their virtual
// destructors) when it is destroyed. Owners walk the nodes themselves, from
// first() along each node's next link.
#ifndef DVWEB_DVWLIST_H
#define DVWEB_DVWLIST_H

template <typename T>
class DVWList {
public:
    struct Node {
        Node* prev;
        Node* next;
        T* element;
    };

    explicit DVWList(bool ownsElements) : ownsElements_(ownsElements) {}
    DVWList(const DVWList&) = delete;
    DVWList& operator=(const DVWList&) = delete;

    ~DVWList() {
        // From the tail, so that each node is unlinked from a list that stays
        // consistent until it is gone.
        while (last_ != nullptr) {
            Node* node = last_;
            last_ = node->prev;
            if (last_ != nullptr) last_->next = nullptr;
            if (ownsElements_) delete node->element;
            delete node;
            --count_;
        }
        first_ = nullptr;
    }

    void append(T* element) {
        Node* node = new Node{last_, nullptr, element};
        if (last_ != nullptr) {
            last_->next = node;
        } else {
            first_ = node;
        }
        last_ = node;
        ++count_;
    }

    void insertHead(T* element) {
        Node* node = new Node{nullptr, first_, element};
        if (first_ != nullptr) {
            first_->prev = node;
        } else {
            last_ = node;
        }
        first_ = node;
        ++count_;
    }

    Node* first() const { return first_; }
    Node* last() const { return last_; }
    int count() const { return count_; }
    bool ownsElements() const { return ownsElements_; }

private:
    Node* first_ = nullptr;
    Node* last_ = nullptr;
    int count_ = 0;
    bool ownsElements_;
};

#endif
