// An httpd.conf that includes 50 files of 200 directive lines each (10 000
// lines: 20 virtual hosts of 10 lines a file) read into nodes with their
// positions, and read and written back with a ".zkn" backup through the
// writer (one line of every file replaced by itself, so every file is
// backed up, copied and switched in), beside a plain read and copy of the
// same files, without and with the writer's fsync and rename.
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "zkn/config/zkn_apache_config_file_parsed.h"
#include "zkn/config/zkn_apache_config_writer.h"

namespace {

constexpr int kFiles = 50;
constexpr int kLinesPerFile = 200;

constexpr int kLinesPerSite = 10;
static_assert(kLinesPerFile % kLinesPerSite == 0, "whole virtual hosts in every file");
const char* const kDirectives[] = {"VirtualHost", "/VirtualHost", "ServerName", "DocumentRoot", "ErrorLog",
                                   "CustomLog",   "LogLevel",     "Directory",  "/Directory",   "Require",
                                   "Listen",      "User"};

struct Tree {
    Tree() {
        const char* base = getenv("TMPDIR");
        dir = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/zkn_config_bench.XXXXXX";
        if (mkdtemp(dir.data()) == nullptr) abort();
        std::filesystem::create_directories(dir + "/conf.d");
        main = dir + "/httpd.conf";
        std::ofstream(main) << "ServerRoot \"" << dir << "\"\nListen 80\nUser www-data\n"
                            << "DocumentRoot /var/www/html\nInclude conf.d/*.conf\n";
        files.push_back(main);
        for (int f = 0; f < kFiles; ++f) {
            const std::string path = dir + "/conf.d/site" + std::to_string(100 + f) + ".conf";
            std::ofstream out(path);
            for (int n = 0; n < kLinesPerFile;) {
                const std::string host = "host" + std::to_string(f) + "-" + std::to_string(n) + ".example";
                const char* block[] = {"<VirtualHost *:80>",
                                       "    ServerName HOST",
                                       "    DocumentRoot /srv/www/HOST",
                                       "    ErrorLog /var/log/apache2/HOST-error.log",
                                       "    CustomLog /var/log/apache2/HOST-access.log combined",
                                       "    LogLevel warn",
                                       "    <Directory /srv/www/HOST>",
                                       "        Require all granted",
                                       "    </Directory>",
                                       "</VirtualHost>"};
                for (const char* line : block) {
                    ++n;
                    std::string text = line;
                    for (size_t at; (at = text.find("HOST")) != std::string::npos;) text.replace(at, 4, host);
                    out << text << "\n";
                }
            }
            files.push_back(path);
        }
        for (const std::string& path : files) bytes += static_cast<int64_t>(std::filesystem::file_size(path));
    }
    ~Tree() {
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
    }
    std::string dir;
    std::string main;
    std::vector<std::string> files;
    int64_t bytes = 0;
};

Tree& tree() {
    static Tree t;
    return t;
}

void parse(ZKNApacheConfigFileParsed& parser) {
    for (const char* name : kDirectives) parser.registerDirective(name, true);
    parser.setVariables({});
    parser.setConfigFile(tree().main);
    if (parser.parseFile() != 0) abort();
}

void BM_ParseFileSet(benchmark::State& state) {
    for (auto _ : state) {
        ZKNApacheConfigFileParsed parser;
        parse(parser);
        benchmark::DoNotOptimize(parser);
    }
    state.SetBytesProcessed(state.iterations() * tree().bytes);
}
BENCHMARK(BM_ParseFileSet)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ParseAndWriteBack(benchmark::State& state) {
    for (auto _ : state) {
        ZKNApacheConfigFileParsed parser;
        parse(parser);
        // The first kept line of every included file replaced by itself.
        ZKNApacheConfigWriter writer;
        std::string last;
        ZKNApacheConfigFileNode* node = nullptr;
        parser.iterReset();
        while (parser.iterNext(node)) {
            const std::string* file = nullptr;
            int64_t line = 0;
            if (node->getPosition(file, line) != 0 || *file == last) continue;
            last = *file;
            std::string text;
            node->getLine(text);
            if (writer.insertLine(*file, line, text) != 0 || writer.deleteLine(*file, line) != 0) abort();
        }
        if (writer.write() != 0) abort();
    }
    state.SetBytesProcessed(state.iterations() * tree().bytes);
}
BENCHMARK(BM_ParseAndWriteBack)->Unit(benchmark::kMillisecond)->UseRealTime();

std::string readAll(const std::string& path) {
    std::string data;
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) abort();
    char buffer[65536];
    for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) data.append(buffer, static_cast<size_t>(n));
    close(fd);
    return data;
}

// A new file each time, as the writer's backups and edited copies are (the
// file system flushes a file truncated and written again at its close).
void writeAll(const std::string& path, const std::string& data, bool durable) {
    unlink(path.c_str());
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0 || write(fd, data.data(), data.size()) != static_cast<ssize_t>(data.size())) abort();
    if (durable && fsync(fd) != 0) abort();
    close(fd);
}

// durable: the copy is made durable and renamed over a second copy, as the
// writer switches an edited file in.
void plainCopy(benchmark::State& state, bool durable) {
    for (auto _ : state) {
        for (const std::string& path : tree().files) {
            const std::string data = readAll(path);
            writeAll(path + ".copy", data, durable);
            if (durable && rename((path + ".copy").c_str(), (path + ".switched").c_str()) != 0) abort();
        }
    }
    state.SetBytesProcessed(state.iterations() * tree().bytes);
}

void BM_PlainReadAndCopy(benchmark::State& state) { plainCopy(state, false); }
BENCHMARK(BM_PlainReadAndCopy)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PlainReadAndCopyDurable(benchmark::State& state) { plainCopy(state, true); }
BENCHMARK(BM_PlainReadAndCopyDurable)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
