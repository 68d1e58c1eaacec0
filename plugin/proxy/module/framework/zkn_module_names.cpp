// Names the module bases build: audit sink names and interned names.
#include "zkn_module_names.h"

#include <mutex>
#include <set>
#include <string>

bool zkn_module_sink_name(const ZKNString& host, const char* infix, const ZKNString& name, bool success,
                          ZKNString* out) {
    out->clear();
    bool ok = out->append("zkn.", 4) != 0 && out->append(host) != 0 && out->append('.') != 0;
    if (ok && infix != nullptr) ok = out->append(infix, -1) != 0 && out->append('.') != 0;
    return ok && out->append(name) != 0 && out->append(success ? ".successful" : ".unsuccessful", -1) != 0;
}

const char* zkn_module_intern_name(const ZKNStringRef& text) {
    static std::mutex lock;
    static auto* names = new std::set<std::string>;  // kept to the end: tables may refer to it late
    try {
        std::lock_guard<std::mutex> hold(lock);
        return names->emplace(text.getData(), static_cast<size_t>(text.getLen())).first->c_str();
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

const char* zkn_module_intern_name(const ZKNString& text) {
    return zkn_module_intern_name(ZKNStringRef(text.getData(), text.getLen()));
}
