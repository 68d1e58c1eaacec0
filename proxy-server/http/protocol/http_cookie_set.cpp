// The cookie set of a message: a singly linked list in arrival order.
#include "http/http_cookie_set.h"

#include <string_view>

namespace {

bool namesEqualIgnoreCase(const Cookie& a, const Cookie& b) {
    const std::string_view x = a.name.view(), y = b.name.view();
    if (x.size() != y.size()) return false;
    for (std::size_t i = 0; i < x.size(); ++i) {
        char p = x[i], q = y[i];
        if (p >= 'A' && p <= 'Z') p = static_cast<char>(p + 0x20);
        if (q >= 'A' && q <= 'Z') q = static_cast<char>(q + 0x20);
        if (p != q) return false;
    }
    return true;
}

bool meets(const Cookie& existing, const Cookie& added, replaceCond cond) {
    switch (cond) {
        case byName:
            return namesEqualIgnoreCase(existing, added);
        case byNameAndPath:
            return namesEqualIgnoreCase(existing, added) && existing.path == added.path;
        case byNamePathAndDomain:
            return namesEqualIgnoreCase(existing, added) && existing.path == added.path &&
                   existing.domain == added.domain;
        case alwaysAppend:
            break;
    }
    return false;
}

}  // namespace

CookieSet::~CookieSet() {
    empty();
}

void CookieSet::append(Cookie* cookie) {
    Node* node = new Node{nullptr, cookie};
    if (first_ == nullptr) {
        first_ = node;
    } else {
        Node* last = first_;
        while (last->next != nullptr) last = last->next;
        last->next = node;
    }
    ++count_;
}

void CookieSet::put(Cookie* cookie, replaceCond cond, uint8_t* replaced) {
    if (replaced != nullptr) *replaced = 0;
    if (cookie == nullptr) return;
    if (cond != alwaysAppend) {
        for (Node* node = first_; node != nullptr; node = node->next) {
            if (node->cookie != cookie && meets(*node->cookie, *cookie, cond)) {
                delete node->cookie;
                node->cookie = cookie;
                if (replaced != nullptr) *replaced = 1;
                return;
            }
        }
    }
    append(cookie);
}

Cookie* CookieSet::getByName(const char* name) const {
    if (name == nullptr) return nullptr;
    for (Node* node = first_; node != nullptr; node = node->next) {
        if (node->cookie->name == name) return node->cookie;
    }
    return nullptr;
}

void CookieSet::unlinkAfter(Node* previous) {
    Node* node = previous != nullptr ? previous->next : first_;
    if (node == nullptr) return;
    if (previous != nullptr) {
        previous->next = node->next;
    } else {
        first_ = node->next;
    }
    delete node;
    --count_;
}

void CookieSet::removeByName(const char* name) {
    if (name == nullptr) return;
    Node* previous = nullptr;
    Node* node = first_;
    while (node != nullptr) {
        if (node->cookie->name == name) {
            delete node->cookie;
            node = node->next;
            unlinkAfter(previous);
        } else {
            previous = node;
            node = node->next;
        }
    }
}

void CookieSet::removeSpecificCookie(const Cookie* cookie) {
    Node* previous = nullptr;
    Node* node = first_;
    while (node != nullptr) {
        if (node->cookie == cookie) {
            node = node->next;
            unlinkAfter(previous);
        } else {
            previous = node;
            node = node->next;
        }
    }
}

void CookieSet::empty() {
    Node* node = first_;
    while (node != nullptr) {
        Node* next = node->next;
        delete node->cookie;
        delete node;
        node = next;
    }
    first_ = nullptr;
    count_ = 0;
}

void CookieSet::copyFrom(const CookieSet& other) {
    if (&other == this) return;
    empty();
    for (Node* node = other.first_; node != nullptr; node = node->next) {
        Cookie* copy = new Cookie();
        copy->copyFrom(*node->cookie);
        copy->expiryTime = node->cookie->expiryTime;
        append(copy);
    }
}

uint64_t CookieSet::getSize() const {
    uint64_t size = 0;
    for (Node* node = first_; node != nullptr; node = node->next) size += node->cookie->getSize();
    return size;
}

// --- iterator ----------------------------------------------------------------

CookieSetIterator::CookieSetIterator(CookieSet& set) : set_(&set) {
    set_->inUse_ = 1;
}

CookieSetIterator::~CookieSetIterator() {
    set_->inUse_ = 0;
}

bool CookieSetIterator::moveNext() {
    if (atStart_) {
        atStart_ = 0;
        current_ = set_->first_;
    } else if (current_ != nullptr) {
        current_ = current_->next;
    }
    if (current_ == nullptr) set_->inUse_ = 0;
    return current_ != nullptr;
}

Cookie* CookieSetIterator::current() const {
    return atStart_ || current_ == nullptr ? nullptr : current_->cookie;
}

Cookie* CookieSetIterator::removeCurrent() {
    if (atStart_ || current_ == nullptr) return nullptr;
    CookieSet::Node* previous = nullptr;
    for (CookieSet::Node* node = set_->first_; node != current_; node = node->next) previous = node;
    Cookie* cookie = current_->cookie;
    set_->unlinkAfter(previous);
    // Step back, so that the next moveNext yields the cookie that followed.
    current_ = previous;
    if (previous == nullptr) atStart_ = 1;
    return cookie;
}

void CookieSetIterator::removeDestroyCurrent() {
    delete removeCurrent();
}
