// regvalout on Windows: the registry interface over the registry functions.
// Built only with a Windows compiler (cross-compiled as a build check).
#include <windows.h>

#include "regvalout.h"

namespace {

// Hands the Windows status codes on unchanged; run compares them with kSuccess and kMoreData,
// which have the values of ERROR_SUCCESS and ERROR_MORE_DATA.
class WindowsRegistry : public regvalout::Registry {
public:
    long openKey(regvalout::Root root, const wchar_t* subKey, void** key) override {
        // Indexed by the Root value, so the order must be that of the enum: kUsers is 4 and picks
        // HKEY_USERS.
        static const HKEY kRoots[] = {HKEY_LOCAL_MACHINE, HKEY_CLASSES_ROOT, HKEY_CURRENT_USER, HKEY_CURRENT_CONFIG,
                                      HKEY_USERS};
        HKEY opened = nullptr;
        const LONG st = RegOpenKeyExW(kRoots[root], subKey, 0, KEY_QUERY_VALUE, &opened);
        *key = opened;
        return st;
    }
    long queryValue(void* key, const wchar_t* name, unsigned long* type, unsigned char* data,
                    unsigned long* size) override {
        DWORD t = 0;
        // Goes in as the buffer's size and comes back as the data's size, or as the size needed,
        // which run uses to grow its buffer.
        DWORD s = *size;
        const LONG st = RegQueryValueExW(static_cast<HKEY>(key), name, nullptr, &t, data, &s);
        *type = t;
        *size = s;
        return st;
    }
    void closeKey(void* key) override { RegCloseKey(static_cast<HKEY>(key)); }
};

}  // namespace

int wmain(int argc, wchar_t** argv) {
    WindowsRegistry registry;
    return regvalout::run(argc, argv, registry, stdout);
}
