// Shared libraries loaded with every symbol resolved at once, so that a
// missing symbol shows at load time with the loader's own explanation.
#include <dlfcn.h>

#include <cstdlib>
#include <cstring>

#include "kv/kv_msg.h"
#include "webcore/envtools.h"
#include "wwa_msgs.h"

namespace {

// The loader's error text, else the catalog's text for an unconvertible
// system error, else a fixed text: the caller always gets something to show.
char* getErrorString() {
    if (const char* text = dlerror()) return strdup(text);
    unsigned long status = 0;
    if (char* text = kv_msg_get_msg(QNFWA2082E, &status)) {
        if (status == 0) return text;
        std::free(text);
    }
    return strdup("Unable to convert system error number to error string");
}

}  // namespace

extern "C" {

bool kvw_shlib_open(const char* path, void** library, char** error) {
    if (library == nullptr) return false;
    dlerror();  // forget an older error so that the text below is this call's
    *library = path != nullptr ? dlopen(path, RTLD_NOW) : nullptr;
    if (*library != nullptr) return true;
    if (error != nullptr) *error = getErrorString();
    return false;
}

bool kvw_shlib_resolve(void* library, const char* symbol, void** address, char** error) {
    if (address == nullptr) return false;
    dlerror();
    *address = library != nullptr && symbol != nullptr ? dlsym(library, symbol) : nullptr;
    // A symbol may legitimately be NULL; only the loader's error tells.
    const char* text = dlerror();
    if (library != nullptr && symbol != nullptr && text == nullptr) return true;
    if (error != nullptr) *error = text != nullptr ? strdup(text) : getErrorString();
    return false;
}

int kvw_shlib_close(void* library) { return library != nullptr ? dlclose(library) : -1; }

}  // extern "C"
