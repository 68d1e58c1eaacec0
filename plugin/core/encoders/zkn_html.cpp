// HTML escaping, unescaping and the taint check.
#include "zkn/zkn_html.h"

#include <stdio.h>
#include <string.h>

const ZKNStringRef zkn_html_amp("&amp;", 5, nullptr, true);
const ZKNStringRef zkn_html_lt("&lt;", 4, nullptr, true);
const ZKNStringRef zkn_html_gt("&gt;", 4, nullptr, true);
const ZKNStringRef zkn_html_quot("&quot;", 6, nullptr, true);

namespace {

constexpr uint32_t kNoMemory = 0x35f0200c;

bool numeric(unsigned char b) {
    return b <= 0x1F || b == '\'' || b == ':' || b == '\\' || b >= 0x80;
}

bool put(ZKNStringT<char>* out, const ZKNStringRef& entity) {
    return out->append(entity.getData(), entity.getLen()) != 0;
}

}  // namespace

uint32_t ZKNHTML::escape(const ZKNStringRefT<char>& text, ZKNStringT<char>* out, bool all) {
    const char* p = text.getData();
    int len = text.getLen();
    if (!out->reserve(static_cast<uint64_t>(out->getLen()) + static_cast<uint64_t>(len) + 1)) return kNoMemory;
    for (int i = 0; i < len; ++i) {
        auto b = static_cast<unsigned char>(p[i]);
        bool ok;
        if (b == '"')
            ok = put(out, zkn_html_quot);
        else if (b == '&')
            ok = put(out, zkn_html_amp);
        else if (b == '<')
            ok = put(out, zkn_html_lt);
        else if (b == '>')
            ok = put(out, zkn_html_gt);
        else if (all && numeric(b)) {
            char ref[8];
            int n = snprintf(ref, sizeof ref, "&#%d;", b);
            ok = out->append(ref, n) != 0;
        } else {
            ok = out->append(p + i, 1) != 0;
        }
        if (!ok) return kNoMemory;
    }
    return 0;
}

uint32_t ZKNHTML::unescape(const ZKNStringRefT<char>& text, ZKNStringT<char>* out) {
    static const struct {
        const ZKNStringRef* entity;
        char c;
    } kEntities[] = {{&zkn_html_amp, '&'}, {&zkn_html_gt, '>'}, {&zkn_html_lt, '<'}, {&zkn_html_quot, '"'}};
    const char* p = text.getData();
    int len = text.getLen();
    if (!out->reserve(static_cast<uint64_t>(out->getLen()) + static_cast<uint64_t>(len) + 1)) return kNoMemory;
    for (int i = 0; i < len;) {
        if (p[i] == '&') {
            bool matched = false;
            for (const auto& e : kEntities) {
                int n = e.entity->getLen();
                if (len - i >= n && memcmp(p + i, e.entity->getData(), static_cast<size_t>(n)) == 0) {
                    if (!out->append(&e.c, 1)) return kNoMemory;
                    i += n;
                    matched = true;
                    break;
                }
            }
            if (matched) continue;
        }
        if (!out->append(p + i, 1)) return kNoMemory;
        ++i;
    }
    return 0;
}

bool ZKNHTML::tainted(const ZKNStringRefT<char>& text) {
    const char* p = text.getData();
    for (int i = 0; i < text.getLen(); ++i)
        if (p[i] == '"' || p[i] == '<' || p[i] == '>') return true;
    return false;
}
