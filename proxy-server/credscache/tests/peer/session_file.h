// The file form of a stored session shared by the second-server program
// and its tests: one element per line, "name instance policy value", the
// value "-" for none or "=" and the bytes in hexadecimal.
#ifndef CREDSCACHE_PEER_SESSION_FILE_H
#define CREDSCACHE_PEER_SESSION_FILE_H

#include <string>

namespace session_file {

inline std::string hex(const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out.push_back(digits[c >> 4]);
        out.push_back(digits[c & 15]);
    }
    return out;
}

inline std::string unhex(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i + 1 < text.size(); i += 2)
        out.push_back(static_cast<char>(std::stoi(text.substr(i, 2), nullptr, 16)));
    return out;
}

}  // namespace session_file

#endif
