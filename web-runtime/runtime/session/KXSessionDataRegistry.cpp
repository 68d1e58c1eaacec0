#include "dvweb/session/KXSessionDataRegistry.h"

std::string KXSessionDataRegistry::pairKey(const char* dataClass, const char* instance) {
    // A NUL cannot occur in either text, so it separates them unambiguously.
    std::string key = dataClass != nullptr ? dataClass : "";
    key.push_back('\0');
    key.append(instance != nullptr ? instance : "");
    return key;
}

unsigned KXSessionDataRegistry::registerData(const char* dataClass, const char* instance) {
    auto [it, inserted] = keys_.try_emplace(pairKey(dataClass, instance), 0u);
    if (inserted) {
        names_.emplace_back(dataClass != nullptr ? dataClass : "",
                            instance != nullptr ? instance : "");
        it->second = static_cast<unsigned>(names_.size());
    }
    return it->second;
}

unsigned KXSessionDataRegistry::getKeyForData(const char* dataClass, const char* instance) const {
    const auto it = keys_.find(pairKey(dataClass, instance));
    return it != keys_.end() ? it->second : 0u;
}

void KXSessionDataRegistry::getDataForKey(unsigned key, const char** dataClass,
                                          const char** instance) const {
    const bool known = key != 0 && key <= names_.size();
    if (dataClass != nullptr) *dataClass = known ? names_[key - 1].first.c_str() : nullptr;
    if (instance != nullptr) *instance = known ? names_[key - 1].second.c_str() : nullptr;
}
