// A fuzz target's inputs replayed on request coroutines: each input (the
// files and the files of the directories named on the command line) runs
// through the target on a coroutine of a serving loop, as a request's
// parsing would, and the deepest stack any of them used is told at the end.
// Not a fuzzer: it finds nothing new, it measures what is there.
#include <dirent.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "kv/fiber/serving_loop.h"
#include "kv/fiber/stack_pool.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) __attribute__((weak));

namespace {

void collect(const std::string& path, std::vector<std::string>& files) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return;
    if (!S_ISDIR(st.st_mode)) {
        files.push_back(path);
        return;
    }
    if (DIR* d = opendir(path.c_str())) {
        while (dirent* e = readdir(d)) {
            const std::string name = e->d_name;
            if (name != "." && name != "..") collect(path + "/" + name, files);
        }
        closedir(d);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (LLVMFuzzerInitialize != nullptr) LLVMFuzzerInitialize(&argc, &argv);
    std::vector<std::string> files;
    for (int i = 1; i < argc; ++i) collect(argv[i], files);
    kv::fiber::Loop loop;
    for (const std::string& file : files) {
        loop.spawn([file] {
            std::ifstream in(file, std::ios::binary);
            const std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(data.data()), data.size());
        });
    }
    loop.stop();
    loop.run();
    const kv::fiber::StackPool& stacks = kv::fiber::stacks();
    std::printf("%zu inputs, deepest stack %zu bytes of %zu\n", files.size(), stacks.deepest(), stacks.size());
    return 0;
}
