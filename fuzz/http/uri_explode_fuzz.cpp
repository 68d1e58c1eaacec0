// Splitting of arbitrary URIs into host, port and path. Beyond memory
// safety: a full URI's path is the tail of the input and starts with "/",
// its host is not empty and its port is valid; any other URI is its own
// path; a refusal hands nothing out.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "http/uri_encode.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string uri(reinterpret_cast<const char*>(data), size);
    const char* text = uri.c_str();
    bool isFull = false;
    bool isHttp = false;
    char* host = nullptr;
    std::uint16_t port = 0;
    char* path = nullptr;
    if (!uri_explode(text, &isFull, &isHttp, &host, &port, &path)) {
        if (host != nullptr || path != nullptr) abort();
        return 0;
    }
    if (path == nullptr) abort();
    const std::size_t length = std::strlen(text);
    const std::size_t pathLength = std::strlen(path);
    if (isFull) {
        if (host == nullptr || *host == '\0' || port == 0) abort();
        if (path[0] != '/' || pathLength > length) abort();
        if (std::strcmp(text + length - pathLength, path) != 0) abort();
    } else if (std::strcmp(path, text) != 0) {
        abort();
    }
    free(host);
    free(path);
    return 0;
}
