#include "zkn/zkn_tokenizer.h"

#include "nqe/nqe.h"
#include "pic_msgs.h"
#include "zkn/zkn_code_pages.h"

const char* const ZKNTokenizer::c_startComment = "#";
const char* const ZKNTokenizer::c_startString = "\"";
const char* const ZKNTokenizer::c_endString = "\"";

namespace {

// Length of the character at text, or -1 for bytes that are no character
// (a NUL counts as none: command lines never carry one).
int characterAt(const char* text, int left, nqe_unit_t* unit) {
    const int n = nqe_mbtowc(zknsvc_get_utf8_code_page(), unit, text, static_cast<size_t>(left));
    return n > 0 ? n : -1;
}

}  // namespace

unsigned long ZKNTokenizer::tokenize(const ZKNStringRef& text, ZKNList<ZKNStringRef>& tokens) {
    return split(text.getData(), text.getLen(), tokens);
}

unsigned long ZKNTokenizer::tokenize(const ZKNString& text, ZKNList<ZKNStringRef>& tokens) {
    return split(text.getData(), text.getLen(), tokens);
}

unsigned long ZKNTokenizer::split(const char* text, int length, ZKNList<ZKNStringRef>& tokens) {
    tokens.clear();
    unsigned long status = 0;
    int i = 0;
    while (status == 0) {
        nqe_unit_t unit = 0;
        int n = 0;
        while (i < length && (n = characterAt(text + i, length - i, &unit)) > 0 && nqe_iswspace(unit)) i += n;
        if (i >= length) break;
        if (n < 0) {
            status = DVZIC1143E;
            break;
        }
        if (text[i] == c_startComment[0]) break;
        int start;
        int end;
        if (text[i] == c_startString[0]) {
            start = ++i;
            while (i < length && text[i] != c_endString[0]) {
                n = nqe_mblen(zknsvc_get_utf8_code_page(), text + i, static_cast<size_t>(length - i));
                if (n <= 0) break;
                i += n;
            }
            if (i >= length || text[i] != c_endString[0]) {
                status = n <= 0 && i < length ? DVZIC1143E : DVZIC0002E;
                break;
            }
            end = i++;
        } else {
            start = i;
            while (i < length) {
                if (text[i] == c_startComment[0] || text[i] == c_startString[0]) break;
                n = characterAt(text + i, length - i, &unit);
                if (n < 0) {
                    status = DVZIC1143E;
                    break;
                }
                if (nqe_iswspace(unit)) break;
                i += n;
            }
            if (status != 0) break;
            end = i;
        }
        ZKNStringRef* token = new (m_allocator) ZKNStringRef(text + start, end - start, m_allocator);
        if (token == nullptr || !tokens.append(token)) {
            delete token;
            status = DVZIC0012E;
        }
    }
    if (status != 0) tokens.clear();
    return status;
}
