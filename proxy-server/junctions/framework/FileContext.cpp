// File objects of the junctions.
#include "junctions/FileContext.h"

#include <cstdlib>
#include <string>

namespace {
std::string joinPath(const FileContext& parent, const char* name) {
    std::string path = parent.path.str();
    path.push_back('/');
    path.append(name != nullptr ? name : "");
    return path;
}
}  // namespace

FileContext::FileContext(const FileContext& parent, const char* name)
    : KVWFile(joinPath(parent, name).c_str()) {}

void FileContext::getArgList(char*** argv, int* argc) const {
    auto** vector = static_cast<char**>(calloc(2, sizeof(char*)));
    if (vector == nullptr) {
        *argv = nullptr;
        *argc = 0;
        return;
    }
    vector[0] = const_cast<char*>(path.getChars());
    *argv = vector;
    *argc = 1;
}
