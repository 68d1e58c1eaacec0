// A copy of a module file in the directory, under a name of its own: a
// library whose state is kept per process starts afresh in every test.
#ifndef KVTEST_MODULE_COPY_H
#define KVTEST_MODULE_COPY_H

#include <unistd.h>

#include <fstream>
#include <string>

namespace kvtest {

inline std::string moduleCopy(const std::string& path, const std::string& dir) {
    static int copies = 0;
    const std::string name = path.substr(path.rfind('/') + 1);
    const std::string copy = dir + "/" + std::to_string(::getpid()) + "-" + std::to_string(copies++) + "-" + name;
    std::ifstream in(path, std::ios::binary);
    std::ofstream(copy, std::ios::binary) << in.rdbuf();
    return copy;
}

}  // namespace kvtest

#endif
