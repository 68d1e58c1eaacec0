/* Bytes written out by hand from the layout tables: 32-bit integers in host
 * order, Strings with their count and NUL, elements with length, next
 * offset and padding. Tests compare writers with these and feed them to
 * readers. */
#ifndef ZKN_TEST_GOLDEN_H
#define ZKN_TEST_GOLDEN_H

#include <string.h>

#include <string>
#include <vector>

namespace golden {

using Bytes = std::vector<unsigned char>;

inline Bytes i32(int32_t v) {
    Bytes b(4);
    memcpy(b.data(), &v, 4);
    return b;
}

inline Bytes raw(const std::string& s) { return Bytes(s.begin(), s.end()); }

inline Bytes pad(Bytes b) {
    while (b.size() % 4 != 0) b.push_back(0);
    return b;
}

inline Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

inline Bytes str(const std::string& s) { return cat({i32(static_cast<int32_t>(s.size() + 1)), pad(cat({raw(s), Bytes(1, 0)}))}); }
inline Bytes buf(const std::string& s) { return cat({i32(static_cast<int32_t>(s.size())), pad(raw(s))}); }
inline Bytes nv(const std::string& n, const std::string& v) { return cat({str(n), str(v)}); }
inline Bytes ni(const std::string& n, int32_t v) { return cat({str(n), i32(v)}); }

/* A chain whose region starts at a segment offset. */
class Chain {
public:
    explicit Chain(int32_t start) : m_start(start) {}
    Chain& element(const Bytes& data) {
        m_elements.push_back(data);
        return *this;
    }
    Bytes bytes() const {
        Bytes out;
        int32_t offset = m_start;
        for (size_t i = 0; i < m_elements.size(); ++i) {
            const Bytes& d = m_elements[i];
            int32_t size = 8 + static_cast<int32_t>(pad(d).size());
            int32_t next = i + 1 < m_elements.size() ? offset + size : -1;
            Bytes e = cat({i32(static_cast<int32_t>(d.size())), i32(next), pad(d)});
            out.insert(out.end(), e.begin(), e.end());
            offset += size;
        }
        return out;
    }

private:
    int32_t m_start;
    std::vector<Bytes> m_elements;
};

}  // namespace golden

#endif
