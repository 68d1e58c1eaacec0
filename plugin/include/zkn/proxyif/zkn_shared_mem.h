/* A region that questions and answers are written into: a SysV segment
 * shared with the peer, or process memory holding a private copy. Every
 * bounded access is checked against the size recorded for the mapping. */
#ifndef ZKN_SHARED_MEM_H
#define ZKN_SHARED_MEM_H

#include <stdint.h>

class ZKNSharedMem {
public:
    virtual ~ZKNSharedMem() = default;
    virtual unsigned long create(const char* name, char letter, int32_t size) = 0;
    virtual unsigned long attach(int32_t id) = 0;
    virtual unsigned long attach(const char* name, char letter) = 0;
    virtual unsigned long detach() = 0;
    virtual unsigned long destroy() = 0;
    virtual int32_t getId() const { return 0; }

    /* 0x35f02203 when offset + length leaves the recorded size. */
    unsigned long read(int32_t offset, int32_t length, unsigned char** pointer) const;
    unsigned long read(int32_t offset, int32_t length, void* buffer) const;
    unsigned long write(int32_t offset, int32_t length, const void* buffer);
    bool contains(int64_t offset, int64_t length) const {
        return offset >= 0 && length >= 0 && offset + length <= static_cast<int64_t>(m_size);
    }

    unsigned char* base() const { return m_base; }
    int32_t size() const { return m_size; }

protected:
    unsigned char* m_base = nullptr;
    int32_t m_size = 0;
    int32_t m_id = -1;
};

#endif
