// The registry-value printer's logic over the registry interface.
#include "regvalout.h"

#include <stdlib.h>
#include <wchar.h>

namespace regvalout {

namespace {

constexpr unsigned long kFirstBuffer = 100;

// The name is not terminated at its end: for "HKLM\X" it points at the whole text with length 4.
// Comparing the lengths first keeps "HKL" from matching as a prefix of "HKLM". Case counts.
bool rootOf(const wchar_t* name, size_t length, Root* root) {
    static const struct {
        const wchar_t* name;
        Root root;
    } kRoots[] = {{L"HKLM", kLocalMachine}, {L"HKCR", kClassesRoot}, {L"HKCU", kCurrentUser},
                  {L"HKCC", kCurrentConfig}, {L"HKU", kUsers}};
    for (const auto& r : kRoots) {
        if (wcslen(r.name) == length && wcsncmp(r.name, name, length) == 0) {
            *root = r.root;
            return true;
        }
    }
    return false;
}

}  // namespace

int run(int argc, const wchar_t* const* argv, Registry& registry, FILE* out) {
    if (argc < 3) return 1;
    if (argc > 3) return 2;
    const wchar_t* keyText = argv[1];
    const wchar_t* slash = wcschr(keyText, L'\\');
    if (slash == nullptr) return 4;
    Root root;
    if (!rootOf(keyText, static_cast<size_t>(slash - keyText), &root)) return 3;
    void* key = nullptr;
    if (registry.openKey(root, slash + 1, &key) != kSuccess) return 5;

    unsigned long size = kFirstBuffer;
    auto* data = static_cast<unsigned char*>(malloc(size));
    unsigned long type = 0;
    long st = data != nullptr ? registry.queryValue(key, argv[2], &type, data, &size) : kMoreData;
    // A call answered with kMoreData has left the size needed in size. It loops because the value
    // may grow again between two calls.
    while (data != nullptr && st == kMoreData) {
        auto* grown = static_cast<unsigned char*>(realloc(data, size));
        // The old block stays valid and st stays kMoreData, so this ends as code 6 and the block
        // is still freed below.
        if (grown == nullptr) break;
        data = grown;
        st = registry.queryValue(key, argv[2], &type, data, &size);
    }
    int code = 0;
    // The type is judged before the length, so a number ending in zero bytes gives 9. Empty data
    // matches no branch and leaves 0.
    if (data == nullptr || st != kSuccess) code = 6;
    else if (type != kRegSz && type != kRegExpandSz) code = 9;
    else if (size == 1) code = 7;
    else if (size >= 2 && (data[size - 1] != 0 || data[size - 2] != 0)) code = 8;
    else if (size >= 2) {
        fwrite(data, 1, size - 2, out);
        fflush(out);
    }
    free(data);
    registry.closeKey(key);
    return code;
}

}  // namespace regvalout
