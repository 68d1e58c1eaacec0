/*
 * Opens the library in the constructor and closes it in the destructor, so addresses from find and
 * resolve should not be used once the object is gone.
 */
#include "zfc/ZSharedLibrary.h"

#include <dlfcn.h>

ZSharedLibrary_7_0_0::ZSharedLibrary_7_0_0(const char* name) : name_(name != nullptr ? name : "") {
    handle_ = dlopen(name_.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle_ == nullptr) {
        // Kept in a variable because dlerror clears its message when read; a second call would
        // return null.
        const char* why = dlerror();
        throw ZSharedLibraryException_7_0_0("cannot load " + name_ + ": " + (why != nullptr ? why : "unknown error"));
    }
}

ZSharedLibrary_7_0_0::~ZSharedLibrary_7_0_0() {
    if (handle_ != nullptr) dlclose(handle_);
}

void* ZSharedLibrary_7_0_0::find(const char* symbol) const { return dlsym(handle_, symbol); }

void* ZSharedLibrary_7_0_0::resolve(const char* symbol) const {
    void* address = find(symbol);
    if (address == nullptr)
        throw ZSharedLibraryException_7_0_0(name_ + " does not export " + (symbol != nullptr ? symbol : "(null)"));
    return address;
}
