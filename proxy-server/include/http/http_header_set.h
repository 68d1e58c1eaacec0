// The headers of one HTTP message, other than its cookies. Well-known
// headers live in fixed slots (see http_header_table.h); any other header is
// stored under its lower-cased name. Names are case-insensitive; a header
// that occurs several times keeps one value, the occurrences joined by ", ".
// A well-known value of a message read in place may be a slice of the
// message's head (see holdHead): read as text where it lies, it is copied
// into a value of the set's own only when it is asked for as an object.
//
// A set may also show another set with its own edits (see showEditsOver):
// the request sent to a back end is the client's headers as they were
// read, with what the proxy added, replaced and removed recorded beside
// them, so that nothing is copied from one to the other and nothing of
// the client's has to be destroyed twice.
#ifndef HTTP_HTTP_HEADER_SET_H
#define HTTP_HTTP_HEADER_SET_H

#include <concepts>
#include <cstdint>
#include <initializer_list>
#include <string_view>

#include "dvweb/thread_block_cache.h"
#include "hashTable.h"
#include "http/http_head_text.h"
#include "http/http_header_table.h"
#include "zfc/ZUTF8String.h"

class HTTPHeaderName;
class HTTPHeaderSetIterator;

// An integral argument that is not a character pointer: lets put(slot, 0)
// pick the number form instead of being ambiguous with a null text.
template <typename N>
concept HTTPHeaderNumber = std::integral<N> && !std::same_as<N, bool>;

// Every request makes and drops a few named headers (and the back-end
// copy of them): their table nodes are blocks the thread reuses.
struct HTTPHeaderNodes {
    static void* allocate(std::size_t size) { return thread_block_cache::allocate(size); }
    static void release(void* block, std::size_t size) { thread_block_cache::release(block, size); }
};

class HTTPHeaderSet {
public:
    using NamedTable = hashTable<ZUTF8String_7_0_0, ZUTF8String_7_0_0, HTTPHeaderNodes>;

    HTTPHeaderSet();
    ~HTTPHeaderSet();
    HTTPHeaderSet(const HTTPHeaderSet&) = delete;
    HTTPHeaderSet& operator=(const HTTPHeaderSet&) = delete;

    // The well-known slot of a name in any case, or 0.
    static uint32_t getHeaderIndex(const char* name);

    // By slot (1 to 48). A slot outside that range is logged as QNFNS0750E;
    // the call then changes nothing and returns null.
    ZUTF8String_7_0_0* getZString(uint32_t index);
    // Read some thirty times a request: inline.
    const char* get(uint32_t index) {
        if (!validIndex(index)) return nullptr;
        const HTTPHeaderSet& holder = shown(index) ? *base_ : *this;
        // A slice ends in a NUL within the head.
        if (holder.isSlice(index)) return holder.head_->bytes() + holder.sliced_[index].offset;
        const ZUTF8String_7_0_0* value = holder.ownValue(index);
        return value != nullptr ? value->getChars() : nullptr;
    }
    ZUTF8String_7_0_0* getOrMake(uint32_t index);
    void put(uint32_t index, const char* text);
    void put(uint32_t index, const char* first, const char* second);
    template <HTTPHeaderNumber N>
    void put(uint32_t index, N number) {
        putNumber(index, static_cast<uint64_t>(number));
    }
    // The value as it is held, without making an object of it: empty for
    // a slot outside the range or without a value.
    std::string_view getView(uint32_t index);
    // Adds an occurrence. `keep` only matters for "www-authenticate": a
    // Negotiate or NTLM challenge with keep 0 is dropped while the server
    // strips back-end challenges.
    void append(uint32_t index, const char* text, uint8_t keep = 0);
    void remove(uint32_t index);
    // The slot's value becomes `value` itself, not a copy of it: the
    // proxy's own texts that outlive the message (a thread's kept Via
    // line) are shown where they are kept. The caller keeps `value`
    // unchanged while the set may show it, and it holds no CR, LF or NUL
    // (the writer sends it unchecked, as it does a slice of the head).
    // The set never changes or gives back a lent value: anything that
    // would change it first makes a value of the set's own.
    void lend(uint32_t index, const ZUTF8String_7_0_0& value);
    // As lend(index, value), for a name of either kind: a name without a
    // slot keeps the lent value in the named table, where it is written in
    // the table's order as a value of the set's own would be.
    void lend(const HTTPHeaderName& name, const ZUTF8String_7_0_0& value);
    // Removes every slot whose bit is set in `slots` (bit i for slot i),
    // as remove(i) for each: one look at what the set holds for all of
    // them (the junction takes a dozen headers out of every request, most
    // of which it never had).
    void removeSlots(uint64_t slots);
    // The bits of `slots` for removeSlots.
    static constexpr uint64_t slotBits(std::initializer_list<uint32_t> slots) {
        uint64_t bits = 0;
        for (const uint32_t slot : slots) bits |= uint64_t{1} << slot;
        return bits;
    }

    // By name in any case: a well-known name uses its slot.
    ZUTF8String_7_0_0* getZString(const char* name);
    const char* get(const char* name);
    ZUTF8String_7_0_0* getOrMake(const char* name);
    void put(const char* name, const char* text);
    void put(const char* name, const char* first, const char* second);
    template <HTTPHeaderNumber N>
    void put(const char* name, N number) {
        putNumber(name, static_cast<uint64_t>(number));
    }
    void append(const char* name, const char* text, uint8_t keep = 0);
    void remove(const char* name);
    // As remove() with the name's text, without lowering or hashing it again.
    void remove(const HTTPHeaderName& name);
    // As get() and put() with the name's text, the same way (an answer asks
    // for and sets a header of the named table on every request).
    const char* get(const HTTPHeaderName& name);
    void put(const HTTPHeaderName& name, const char* text);

    // As the forms above, for texts that are slices of a buffer (a request
    // head read in place): the set copies them once, into its own values.
    static uint32_t getHeaderIndex(std::string_view name);
    void append(uint32_t index, std::string_view text);
    void appendNamed(std::string_view name, std::string_view text);
    // As appendNamed, for a name whose getHeaderIndex is 0 (no slot).
    void appendUnlisted(std::string_view name, std::string_view text);

    // A message read in place: the set holds `head` (one hold taken) and
    // its first occurrence of a well-known header may be a slice of it,
    // read where it lies until something asks for the value as an object.
    // Slices of a head the set held before are copied into values first.
    void holdHead(HTTPHeadText* head);
    // The head the set holds, or null.
    HTTPHeadText* heldHead() const { return head_; }
    // As append(index, text), for a text within the held head that ends in
    // a NUL there and holds no CR, LF or NUL (the writer sends it unchecked). A second occurrence, a "www-authenticate" or a slot
    // outside the range take the copying path.
    // Every well-known field of every head read whole comes here: the
    // first occurrence is recorded inline, the rest go out of line.
    void appendSlice(uint32_t index, std::string_view text) {
        if (index - 1u < HTTP_HDR_MAX && index != HDR_WWW_AUTHENTICATE && views_ == nullptr &&
            base_ == nullptr && head_ != nullptr && ((usedSlots_ | slicedSlots_) >> index & 1) == 0 &&
            head_->holds(text.data())) [[likely]] {
            sliced_[index] = {static_cast<uint32_t>(text.data() - head_->bytes()),
                              static_cast<uint32_t>(text.size())};
            slicedSlots_ |= uint64_t{1} << index;
            return;
        }
        appendSliceSlowly(index, text);
    }

    // Emptied: the values of its own go back, a set it showed is let go.
    void removeAll();
    // Replaces every header by a copy of the other set's; slices of its
    // head stay slices, and this set holds the head too.
    void copyFrom(HTTPHeaderSet& other);
    // As copyFrom, copying nothing: this set shows the other's headers,
    // and its own puts, appends and removes are edits kept beside them.
    // Reads and walks see the headers copyFrom would have made. Both sets
    // are used on one thread: a change to the other set, or its end, first
    // copies what this set still shows into values of its own.
    void showEditsOver(HTTPHeaderSet& other);
    // Sum over all headers of the lower-cased name's and the value's length.
    uint64_t getSize();

    // Every header in the order HTTPHeaderSetIterator walks them (the
    // well-known slots, then the named table), each value read where it
    // is held (a slice of the head, this set's own value, or the shown
    // set's), in one pass over the slot masks: `line(slot, name, value,
    // inHead)` for each, slot 0 for a named header, `inHead` when the
    // value is a slice of the received head (split from it at its line
    // ends, so it holds no CR, LF or NUL) or a lent value (which holds
    // none either). The first nonzero result stops
    // the walk and is returned. The set must not change meanwhile.
    template <typename Line>
    unsigned long forEachLine(Line&& line) const;
    // As forEachLine, for the named headers alone (slot 0 each).
    template <typename Line>
    unsigned long forEachNamed(Line&& line) const;

private:
    friend class HTTPHeaderSetIterator;

    // Every slot call asks: the range check is inline, the report of a slot
    // outside it is not.
    static bool validIndex(uint32_t index) {
        if (index - 1u < HTTP_HDR_MAX) [[likely]] return true;
        return reportInvalidIndex(index);
    }
    [[gnu::cold, gnu::noinline]] static bool reportInvalidIndex(uint32_t index);
    bool isSlice(uint32_t index) const { return (slicedSlots_ >> index) & 1; }
    bool isLent(uint32_t index) const { return (lentSlots_ >> index) & 1; }
    // A lent value replaced by a copy of the set's own, to be changed.
    [[gnu::noinline]] void ownLent(uint32_t index);
    // The slot's value of this set's own, or null: a slot not in
    // usedSlots_ may hold anything (a set is made without clearing them).
    ZUTF8String_7_0_0* ownValue(uint32_t index) const {
        return (usedSlots_ >> index) & 1 ? wellKnown_[index] : nullptr;
    }
    // The slots holding a value of this set's own (a value or a slice).
    uint64_t ownSlots() const { return usedSlots_ | slicedSlots_; }
    // The shown set's slots that this set has not edited.
    uint64_t shownSlots() const { return base_ != nullptr ? base_->ownSlots() & ~shadowed_ : 0; }
    bool shown(uint32_t index) const { return (shownSlots() >> index) & 1; }
    // The named headers read: this set's own table, or the shown set's
    // while none of them was edited.
    const NamedTable& namedRead() const { return namedOwn_ ? named_ : base_->named_; }
    // Called first by everything that changes this set or hands out a
    // value to change: sets showing this one take copies of what they
    // still show.
    void changing() {
        if (views_ != nullptr) [[unlikely]] releaseViews();
    }
    [[gnu::noinline]] void releaseViews();
    // appendSlice for every case but a first occurrence in a plain set.
    void appendSliceSlowly(uint32_t index, std::string_view text);
    // The shown slot's value becomes a value of this set's own.
    void adoptShown(uint32_t index);
    // The shown named headers become this set's own table.
    void adoptShownNamed();
    // Everything still shown becomes this set's own; the shown set is let
    // go.
    void adoptAll();
    void stopShowing();
    // Whether a value of the named table is a lent one (see lend).
    bool isLentNamed(const ZUTF8String_7_0_0* value) const {
        for (uint8_t i = 0; i < lentNamedCount_; ++i) {
            if (lentNamed_[i] == value) return true;
        }
        return false;
    }
    // Every lent named value replaced by a copy of the set's own: called
    // before anything that may change a named value.
    void ownLentNamed() {
        if (lentNamedCount_ != 0) [[unlikely]] ownLentNamedSlowly();
    }
    [[gnu::noinline]] void ownLentNamedSlowly();
    // A value taken out of the named table goes back to the thread, unless
    // it was lent.
    void giveNamed(ZUTF8String_7_0_0* value);
    // Copies the other table's entries in, keeping their walking order.
    void copyNamed(const NamedTable& other);
    // The slot's slice turned into a value of its own (a kept value).
    ZUTF8String_7_0_0* ownSlice(uint32_t index);
    // Every slice turned into a value; the head is then no longer needed.
    void ownAllSlices();
    void dropHead();
    void putNumber(uint32_t index, uint64_t number);
    void putNumber(const char* name, uint64_t number);
    // Copies the name into the thread's key string, lower-cased; valid
    // until the next call on this thread.
    static ZUTF8String_7_0_0& scratchKey();
    const ZUTF8String_7_0_0& namedKey(const char* name);
    const ZUTF8String_7_0_0& namedKey(std::string_view name);
    // As namedKey, with the key's table hash made in the same pass.
    const ZUTF8String_7_0_0& namedKey(std::string_view name, uint32_t* hash);
    ZUTF8String_7_0_0* namedOrMake(const char* name);
    ZUTF8String_7_0_0* namedOrMakeKey(const ZUTF8String_7_0_0& key);
    void putNamed(const char* name, ZUTF8String_7_0_0 value);
    static void join(ZUTF8String_7_0_0& value, const char* text);
    static void join(ZUTF8String_7_0_0& value, std::string_view text);

    // Only read where usedSlots_ says so: three sets are made per request,
    // and most of their slots are never used.
    ZUTF8String_7_0_0* wellKnown_[HTTP_HDR_MAX + 1];
    // Bit i set: wellKnown_[i] holds a value (emptying the set then visits
    // only those).
    uint64_t usedSlots_ = 0;
    // Bit i set: slot i's value is the slice sliced_[i] of head_ (and
    // not in usedSlots_).
    uint64_t slicedSlots_ = 0;
    // Bit i set: wellKnown_[i] is a value lent to the set (see lend), in
    // usedSlots_ too; never changed or given back here.
    uint64_t lentSlots_ = 0;
    struct Slice {
        uint32_t offset;
        uint32_t length;
    };
    // Only read where slicedSlots_ says so.
    Slice sliced_[HTTP_HDR_MAX + 1];
    HTTPHeadText* head_ = nullptr;
    NamedTable named_;
    // The set shown (see showEditsOver), or null; never itself showing
    // another.
    HTTPHeaderSet* base_ = nullptr;
    // Bit i set: the shown set's slot i was replaced or removed here.
    uint64_t shadowed_ = 0;
    // named_ holds the named headers; else they are the shown set's.
    bool namedOwn_ = true;
    // The named table's lent values (see lend), never changed or given
    // back here; a name lent when these are all taken is put instead.
    static constexpr uint8_t kLentNamed = 2;
    const ZUTF8String_7_0_0* lentNamed_[kLentNamed] = {};
    uint8_t lentNamedCount_ = 0;
    // The sets showing this one, linked through nextView_.
    HTTPHeaderSet* views_ = nullptr;
    HTTPHeaderSet* nextView_ = nullptr;
};

template <typename Line>
unsigned long HTTPHeaderSet::forEachLine(Line&& line) const {
    constexpr uint64_t kSlots = ((uint64_t{1} << (HTTP_HDR_MAX + 1)) - 1) & ~uint64_t{1};
    const uint64_t shown = shownSlots();
    for (uint64_t slots = (ownSlots() | shown) & kSlots; slots != 0; slots &= slots - 1) {
        const uint32_t index = static_cast<uint32_t>(__builtin_ctzll(slots));
        const HTTPHeaderSet& holder = (shown >> index) & 1 ? *base_ : *this;
        const bool sliced = holder.isSlice(index);
        const bool inHead = sliced || holder.isLent(index);
        std::string_view value;
        if (sliced) {
            value = std::string_view(holder.head_->bytes() + holder.sliced_[index].offset,
                                     holder.sliced_[index].length);
        } else if (const ZUTF8String_7_0_0* own = holder.ownValue(index)) {
            value = own->ZUTF8String_7_0_0::view();
        }
        // The table's names and the set's values are plain strings: read
        // where they lie, without a virtual call per header.
        if (const unsigned long status = line(index, gintToName[index]->ZUTF8String_7_0_0::view(), value, inHead))
            return status;
    }
    return forEachNamed(line);
}

template <typename Line>
unsigned long HTTPHeaderSet::forEachNamed(Line&& line) const {
    const NamedTable& named = namedRead();
    // A few named headers in many buckets (an answer to a logged-in user
    // has one): the walk ends with the last of them.
    int32_t left = named.memberCount;
    for (uint32_t bucket = 0; left > 0 && bucket < named.bucketCount; ++bucket) {
        for (const NamedTable::Node* node = named.buckets[bucket]; node != nullptr; node = node->next) {
            --left;
            const std::string_view value =
                node->value != nullptr ? node->value->ZUTF8String_7_0_0::view() : std::string_view();
            // A lent value holds no line break (the lender sees to it); the
            // table read is this set's or a shown one's, whose lent values
            // are its own.
            const HTTPHeaderSet& holder = namedOwn_ ? *this : *base_;
            const bool lent = holder.isLentNamed(node->value);
            if (const unsigned long status = line(0u, node->key.ZUTF8String_7_0_0::view(), value, lent))
                return status;
        }
    }
    return 0;
}

#endif
