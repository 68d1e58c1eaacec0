/* What a request and a response have in common: headers and the end of
 * their building. */
#ifndef ZKN_MESSAGE_H
#define ZKN_MESSAGE_H

#include "zkn/zkn_allocator.h"
#include "zkn/zkn_strings.h"

class ZKNMessage {
public:
    explicit ZKNMessage(ZKNAllocator* allocator = nullptr) : m_allocator(allocator) {}
    ZKNMessage(const ZKNMessage&) = delete;
    ZKNMessage& operator=(const ZKNMessage&) = delete;
    virtual ~ZKNMessage() = default;

    /* First value of a header. */
    virtual unsigned long getUTF8Header(const ZKNStringRef& name, ZKNStringRef* value) = 0;
    virtual unsigned long getNCPHeader(const ZKNStringRef& name, ZKNNCPStringRef* value) = 0;
    /* Next value of the header last asked for. */
    virtual unsigned long getNextUTF8Header(ZKNStringRef* value) = 0;
    virtual unsigned long getNextNCPHeader(ZKNNCPStringRef* value) = 0;
    /* Replaces every value of the header. */
    virtual unsigned long setHeader(const ZKNStringRef& name, const ZKNStringRefT<char>& value) = 0;
    virtual unsigned long addHeader(const ZKNStringRef& name, const ZKNStringRefT<char>& value) = 0;
    virtual unsigned long finalizeHeader();
    virtual unsigned long finalizeBody();
    /* The "Content-Length" header as a number; 0x35f02035 (number stored
     * all the same) when characters follow the digits. */
    virtual unsigned long getContentLength(unsigned int* length);

    ZKNAllocator* getAllocator() const { return m_allocator; }

private:
    ZKNAllocator* m_allocator;
};

#endif
