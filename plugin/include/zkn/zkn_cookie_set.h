/* The cookies of a request's Cookie header and of a response's Set-Cookie
 * headers. Cookies of one name stand next to each other; a set owns its
 * nodes, its copies and the cookies it adopts. Copies borrow the texts of
 * the cookie they were made from. */
#ifndef ZKN_COOKIE_SET_H
#define ZKN_COOKIE_SET_H

#include <new>

#include "zkn/zkn_cookie.h"

#define ZKN_COOKIE_BAD_DELIMITER 0x35f02056u
#define ZKN_COOKIE_BAD_PATH 0x35f02057u

/* Where the first cookie of a name stands, with the name. */
template <class Node>
class ZKNCookieNameIteratorT {
public:
    ZKNCookieNameIteratorT(Node* node, const ZKNStringRef& name) : node_(node), name_(name) {}
    bool valid() const { return node_ != nullptr; }
    auto* getCookie() const { return node_ != nullptr ? node_->cookie : nullptr; }
    /* Moves to the next cookie of the same name (they stand together). */
    void next();
    const ZKNStringRef& getName() const { return name_; }

private:
    Node* node_;
    ZKNStringRef name_;
};

/* The list algorithms both sets share; Derived makes and releases nodes. */
template <class Cookie, class Node, class Derived>
class ZKNCookieSetBase {
public:
    using NameIterator = ZKNCookieNameIteratorT<Node>;

    NameIterator beginName(const ZKNStringRef& name) {
        for (Node* n = head_; n != nullptr; n = n->next)
            if (hasName(n->cookie, name)) return NameIterator(n, name);
        return NameIterator(nullptr, name);
    }
    uint32_t setCookie(Cookie* cookie, bool adopt);
    uint32_t setCookieByName(Cookie* cookie, bool adopt);
    uint32_t removeCookie(const ZKNStringRef& name, const ZKNStringRefT<char>* path);
    /* Deletes all cookies and nodes; flags stay. */
    void delCookies() {
        while (head_ != nullptr) {
            Node* n = head_;
            head_ = n->next;
            self().releaseNode(n);
        }
    }
    int getCount() const {
        int count = 0;
        for (Node* n = head_; n != nullptr; n = n->next) ++count;
        return count;
    }
    /* Visits the cookies in list order. */
    template <class F>
    void forEach(F f) const {
        for (Node* n = head_; n != nullptr; n = n->next) f(*n->cookie);
    }

    static bool sameName(const ZKNStringRefT<char>& a, const ZKNStringRefT<char>& b);
    static bool hasName(Cookie* cookie, const ZKNStringRefT<char>& name) {
        ZKNStringRef own;
        return cookie->getName(&own) == 0 && sameName(own, name);
    }

protected:
    explicit ZKNCookieSetBase(ZKNAllocator* allocator) : allocator_(allocator), head_(nullptr) {}
    Derived& self() { return static_cast<Derived&>(*this); }
    /* The node of a new cookie: adopted as it is, or a copy. */
    Node* nodeFor(Cookie* cookie, bool adopt) {
        return adopt ? self().newAdoptNode(cookie) : self().newCopyNode(*cookie);
    }
    static uint32_t pathOf(Cookie* cookie, ZKNStringRefT<char>* path);

    ZKNAllocator* allocator_;
    Node* head_;
};

struct ZKNReqCookieNode : ZKNAllocated {
    ZKNReqCookieNode* next = nullptr;
    alignas(ZKNReqCookie) unsigned char copy[sizeof(ZKNReqCookie)];
    ZKNReqCookie* cookie = nullptr;
    bool holdsCopy() const { return cookie == reinterpret_cast<const ZKNReqCookie*>(copy); }
};

class ZKNReqCookieSet : public ZKNCookieSetBase<ZKNReqCookie, ZKNReqCookieNode, ZKNReqCookieSet> {
    friend class ZKNCookieSetBase<ZKNReqCookie, ZKNReqCookieNode, ZKNReqCookieSet>;

public:
    static const char CookieHeader[];
    static const int CookieHeaderLen = 6;
    static const char Version[];
    static const int VersionLen = 8;

    explicit ZKNReqCookieSet(ZKNAllocator* allocator = nullptr);
    ZKNReqCookieSet(const ZKNStringRefT<char>& header, ZKNAllocator* allocator);
    ZKNReqCookieSet(const ZKNReqCookieSet&) = delete;
    ZKNReqCookieSet& operator=(const ZKNReqCookieSet&) = delete;
    ~ZKNReqCookieSet();

    uint32_t setFromHeaderValue(const ZKNStringRefT<char>& header);
    using ZKNCookieSetBase::setCookie;
    using ZKNCookieSetBase::setCookieByName;
    uint32_t setCookie(const ZKNStringRefT<char>& text);
    uint32_t setCookie(const ZKNStringRef& name, const ZKNStringRefT<char>& value,
                       const ZKNStringRefT<char>* path, const ZKNStringRefT<char>* domain);
    uint32_t setCookieByName(const ZKNStringRefT<char>& text);
    uint32_t setCookieByName(const ZKNStringRef& name, const ZKNStringRefT<char>& value,
                             const ZKNStringRefT<char>* path, const ZKNStringRefT<char>* domain);
    void clear();
    uint32_t getVersion(int* version);
    uint32_t setVersion(int version);
    uint32_t getLen(int* length);
    uint32_t getHeaderValue(char* buffer);
    uint32_t parseString();
    void changed() {
        if (!m_parsing) m_header_current = false;
    }

private:
    static bool copiesAbsentValueAsEmpty() { return false; }
    ZKNReqCookieNode* newCopyNode(ZKNReqCookie& from);
    ZKNReqCookieNode* newAdoptNode(ZKNReqCookie* cookie);
    void releaseNode(ZKNReqCookieNode* node);

    bool m_has_version : 1;
    bool m_header_current : 1;
    bool m_parsed : 1;
    ZKNStringRefT<char> m_header;
    int32_t m_version;
    ZKNReqCookieNode m_first;
    bool m_first_free;
    bool m_parsing;  // adding parsed cookies keeps the header current
};

struct ZKNRespCookieNode : ZKNAllocated {
    ZKNRespCookieNode* next = nullptr;
    ZKNRespCookie* cookie = nullptr;
};

class ZKNRespCookieSet : public ZKNCookieSetBase<ZKNRespCookie, ZKNRespCookieNode, ZKNRespCookieSet> {
    friend class ZKNCookieSetBase<ZKNRespCookie, ZKNRespCookieNode, ZKNRespCookieSet>;

public:
    static const char SetCookieHeader[];
    static const int SetCookieHeaderLen = 10;

    explicit ZKNRespCookieSet(ZKNAllocator* allocator = nullptr);
    ZKNRespCookieSet(const ZKNRespCookieSet&) = delete;
    ZKNRespCookieSet& operator=(const ZKNRespCookieSet&) = delete;
    ~ZKNRespCookieSet();

    uint32_t setFromHeaderValue(const ZKNStringRefT<char>& header);
    uint32_t addFromHeaderValue(const ZKNStringRefT<char>& header);
    using ZKNCookieSetBase::setCookie;
    using ZKNCookieSetBase::setCookieByName;
    uint32_t setCookie(const ZKNStringRefT<char>& text);
    uint32_t setCookie(const ZKNStringRef& name, const ZKNStringRefT<char>& value,
                       const ZKNStringRefT<char>* path, const ZKNStringRefT<char>* domain,
                       const ZKNStringRefT<char>* comment, const ZKNStringRefT<char>* max_age,
                       int secure, int version);
    uint32_t setCookieByName(const ZKNStringRefT<char>& text);
    void clear();
    uint32_t parseString(const ZKNStringRefT<char>& header);
    void changed() {
        if (!m_parsing) m_header_current = false;
    }

private:
    static bool copiesAbsentValueAsEmpty() { return true; }
    ZKNRespCookieNode* newCopyNode(ZKNRespCookie& from);
    ZKNRespCookieNode* newAdoptNode(ZKNRespCookie* cookie);
    void releaseNode(ZKNRespCookieNode* node);

    bool m_header_current : 1;
    bool m_parsed : 1;
    ZKNStringRefT<char> m_header;
    bool m_parsing;
};

#endif
