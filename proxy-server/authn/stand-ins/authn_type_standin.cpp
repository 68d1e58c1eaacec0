// Stands for the authentication layer's table of authentication types: it
// knows no type until a test names one.
#include <map>
#include <mutex>
#include <string>

#include "authn/authn_type.h"

namespace {

std::mutex names_mutex;
std::map<unsigned long, std::string>& names() {
    static auto* table = new std::map<unsigned long, std::string>();
    return *table;
}

}  // namespace

const char* authn_type_bit_to_string(unsigned long bit) {
    std::lock_guard<std::mutex> guard(names_mutex);
    const auto found = names().find(bit);
    return found != names().end() ? found->second.c_str() : nullptr;
}

unsigned long authn_type_string_to_bit(const char* name) {
    if (name == nullptr) return 0;
    std::lock_guard<std::mutex> guard(names_mutex);
    for (const auto& [bit, known] : names()) {
        if (known == name) return bit;
    }
    return 0;
}

void authn_type_standin_set(unsigned long bit, const char* name) {
    std::lock_guard<std::mutex> guard(names_mutex);
    if (name == nullptr) {
        names().erase(bit);
    } else {
        names()[bit] = name;
    }
}
