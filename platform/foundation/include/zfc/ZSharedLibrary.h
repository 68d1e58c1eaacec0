// A shared library loaded by name, whose symbols are resolved by name. A
// library that cannot be loaded, or a symbol it lacks, throws
// ZSharedLibraryException_7_0_0 with the loader's reason.
#ifndef ZFC_ZSHAREDLIBRARY_H
#define ZFC_ZSHAREDLIBRARY_H

#include <stdexcept>
#include <string>

#include "zfc/ZObject.h"

class ZSharedLibraryException_7_0_0 : public std::runtime_error {
public:
    explicit ZSharedLibraryException_7_0_0(const std::string& what) : std::runtime_error(what) {}
};

class ZSharedLibrary_7_0_0 : public ZObject_7_0_0 {
public:
    // Loads the library at once (every symbol bound now, none made global).
    explicit ZSharedLibrary_7_0_0(const char* name);
    ~ZSharedLibrary_7_0_0() override;
    ZSharedLibrary_7_0_0(const ZSharedLibrary_7_0_0&) = delete;
    ZSharedLibrary_7_0_0& operator=(const ZSharedLibrary_7_0_0&) = delete;

    const std::string& name() const { return name_; }
    // The symbol's address; throws when the library lacks it.
    void* resolve(const char* symbol) const;
    // The symbol's address, or nullptr when the library lacks it.
    void* find(const char* symbol) const;

private:
    std::string name_;
    void* handle_ = nullptr;
};

#endif
