#include "azn/KXObjectName.h"

#include <algorithm>
#include <cstdlib>

namespace {

// The byte length of the character at p (at most `left` bytes): 1 unless the
// locale has multi-byte characters and this is one of them.
size_t char_length(const char* p, size_t left) {
    // At a character's start an ASCII byte is a character of its own in
    // every multi-byte code set a locale can have (UTF-8, the EUC sets,
    // Shift_JIS, GBK, Big5): only the others need the locale's decoder.
    if (static_cast<unsigned char>(*p) < 0x80 || MB_CUR_MAX <= 1) return 1;
    const int n = std::mblen(p, left);
    return n > 1 ? static_cast<size_t>(n) : 1;
}

bool is_blank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

bool KXObjectName::normalise(std::string_view source, std::string& out) {
    out.clear();
    if (source.empty() || source[0] != separator_) return false;
    out.reserve(source.size());
    out += separator_;
    std::mblen(nullptr, 0);
    size_t i = 1;
    while (i < source.size()) {
        // A run of plain ASCII bytes (no separator, blank or line end) is
        // copied as it is, in one append.
        size_t run = i;
        while (run < source.size()) {
            const auto b = static_cast<unsigned char>(source[run]);
            if (b >= 0x80 || b == static_cast<unsigned char>(separator_) || b == ' ' || b == '\t' || b == '\r' ||
                b == '\n')
                break;
            ++run;
        }
        if (run > i) {
            out.append(source.data() + i, run - i);
            i = run;
            continue;
        }
        const char c = source[i];
        const size_t length = char_length(source.data() + i, source.size() - i);
        if (length > 1) {
            out.append(source.substr(i, length));
            i += length;
            continue;
        }
        if (c == '\r' || c == '\n') {
            out.clear();
            return false;
        }
        if (c == separator_) {
            // Blanks dropped after a separator do not separate two of them.
            if (out.back() == separator_) {
                out.clear();
                return false;
            }
            if (is_blank(source[i - 1])) out.pop_back();
            out += separator_;
        } else if (is_blank(c)) {
            if (out.back() != separator_) out += ' ';
        } else {
            out += c;
        }
        ++i;
    }
    if (out.size() > 1 && out.back() == separator_) out.pop_back();
    return true;
}

void KXObjectName::validateAndCopy(std::string_view source) {
    // The source may be this name's own text: the result is built apart.
    std::string out;
    const bool valid = normalise(source, out);
    text_ = std::move(out);
    valid_ = valid ? 1 : 0;
}

void KXObjectName::append(std::string_view text) {
    if (!text.empty() && text[0] == separator_) text.remove_prefix(1);
    std::string joined;
    if (!isValid()) {
        joined = separatorStr_;
    } else {
        joined = text_;
        if (text_ != separatorStr_) joined += separator_;
    }
    joined.append(text);
    validateAndCopy(std::string_view(joined));
}

void KXObjectName::prepend(std::string_view text) {
    std::string joined(text);
    joined += text_;
    validateAndCopy(std::string_view(joined));
}

void KXObjectName::prepend(const KXObjectName& other) {
    if (other.isValid()) {
        prepend(std::string_view(other.text_));
    } else {
        const std::string own = text_;
        validateAndCopy(std::string_view(own));
    }
}

KXObjectName KXObjectName::parent() const {
    KXObjectName up(*this);
    up.walkUp();
    up.valid_ = 1;
    return up;
}

void KXObjectName::walkUp() {
    const size_t last = text_.rfind(separator_);
    if (last == std::string::npos || last == 0) text_ = separatorStr_;
    else text_.resize(last);
}

int KXObjectName::depth() const {
    int count = 0;
    for (size_t i = 0; i < text_.size(); ++i) {
        if (text_[i] == separator_ && i + 1 < text_.size()) ++count;
    }
    return count;
}

std::string KXObjectName::elementAt(int n) const {
    if (n <= 0) return std::string();
    const int last = depth();
    if (last == 0) return std::string();
    if (n > last) n = last;
    // The n-th component starts after the n-th separator.
    size_t start = 0;
    for (int seen = 0; seen < n; ++seen) start = text_.find(separator_, start) + 1;
    const size_t end = text_.find(separator_, start);
    return text_.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

std::string KXObjectName::subString(int n) const {
    if (n <= 0) return std::string();
    if (n >= depth()) return text_;
    size_t at = 0;
    for (int seen = 0; seen < n; ++seen) at = text_.find(separator_, at + 1);
    return text_.substr(0, at);
}

bool KXObjectName::isDescendent(const KXObjectName& other, bool orEqual) const {
    if (text_ == separatorStr_) return true;
    if (other.text_.compare(0, text_.size(), text_) != 0) return false;
    if (other.text_.size() == text_.size()) return orEqual;
    return other.text_[text_.size()] == separator_;
}

bool KXObjectName::isAncestor(const KXObjectName& other, bool orEqual) const {
    if (other.text_ == separatorStr_) return true;
    if (text_.compare(0, other.text_.size(), other.text_) != 0) return false;
    if (other.text_.size() == text_.size()) return orEqual;
    return text_[other.text_.size()] == separator_;
}

void KXObjectName::walkDown(KXObjectName& target) const {
    const size_t from = target.text_ == separatorStr_ ? 1 : target.text_.size() + 1;
    const size_t next = from < text_.size() ? text_.find(separator_, from) : std::string::npos;
    target.text_ = next == std::string::npos ? text_ : text_.substr(0, next);
}

void KXObjectName::pushAncestor(const KXObjectName& other) {
    if (other.isValid() && other.text_ == separatorStr_) return;
    if (text_ == separatorStr_) text_ = other.text_;
    else text_ = other.text_ + text_;
}

void KXObjectName::popAncestor(const KXObjectName& other) {
    if (other.isValid() && other.text_ == separatorStr_) return;
    if (isValid() && other.isValid() && text_ == other.text_) {
        text_ = separatorStr_;
        return;
    }
    text_.erase(0, std::min(other.text_.size(), text_.size()));
}
