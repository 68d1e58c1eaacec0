// Shared-library loading over a search list.
#include "zkn/zkn_shlib.h"

#include <dlfcn.h>
#include <string.h>

#include "kv/zkn_svc_support.h"
#include "zkn/zkn_converters.h"

namespace {

constexpr unsigned long kNoMemory = 0x35f0200c;
constexpr unsigned long kCannotOpen = 0x35f021bb;
constexpr unsigned long kNoSymbol = 0x35f0218c;

// The loader's message, from the local code page into UTF-8.
void loader_message(ZKNStringT<char>* error, const char* text) {
    if (error == nullptr) return;
    error->clear();
    if (text == nullptr) return;
    ZKNCPToUTF8Converter to_utf8(zknsvc_get_local_code_page());
    // Text that cannot be converted is passed on in its local form.
    if (to_utf8.doAppend(*error, text, -1) != 0) error->set(text, -1);
}

}  // namespace

unsigned long zkn_shlib_open(const char* path, void** handle, ZKNStringT<char>* error) {
    // Drops any message left from an earlier loader call, so that the text read below belongs to
    // this one.
    dlerror();
    *handle = path != nullptr ? dlopen(path, RTLD_NOW) : nullptr;
    if (*handle != nullptr) return 0;
    loader_message(error, dlerror());
    return kCannotOpen;
}

unsigned long zkn_shlib_resolve(void** handle, const char* symbol, void** address, ZKNStringT<char>* error) {
    dlerror();
    *address = handle != nullptr && *handle != nullptr && symbol != nullptr ? dlsym(*handle, symbol) : nullptr;
    const char* text = dlerror();
    // A symbol may resolve to a null address; with valid arguments and no loader message that
    // counts as found.
    if (*address != nullptr || (text == nullptr && handle != nullptr && *handle != nullptr && symbol != nullptr))
        return 0;
    loader_message(error, text);
    return kNoSymbol;
}

int zkn_shlib_close(void* handle) { return dlclose(handle); }

// Tries each directory in list order, then the bare file name, which leaves the search to the
// loader. Directories are joined as they stand, so they need their trailing slash: "/opt/x/" and
// "foo" give "/opt/x/libfoo.so". Success is told by the return value alone, since error may still
// hold the text of an earlier directory that failed.
unsigned long zkn_shlib_open_path(const ZKNLCPStringRef& name, const ZKNList<ZKNLCPString>& directories,
                                  void** handle, ZKNLCPString* path_used, ZKNStringT<char>& error) {
    *handle = nullptr;
    error.clear();
    ZKNLCPString file;
    if (!file.append("lib", 3) || !file.append(name.getData(), name.getLen()) || !file.append(".so", 3))
        return kNoMemory;
    for (auto it = directories.begin(); it.valid(); it.next()) {
        ZKNLCPString path;
        if (!path.set(*it.element()) || !path.append(file)) return kNoMemory;
        if (path_used != nullptr && !path_used->set(path)) return kNoMemory;
        if (zkn_shlib_open(path.getData(), handle, &error) == 0) return 0;
    }
    if (zkn_shlib_open(file.getData(), handle, &error) != 0) return kCannotOpen;
    if (path_used != nullptr && !path_used->set(file)) return kNoMemory;
    return 0;
}
