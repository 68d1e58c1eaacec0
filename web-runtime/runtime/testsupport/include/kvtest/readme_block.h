// A block of the README that a test runs as written: the indented lines
// between "<!-- NAME -->" and the next "<!-- ... end -->" line, their
// four-space indent taken off. "" when the README has no such block.
#ifndef KVTEST_README_BLOCK_H
#define KVTEST_README_BLOCK_H

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace kvtest {

inline std::string readmeBlock(const std::string& name) {
    const char* source = std::getenv("KV_TEST_SOURCE_DIR");
    std::ifstream in(std::string(source != nullptr ? source : ".") + "/README.md");
    std::string line, out;
    bool inside = false;
    while (std::getline(in, line)) {
        if (line == "<!-- " + name + " -->") {
            inside = true;
            continue;
        }
        if (inside && line.rfind("<!-- ", 0) == 0 && line.size() > 8 && line.substr(line.size() - 8) == " end -->")
            return out;
        if (inside) out += (line.rfind("    ", 0) == 0 ? line.substr(4) : line) + "\n";
    }
    return "";
}

}  // namespace kvtest

#endif
