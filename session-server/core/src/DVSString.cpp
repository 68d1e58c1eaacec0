/*
 * Holds text in two forms: DVSString owns its bytes, DVSStringRef points at bytes owned elsewhere.
 * A DVSString keeps short text in an inline array and longer text in a malloc'd block, with data_
 * pointing at whichever holds the current text. The set and append overloads end in appendBytes,
 * which makes room, converts between UTF-8 and the local code page if asked, and terminates the
 * result. Both classes hash through one function, so equal bytes give equal hashes.
 */
#include "dvs/DVSString.h"

#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "dvs/dvs_services.h"
#include "nqe/nqe.h"

// Each step multiplies by 33 and XORs in the next byte, wrapping at 32 bits: "a" gives 5381 * 33 =
// 177573, XOR 97 = 177604, and a length of 0 gives 5381. The unsigned char cast keeps bytes from
// 0x80 up from being sign-extended, so the hash does not depend on the signedness of char.
uint32_t dvs_string_hash(const char* bytes, int length) {
    uint32_t h = 5381;
    for (int i = 0; i < length; ++i) h = (h * 33) ^ static_cast<unsigned char>(bytes[i]);
    return h;
}

// --- DVSString ---------------------------------------------------------------

DVSString::DVSString() : data_(inline_) { inline_[0] = '\0'; }

DVSString::DVSString(const char* text, int length, conversion_e conversion) : DVSString() {
    append(text, length, conversion);
}

DVSString::DVSString(const DVSStringRef& text) : DVSString() { append(text); }

DVSString::DVSString(const DVSString& other) : DVSString() { append(other); }

DVSString& DVSString::operator=(const DVSString& other) {
    if (this != &other) set(other);
    return *this;
}

DVSString::~DVSString() { free(heap_); }

// Counts the terminating NUL, so the longest text that fits is capacity() - 1 characters.
uint32_t DVSString::capacity() const { return heapCapacity_ > kInlineLimit + 1 ? heapCapacity_ : kInlineLimit + 1; }

// Hands out the heap block whenever there is one, even while the current text sits in the inline
// array; assertBuffer then makes that block the current text.
char* DVSString::buffer() { return heap_ != nullptr ? heap_ : inline_; }

// Precondition: text must not lie inside this string's own storage, since the heap block may be
// freed or written here. append and set copy such text first. A null text adds nothing and counts
// as success; a negative length means text is NUL-terminated.
bool DVSString::appendBytes(const char* text, int length, conversion_e conversion) {
    if (text == nullptr) return true;
    if (length < 0) length = static_cast<int>(strlen(text));
    // Room is reserved for the assumed worst growth before converting: 100 bytes reserve 300 for
    // FROM_UTF8 and 200 for TO_UTF8. The sum is done in 64 bits, because a large int length times
    // 3 would overflow 32.
    const int factor = conversion == FROM_UTF8 ? 3 : conversion == TO_UTF8 ? 2 : 1;
    const int64_t room = static_cast<int64_t>(length) * factor;
    if (length_ + room > kInlineLimit) {
        const int64_t needed = length_ + room + 1;
        if (needed > INT32_MAX) return false;
        // The block grows to exactly what is needed, without slack, so repeated appends past the
        // capacity reallocate each time unless expand made room beforehand.
        if (heapCapacity_ < needed) {
            char* grown = static_cast<char*>(malloc(static_cast<size_t>(needed)));
            if (grown == nullptr) return false;
            // Copy before free: data_ may point into the old heap block. The extra byte carries
            // the terminator along.
            memcpy(grown, data_, static_cast<size_t>(length_) + 1);
            free(heap_);
            heap_ = grown;
            heapCapacity_ = static_cast<uint32_t>(needed);
        } else if (data_ == inline_) {
            // A block kept from earlier, longer text is big enough, but the current text is inline
            // and has to move over before the new bytes follow it.
            memcpy(heap_, inline_, static_cast<size_t>(length_) + 1);
        }
        data_ = heap_;
    }
    char* at = data_ + length_;
    int added = 0;
    if (conversion == NO_CONVERSION) {
        memcpy(at, text, static_cast<size_t>(length));
        added = length;
    } else if (length > 0) {
        nqe_cs_t* local = dvssvc_get_local_code_page();
        added = local == nullptr ? -1
                : conversion == FROM_UTF8 ? nqe_from_utf8(local, text, static_cast<size_t>(length), at,
                                                          static_cast<size_t>(room))
                                          : nqe_to_utf8(local, text, static_cast<size_t>(length), at,
                                                        static_cast<size_t>(room));
    }
    if (added > 0) length_ += added;
    data_[length_] = '\0';
    return true;
}

bool DVSString::set(const char* text, int length, conversion_e conversion) {
    char* savedData = data_;
    const int savedLength = length_;
    // The old content may be what is being set: keep it apart while copying.
    if (text != nullptr && text >= data_ && text <= data_ + length_) {
        DVSString copy(text, length);
        return set(copy.getData(), copy.getLen(), conversion);
    }
    // The string restarts in the inline array while heap_ is kept, so a later long text can reuse
    // the block instead of allocating again.
    data_ = inline_;
    length_ = 0;
    inline_[0] = '\0';
    if (appendBytes(text, length, conversion)) return true;
    // The heap buffer was never given up, so the old bytes are still there.
    data_ = savedData;
    length_ = savedLength;
    return false;
}

bool DVSString::set(const DVSStringRef& text) {
    return set(text.getData(), const_cast<DVSStringRef&>(text).getLen(), NO_CONVERSION);
}

bool DVSString::set(const DVSString& text) { return set(text.getData(), text.getLen(), NO_CONVERSION); }

bool DVSString::append(const char* text, int length, conversion_e conversion) {
    // Appending a string to itself, or a part of it, would read from a block that appendBytes may
    // just have freed, so the piece is copied first.
    if (text != nullptr && text >= data_ && text <= data_ + length_) {
        DVSString copy(text, length);
        return appendBytes(copy.getData(), copy.getLen(), conversion);
    }
    return appendBytes(text, length, conversion);
}

bool DVSString::append(char c) { return appendBytes(&c, 1, NO_CONVERSION); }

bool DVSString::append(const DVSStringRef& text) {
    return append(text.getData(), const_cast<DVSStringRef&>(text).getLen(), NO_CONVERSION);
}

bool DVSString::append(const DVSString& text) { return append(text.getData(), text.getLen(), NO_CONVERSION); }

// Makes room for length characters plus the terminator ahead of time; text and length stay as they
// are. False means the allocation failed and the string is unchanged.
bool DVSString::expand(int length) {
    if (length <= kInlineLimit || static_cast<uint32_t>(length) + 1 <= heapCapacity_) return true;
    char* grown = static_cast<char*>(malloc(static_cast<size_t>(length) + 1));
    if (grown == nullptr) return false;
    memcpy(grown, data_, static_cast<size_t>(length_) + 1);
    free(heap_);
    heap_ = grown;
    heapCapacity_ = static_cast<uint32_t>(length) + 1;
    data_ = heap_;
    return true;
}

// Commits what a caller wrote through buffer(). A negative length is measured up to the first NUL,
// and a length beyond the capacity is cut: with a capacity of 101, a length of 150 becomes 100.
char* DVSString::assertBuffer(int length) {
    char* b = buffer();
    const int limit = static_cast<int>(capacity()) - 1;
    if (length < 0) length = static_cast<int>(strnlen(b, static_cast<size_t>(limit)));
    if (length > limit) length = limit;
    b[length] = '\0';
    data_ = b;
    length_ = length;
    return b;
}

// Unlike set, this gives the heap block back, so pointers obtained earlier from the string may
// dangle.
void DVSString::reset() {
    free(heap_);
    heap_ = nullptr;
    heapCapacity_ = 0;
    data_ = inline_;
    length_ = 0;
    inline_[0] = '\0';
}

uint32_t DVSString::hash() const { return dvs_string_hash(data_, length_); }

int DVSString::compare(const DVSString& other) const { return strcmp(data_, other.data_); }

// The other text need not be NUL-terminated, so only the common length is compared and the lengths
// break a tie: "ab" against "abc" gives -1.
int DVSString::compare(const DVSStringRef& other) const {
    const int otherLength = other.getLen();
    const int n = length_ < otherLength ? length_ : otherLength;
    const int c = strncmp(data_, other.getData(), static_cast<size_t>(n));
    if (c != 0) return c;
    if (length_ > n) return 1;
    if (otherLength > n) return -1;
    return 0;
}

int DVSString::compare(const char* text, int length) const {
    if (length < 0) return strcmp(data_, text);
    return compare(DVSStringRef(text, length, false));
}

// --- DVSStringRef ------------------------------------------------------------

DVSStringRef::DVSStringRef() : data_(""), nullTerminated_(true), length_(0) {}

// Only the pointer is kept, so the caller's bytes must outlive the reference. A negative length
// defers strlen to the first getLen and implies termination; a null text becomes an empty,
// terminated one.
DVSStringRef::DVSStringRef(const char* text, int length, bool nullTerminated)
    : data_(text != nullptr ? text : ""), nullTerminated_(nullTerminated || length < 0 || text == nullptr),
      length_(text != nullptr ? length : 0) {}

DVSStringRef::DVSStringRef(const DVSString& text)
    : data_(text.getData()), nullTerminated_(true), length_(text.getLen()) {}

// Shares the other's bytes but not its private terminated copy; this object makes its own when
// getNullTermData needs one.
DVSStringRef::DVSStringRef(const DVSStringRef& other)
    : data_(other.data_), nullTerminated_(other.nullTerminated_), length_(other.length_) {}

DVSStringRef& DVSStringRef::operator=(const DVSStringRef& other) {
    if (this != &other) set(other);
    return *this;
}

DVSStringRef::~DVSStringRef() { releaseCopy(); }

void DVSStringRef::releaseCopy() {
    delete[] copy_;
    copy_ = nullptr;
}

int DVSStringRef::set(const char* text, int length, bool nullTerminated) {
    // The private copy belongs to the old text; if it stayed, getNullTermData would return stale
    // bytes.
    releaseCopy();
    data_ = text != nullptr ? text : "";
    length_ = text != nullptr ? length : 0;
    nullTerminated_ = nullTerminated || length < 0 || text == nullptr;
    return 0;
}

int DVSStringRef::set(const DVSString& text) { return set(text.getData(), text.getLen(), true); }

int DVSStringRef::set(const DVSStringRef& text) {
    releaseCopy();
    data_ = text.data_;
    length_ = text.length_;
    nullTerminated_ = text.nullTerminated_;
    return 0;
}

int DVSStringRef::getLen() {
    if (length_ < 0) length_ = static_cast<int>(strlen(data_));
    return length_;
}

int DVSStringRef::getLen() const {
    if (length_ < 0) length_ = static_cast<int>(strlen(data_));
    return length_;
}

// Returns the referenced bytes directly if they are known to be terminated, otherwise a private
// copy made once. That copy lasts only until the next set or the destructor.
const char* DVSStringRef::getNullTermData() {
    if (nullTerminated_) return data_;
    if (copy_ == nullptr) {
        const int n = getLen();
        copy_ = new char[static_cast<size_t>(n) + 1];
        strncpy(copy_, data_, static_cast<size_t>(n));
        copy_[n] = '\0';
    }
    return copy_;
}

uint32_t DVSStringRef::hash() const { return dvs_string_hash(data_, getLen()); }

int DVSStringRef::compareWith(const DVSStringRef& other, bool ignoreCase) const {
    const int mine = getLen();
    const int theirs = other.getLen();
    if (data_ == other.data_ && mine == theirs) return 0;
    const int n = mine < theirs ? mine : theirs;
    const int c = ignoreCase ? strncasecmp(data_, other.data_, static_cast<size_t>(n))
                             : strncmp(data_, other.data_, static_cast<size_t>(n));
    if (c != 0) return c;
    if (mine > n) return 1;
    if (theirs > n) return -1;
    return 0;
}

// No minimum length is needed, because the other side is NUL-terminated: for "abc" against "ab"
// strncmp meets the terminator and returns a positive value. Only a shorter left side, as "ab"
// against "abc", needs the length check.
int DVSStringRef::compareWith(const DVSString& other, bool ignoreCase) const {
    const int mine = getLen();
    if (data_ == other.getData() && mine == other.getLen()) return 0;
    const int c = ignoreCase ? strncasecmp(data_, other.getData(), static_cast<size_t>(mine))
                             : strncmp(data_, other.getData(), static_cast<size_t>(mine));
    if (c != 0 || mine >= other.getLen()) return c;
    return -1;
}

int DVSStringRef::compare(const DVSString& other) const { return compareWith(other, false); }
int DVSStringRef::compare(const DVSStringRef& other) const { return compareWith(other, false); }
int DVSStringRef::compare(const char* text, int length) const {
    return compareWith(DVSStringRef(text, length, false), false);
}
int DVSStringRef::icompare(const DVSString& other) const { return compareWith(other, true); }
int DVSStringRef::icompare(const DVSStringRef& other) const { return compareWith(other, true); }
int DVSStringRef::icompare(const char* text, int length) const {
    return compareWith(DVSStringRef(text, length, false), true);
}
