/* The registry-value printer: prints one string value of the Windows
 * registry to standard output as its raw UTF-16LE bytes (no conversion, no
 * byte-order mark, without the terminating NUL character), reporting every
 * failure only by its exit code:
 *
 *   regvalout ROOT\SUB\KEY VALUE-NAME      (ROOT: HKLM HKCR HKCU HKCC HKU)
 *
 *   0 written (or empty)   1 fewer than two arguments   2 more than two
 *   3 unknown root name    4 the key has no backslash   5 key not opened
 *   6 value not read (also when its buffer cannot be had)
 *   7 one byte of data     8 no UTF-16 NUL at the end   9 not REG_SZ or
 *   REG_EXPAND_SZ
 *
 * The logic stands on a small registry interface, so that it runs against
 * the real registry on Windows (regvalout_win.cpp) and against a fake one
 * in the tests. */
#ifndef REGVALOUT_H
#define REGVALOUT_H

#include <stdio.h>

namespace regvalout {

enum Root { kLocalMachine, kClassesRoot, kCurrentUser, kCurrentConfig, kUsers };

// The registry's status and type values this program meets.
constexpr long kSuccess = 0;
constexpr long kMoreData = 234;  // ERROR_MORE_DATA
constexpr unsigned long kRegSz = 1;
constexpr unsigned long kRegExpandSz = 2;

class Registry {
public:
    virtual ~Registry() = default;
    /* Opens the sub-key of the root for reading values (KEY_QUERY_VALUE). */
    virtual long openKey(Root root, const wchar_t* subKey, void** key) = 0;
    /* The value's type and data: with too small a buffer kMoreData and the
     * size needed in *size. */
    virtual long queryValue(void* key, const wchar_t* name, unsigned long* type, unsigned char* data,
                            unsigned long* size) = 0;
    virtual void closeKey(void* key) = 0;
};

/* The program: argv[1] the key, argv[2] the value name; the exit code. */
int run(int argc, const wchar_t* const* argv, Registry& registry, FILE* out);

}  // namespace regvalout

#endif
