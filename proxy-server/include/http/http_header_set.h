// The headers of one HTTP message, other than its cookies. Well-known
// headers live in fixed slots (see http_header_table.h); any other header is
// stored under its lower-cased name. Names are case-insensitive; a header
// that occurs several times keeps one value, the occurrences joined by ", ".
#ifndef HTTP_HTTP_HEADER_SET_H
#define HTTP_HTTP_HEADER_SET_H

#include <concepts>
#include <cstdint>
#include <string_view>

#include "dvweb/thread_block_cache.h"
#include "hashTable.h"
#include "http/http_header_table.h"
#include "zfc/ZUTF8String.h"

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
    const char* get(uint32_t index);
    ZUTF8String_7_0_0* getOrMake(uint32_t index);
    void put(uint32_t index, const char* text);
    void put(uint32_t index, const char* first, const char* second);
    template <HTTPHeaderNumber N>
    void put(uint32_t index, N number) {
        putNumber(index, static_cast<uint64_t>(number));
    }
    // Adds an occurrence. `keep` only matters for "www-authenticate": a
    // Negotiate or NTLM challenge with keep 0 is dropped while the server
    // strips back-end challenges.
    void append(uint32_t index, const char* text, uint8_t keep = 0);
    void remove(uint32_t index);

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

    // As the forms above, for texts that are slices of a buffer (a request
    // head read in place): the set copies them once, into its own values.
    static uint32_t getHeaderIndex(std::string_view name);
    void append(uint32_t index, std::string_view text);
    void appendNamed(std::string_view name, std::string_view text);
    // As appendNamed, for a name whose getHeaderIndex is 0 (no slot).
    void appendUnlisted(std::string_view name, std::string_view text);

    void removeAll();
    // Replaces every header by a deep copy of the other set's.
    void copyFrom(HTTPHeaderSet& other);
    // Sum over all headers of the lower-cased name's and the value's length.
    uint64_t getSize();

private:
    friend class HTTPHeaderSetIterator;

    static bool validIndex(uint32_t index);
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

    ZUTF8String_7_0_0* wellKnown_[HTTP_HDR_MAX + 1];
    // Bit i set: wellKnown_[i] holds a value (emptying the set then visits
    // only those).
    uint64_t usedSlots_ = 0;
    NamedTable named_;
};

#endif
