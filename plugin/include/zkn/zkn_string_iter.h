/* A token view over a separated list ("a, \"b\", c"): tells whether one of
 * its tokens equals a key. It does not own the text. */
#ifndef ZKN_STRING_ITER_H
#define ZKN_STRING_ITER_H

template <class C>
class ZKNStringIterT {
public:
    ZKNStringIterT(const C* text, int length, C separator, bool no_quotes = false)
        : separator_(separator), no_quotes_(no_quotes), text_(text), length_(length) {}

    template <class Key>
    bool contains(const Key& key) const {
        if (length_ <= 0 || text_ == nullptr) return false;
        int i = 0;
        while (i < length_) {
            while (i < length_ && text_[i] == ' ') ++i;
            if (i >= length_) return false;
            int start, end;
            if (!no_quotes_ && (text_[i] == '"' || text_[i] == '\'')) {
                C quote = text_[i];
                start = ++i;
                while (i < length_ && text_[i] != quote) ++i;
                end = i;
                while (i < length_ && text_[i] != separator_) ++i;
            } else {
                start = i;
                while (i < length_ && text_[i] != separator_ && text_[i] != 0) ++i;
                end = i;
            }
            if (matches(key, text_ + start, end - start)) return true;
            if (i < length_ && text_[i] == 0) return false;
            ++i;  // past the separator
        }
        return false;
    }

private:
    template <class Key>
    static bool matches(const Key& key, const C* token, int length) {
        int key_len = key.getLen();
        if (length != key_len) return false;
        if (token == key.getData()) return true;
        return key.getComparator()->compare(token, key.getData(), static_cast<size_t>(length)) == 0;
    }

    C separator_;
    bool no_quotes_;
    const C* text_;
    int length_;
};

#endif
