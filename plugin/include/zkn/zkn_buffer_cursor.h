/* A read cursor over bytes somebody else owns: the position moves as
 * elements are read, the mark remembers where the last committed element
 * ended. */
#ifndef ZKN_BUFFER_CURSOR_H
#define ZKN_BUFFER_CURSOR_H

#include "zkn/zkn_assert.h"
#include "zkn/zkn_buffer.h"

class ZKNBufferCursor {
public:
    ZKNBufferCursor(const unsigned char* data, int length)
        : m_mark(data), m_mark_remaining(length), m_position(data), m_remaining(length) {
        check();
    }
    ZKNBufferCursor(const char* data, int length)
        : ZKNBufferCursor(reinterpret_cast<const unsigned char*>(data), length) {}
    explicit ZKNBufferCursor(const ZKNBuffer& buffer)
        : ZKNBufferCursor(buffer.getData(), buffer.getLen()) {}

    void advance(int n) {
        m_position += n;
        m_remaining -= n;
        check();
    }
    void setMark() {
        m_mark = m_position;
        m_mark_remaining = m_remaining;
        check();
    }
    void resetToMark() {
        m_position = m_mark;
        m_remaining = m_mark_remaining;
    }

    const unsigned char* getPosition() const { return m_position; }
    const char* getText() const { return reinterpret_cast<const char*>(m_position); }
    int getRemaining() const { return m_remaining; }
    const unsigned char* getMark() const { return m_mark; }
    int getMarkRemaining() const { return m_mark_remaining; }
    unsigned char peek(int offset = 0) const { return m_position[offset]; }

private:
    void check() const {
        if (m_remaining < 0 || m_mark_remaining < 0)
            zkn_assert_fail("zkn_buffer_cursor.h", __LINE__, "m_remaining >= 0");
    }

    const unsigned char* m_mark;
    int32_t m_mark_remaining;
    const unsigned char* m_position;
    int32_t m_remaining;
};

#endif
