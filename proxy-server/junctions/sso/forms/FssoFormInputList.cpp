#include "junctions/sso/FssoFormInputList.h"

#include <cstdlib>
#include <cstring>

void FssoFormInputList::addFormInput(FssoFormInput* input) {
    if (input != nullptr) inputs_.emplace_back(input);
}

FssoFormInput* FssoFormInputList::findFormInput(const char* name) const {
    if (name == nullptr) return nullptr;
    for (const auto& input : inputs_) {
        char* utf8 = input->getUTF8Name();
        const bool same = utf8 != nullptr && std::strcmp(utf8, name) == 0;
        std::free(utf8);
        if (same) return input.get();
    }
    return nullptr;
}

void FssoFormInputList::setFormInput(const std::string& name, const std::string& value,
                                     uint32_t flags) {
    FssoFormInput* existing = findFormInput(name.c_str());
    if (existing != nullptr) {
        existing->setValue(value);
        existing->setEncodingFlags(flags);
        return;
    }
    inputs_.push_back(std::make_unique<FssoFormInput>(name, value, flags));
}
