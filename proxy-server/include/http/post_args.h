// The form arguments of a request: names (lower-cased unless the set keeps
// case) to ordered lists of values.
#ifndef HTTP_POST_ARGS_H
#define HTTP_POST_ARGS_H

#include <concepts>
#include <cstdint>
#include <vector>

#include "hashTable.h"
#include "zfc/ZUTF8String.h"

class HTTPPostArgsSet {
public:
    // keepCase 0: names are lower-cased; multiValue 0: put replaces.
    HTTPPostArgsSet(uint8_t keepCase, uint8_t multiValue);
    ~HTTPPostArgsSet();
    HTTPPostArgsSet(const HTTPPostArgsSet&) = delete;
    HTTPPostArgsSet& operator=(const HTTPPostArgsSet&) = delete;

    void put(const char* name, const char* value);
    template <typename N>
        requires std::integral<N> && (!std::same_as<N, bool>)
    void put(const char* name, N number) {
        putNumber(name, static_cast<uint64_t>(number));
    }
    // The n-th value (from 0), or null.
    const char* get(const char* name, int32_t n);
    ZUTF8String_7_0_0* getZString(const char* name, int32_t n);
    int32_t getNumValues(const char* name);
    void remove(const char* name);
    void clear();
    // Values over all names.
    int32_t getValueCount() const { return valueCount_; }

private:
    struct Values {
        std::vector<ZUTF8String_7_0_0> list;
    };

    const ZUTF8String_7_0_0& key(const char* name);
    void putNumber(const char* name, uint64_t number);

    hashTable<ZUTF8String_7_0_0, Values> args_;
    int32_t valueCount_ = 0;
    ZUTF8String_7_0_0 scratch_;
    uint8_t keepCase_;
    uint8_t multiValue_;
};

#endif
