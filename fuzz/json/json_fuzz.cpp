// JSON bodies of any content, and look-up paths of any content. The input is
// a path, a NUL, and the body (without a NUL, all of it is the body). Beyond
// memory safety: the first member of a parsed object is found by its own
// name, and a scalar found by path is also found by findNodeString.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "http/json_parser.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const char* text = reinterpret_cast<const char*>(data);
    const void* nul = std::memchr(text, '\0', size);
    std::string path;
    const char* body = text;
    std::size_t length = size;
    if (nul != nullptr) {
        path.assign(text, static_cast<const char*>(nul));
        body = static_cast<const char*>(nul) + 1;
        length = size - path.size() - 1;
    }

    _JSONOBJECT* root = parseJSONData(body, length);
    if (root == nullptr) return 0;

    if (!root->empty) {
        _JSONNAMEVALUES* first = root->members;
        if (first == nullptr || first->value == nullptr) abort();
        // A name without quotes or backslashes can be named in a path.
        if (std::strpbrk(first->name, "\"\\") == nullptr) {
            const std::string own = "/\"" + std::string(first->name) + "\"";
            if (findJSONValue(own.c_str(), root) != first->value) abort();
        }
    }

    _JSONVALUE* found = findJSONValue(path.c_str(), root);
    char* scalar = findNodeString(path.c_str(), root);
    const bool isScalar = found != nullptr && found->type != JSON_OBJECT && found->type != JSON_ARRAY;
    if (isScalar != (scalar != nullptr)) abort();
    freeNodeString(&scalar);
    freeJSONObject(root);
    return 0;
}
