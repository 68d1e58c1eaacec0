/* The syntax of stanza configuration files, shared by every reader of them:
 *
 *     # a comment line (blank lines too)
 *     [stanza name]        text after the "]" is ignored
 *     key = value   # note
 *
 * A line is examined after its leading white space. The readers differ in
 * their character type (bytes, or 16-bit units), in what counts as white
 * space, and in whether a "#" inside a value starts a note; those are the
 * parameters here. Also the whole-file record lock that separates readers
 * from writers across processes. */
#ifndef KVFMT_STANZA_SYNTAX_H
#define KVFMT_STANZA_SYNTAX_H

#include <errno.h>
#include <fcntl.h>
#include <stddef.h>

namespace kv_stanza {

enum class LineKind { Blank, Comment, Header, Entry };

/* A piece of a line: [begin, end). */
template <class C>
struct Span {
    const C* begin = nullptr;
    const C* end = nullptr;
    bool empty() const { return begin == end; }
    size_t size() const { return static_cast<size_t>(end - begin); }
};

template <class C, class IsBlank>
const C* skip_blanks(const C* p, const C* end, IsBlank is_blank) {
    while (p < end && is_blank(*p)) ++p;
    return p;
}

template <class C, class IsBlank>
const C* trim_end(const C* begin, const C* end, IsBlank is_blank) {
    while (end > begin && is_blank(end[-1])) --end;
    return end;
}

template <class C>
const C* find(const C* p, const C* end, C c) {
    while (p < end && *p != c) ++p;
    return p;
}

/* What a line is, from its first non-blank character; *rest is set to
 * that character. */
template <class C, class IsBlank>
LineKind classify(const C* line, const C* end, IsBlank is_blank, const C** rest) {
    const C* p = skip_blanks(line, end, is_blank);
    *rest = p;
    if (p == end) return LineKind::Blank;
    if (*p == C('#')) return LineKind::Comment;
    if (*p == C('[')) return LineKind::Header;
    return LineKind::Entry;
}

/* The name of a header line (rest at its "["): everything up to the next
 * "]", verbatim. False when the line has no "]". */
template <class C>
bool header_name(const C* rest, const C* end, Span<C>* name) {
    const C* close = find(rest + 1, end, C(']'));
    if (close == end) return false;
    name->begin = rest + 1;
    name->end = close;
    return true;
}

/* Splits an entry line (rest at its first non-blank character) into its
 * key, without the blanks before the "=", and its value, without blanks
 * around it. With notes, a "#" in the value starts a note that is not part
 * of it. An empty value (nothing, or only a note) is no value: *has_value
 * false. False when the line begins with "=" or holds none. */
template <class C, class IsBlank>
bool split_entry(const C* rest, const C* end, IsBlank is_blank, bool notes, Span<C>* key,
                 Span<C>* value, bool* has_value) {
    const C* equals = find(rest, end, C('='));
    if (equals == end || equals == rest) return false;
    key->begin = rest;
    key->end = trim_end(rest, equals, is_blank);
    const C* v = skip_blanks(equals + 1, end, is_blank);
    const C* v_end = notes ? find(v, end, C('#')) : end;
    value->begin = v;
    value->end = trim_end(v, v_end, is_blank);
    *has_value = !value->empty();
    return true;
}

/* The advisory record lock over the whole file: shared for readers,
 * exclusive for a writer; without waiting, a lock held elsewhere fails at
 * once. 0, or the errno of the failure (EAGAIN when it would block). */
inline int lock_whole_file(int fd, bool exclusive, bool wait) {
    struct flock lock {};
    lock.l_type = exclusive ? F_WRLCK : F_RDLCK;
    lock.l_whence = SEEK_SET;
    int rc;
    while ((rc = fcntl(fd, wait ? F_SETLKW : F_SETLK, &lock)) != 0 && errno == EINTR) {
    }
    if (rc == 0) return 0;
    // Some systems report a lock held elsewhere as EACCES.
    return errno == EACCES ? EAGAIN : errno;
}

inline void unlock_whole_file(int fd) {
    struct flock lock {};
    lock.l_type = F_UNLCK;
    lock.l_whence = SEEK_SET;
    fcntl(fd, F_SETLK, &lock);
}

}  // namespace kv_stanza

#endif
