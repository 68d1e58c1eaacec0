// The httpd.conf reader over fuzzed files: every line of the input through
// the node parser (what a node renders must parse back to the same node),
// then the input as a small file set (a main file, a file beside it and two
// in a subdirectory, cut at lines of "%%") read by the directive parser
// twice, keeping every directive and keeping a few with their positions.
// A kept position must name a line of one of the files that parses to the
// same directive, since the writer edits files at those positions; the end
// of the main file must be one past its last line. The configuration model
// reads the same files when they name a server, its edits are written, and
// a second model over the written files must find them and queue nothing.
//
// Inputs that could lead the reader out of its scratch directory (an
// Include of an absolute path, "..", a ServerRoot not below ${ROOT}) are
// skipped, and so are inputs with many Include lines, whose expansion
// multiplies.
#include <ctype.h>
#include <dirent.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "kv/kv_svc.h"
#include "zkn/config/zkn_apache_config_file_node.h"
#include "zkn/config/zkn_apache_config_file_parsed.h"
#include "zkn/config/zkn_apache_config_writer.h"
#include "zkn/config/zkn_apache_configuration.h"

namespace {

// A failed expectation aborts like a crash and names its line.
[[noreturn]] void failed(int line) {
    fprintf(stderr, "expectation of line %d failed\n", line);
    abort();
}
#define check(condition) ((condition) ? (void)0 : failed(__LINE__))

constexpr int kLine = ZKNApacheConfigFileParsed::kLineBufferSize;
const char* const kFileNames[] = {"httpd.conf", "extra.conf", "sub/a.conf", "sub/b.conf"};

struct Scratch {
    Scratch() {
        const char* base = getenv("TMPDIR");
        dir = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/zkn_apache_config_fuzz.XXXXXX";
        if (mkdtemp(dir.data()) == nullptr) abort();
        if (mkdir((dir + "/sub").c_str(), 0700) != 0) abort();
    }
    ~Scratch() {
        clean();
        for (const char* name : kFileNames) unlink((dir + "/" + name).c_str());
        rmdir((dir + "/sub").c_str());
        rmdir(dir.c_str());
    }
    // Removes what a write left beside the files (backups), so that the
    // next input's Include patterns do not find it.
    void clean() const {
        for (const std::string& d : {dir, dir + "/sub"}) {
            DIR* listing = opendir(d.c_str());
            if (listing == nullptr) abort();
            while (const dirent* e = readdir(listing)) {
                const std::string name = e->d_name;
                if (name == "." || name == ".." || name == "sub") continue;
                bool mine = false;
                for (const char* f : kFileNames) mine = mine || d + "/" + name == dir + "/" + f;
                if (!mine) unlink((d + "/" + name).c_str());
            }
            closedir(listing);
        }
    }
    std::string path(size_t i) const { return dir + "/" + kFileNames[i]; }
    std::string dir;
};

Scratch& scratch() {
    static Scratch s;
    return s;
}

bool isWordChar(char c) { return isalnum(static_cast<unsigned char>(c)) || (c != 0 && strchr("_-.*?[]}{$", c) != nullptr); }

bool staysInside(const std::string& text) {
    if (text.find("..") != std::string::npos) return false;
    size_t includes = 0;
    for (size_t at = text.find("Include"); at != std::string::npos; at = text.find("Include", at + 1)) {
        if (++includes > 12) return false;
        // Only Include lines open files: a "/" in what follows may only
        // continue a word ("sub/a.conf", "${ROOT}/sub"), up to the line's end
        // (a piece of a long line can start with Include too).
        const size_t end = std::min(text.find('\n', at), text.size());
        for (size_t i = at; i < end; ++i)
            if (text[i] == '/' && !isWordChar(text[i - 1])) return false;
    }
    // ${ROOT} is the scratch directory; only a path below it may follow.
    for (size_t at = text.find("${ROOT}"); at != std::string::npos; at = text.find("${ROOT}", at + 1)) {
        const char next = at + 7 < text.size() ? text[at + 7] : ' ';
        if (next != '/' && next != '"' && !isspace(static_cast<unsigned char>(next))) return false;
    }
    for (size_t at = text.find("ServerRoot"); at != std::string::npos; at = text.find("ServerRoot", at + 1)) {
        size_t v = at + 10;
        while (v < text.size() && (text[v] == ' ' || text[v] == '\t' || text[v] == '"')) ++v;
        if (text.compare(v, 7, "${ROOT}") != 0) return false;
    }
    return true;
}

// One line through the node: what it renders parses back to it.
void checkNode(const std::string& raw) {
    std::vector<char> line(raw.begin(), raw.end());
    line.push_back('\0');
    ZKNApacheConfigFileNode node(line.data());
    const int type = node.getType();
    check(type == apache_config_section || type == apache_config_directive || type == apache_config_comment);
    for (const std::string* s : {&node.name(), &node.value()}) {
        check(s->find('#') == std::string::npos);
        check(s->find('\n') == std::string::npos);
    }
    for (char c : node.name()) check(!isspace(static_cast<unsigned char>(c)));
    if (!node.value().empty()) {
        check(!isspace(static_cast<unsigned char>(node.value().front())));
        check(!isspace(static_cast<unsigned char>(node.value().back())));
        check(!node.name().empty());
    }
    if (type == apache_config_comment) check(node.name().empty() && node.value().empty());
    std::string text;
    check(node.getLine(text) == 0);
    std::vector<char> again(text.begin(), text.end());
    again.push_back('\0');
    ZKNApacheConfigFileNode back(again.data());
    check(back.getType() == type);
    check(back.name() == node.name());
    check(back.value() == node.value());
    // Rendering puts a blank after the "#".
    check(back.comment() == (node.comment().empty() ? std::string() : " " + node.comment()));
    std::string twice;
    check(back.getLine(twice) == 0);

    const std::string* fileName = nullptr;
    int64_t number = 0;
    check(node.getPosition(fileName, number) == 0x35f02010);
}

// Line number-th of path as the reader counts lines, or false.
bool readLineAt(const std::string& path, int64_t number, char* line) {
    FILE* f = fopen(path.c_str(), "r");
    if (f == nullptr) return false;
    bool found = false;
    for (int64_t n = 1; fgets(line, kLine, f) != nullptr; ++n) {
        if (n == number) {
            found = true;
            break;
        }
    }
    fclose(f);
    return found;
}

int64_t linesOf(const std::string& path) {
    FILE* f = fopen(path.c_str(), "r");
    if (f == nullptr) return -1;
    char line[kLine];
    int64_t n = 0;
    while (fgets(line, kLine, f) != nullptr) ++n;
    fclose(f);
    return n;
}

bool isOneOfTheFiles(const std::string& path) {
    for (size_t i = 0; i < 4; ++i)
        if (path == scratch().path(i)) return true;
    // An Include of the directory itself names the files through it.
    return path.compare(0, scratch().dir.size() + 1, scratch().dir + "/") == 0;
}

void parseAll(const ZKNApacheVariables& variables) {
    ZKNApacheConfigFileParsed parser;
    parser.setVariables(variables);
    parser.setConfigFile(scratch().path(0));
    const uint32_t status = parser.parseFile();
    ZKNApacheConfigFileNode* node = nullptr;
    parser.iterReset();
    while (parser.iterNext(node)) {
        check(node->getType() == apache_config_section || node->getType() == apache_config_directive);
        std::string text;
        check(node->getLine(text) == 0);
    }
    int64_t eof = 0;
    if (status == 0) {
        check(parser.getEOFLineNumber(eof) == 0);
        check(eof == linesOf(scratch().path(0)) + 1);
    }
}

// Whether the model's edits can be expected to stay put: every
// VirtualHost section, in reading order, closes before the next opens and
// before the end (the model takes what an unclosed section holds for
// nothing, so an edit of the main server appended after it is never found
// again), and the plug-in's module is loaded at most once (of two load
// lines the model moves the later one, and so swaps them on every run).
// The web server refuses the first and warns about the second.
bool parseWithPositions(const ZKNApacheVariables& variables) {
    static const char* const kept[] = {"VirtualHost", "/VirtualHost", "LoadModule", "Include", "ServerRoot", "Listen"};
    ZKNApacheConfigFileParsed parser;
    for (const char* name : kept) parser.registerDirective(name, true);
    parser.registerDirective("ServerName", false);
    parser.setVariables(variables);
    parser.setConfigFile(scratch().path(0));
    parser.parseFile();
    ZKNApacheConfigFileNode* node = nullptr;
    parser.iterReset();
    int depth = 0;
    bool balanced = true;
    int loadLines = 0;
    while (parser.iterNext(node)) {
        const std::string* file = nullptr;
        int64_t number = 0;
        if (node->name() == "VirtualHost") balanced = balanced && ++depth == 1;
        if (node->name() == "/VirtualHost") balanced = balanced && --depth == 0;
        if (node->name() == "LoadModule") {
            ZKNApacheConfigFileNode copy(*node);
            const std::string* value = nullptr;
            copy.removeQuotes(&value);
            loadLines += value->compare(0, 15, "kvsarnik_module") == 0;
        }
        if (node->name() == "ServerName") {
            check(node->getPosition(file, number) == 0x35f02010);
            continue;
        }
        check(node->getPosition(file, number) == 0);
        check(isOneOfTheFiles(*file));
        char line[kLine];
        check(readLineAt(*file, number, line));
        ZKNApacheConfigFileNode there(line);
        check(there.getType() == node->getType());
        check(there.name() == node->name());
    }
    return balanced && depth == 0 && loadLines <= 1;
}

// The model's edits written into the files and read by a second model:
// the load line and every id are found, and no id is queued again. The
// load line may move once more: appended at the end of a file (its marker
// line the file's last), it follows the empty line the writer puts before
// appended lines, so the next model moves it up to its place; after that
// nothing is queued.
void writeAndReadAgain(ZKNApacheConfiguration& model, const std::vector<std::string>& ids) {
    ZKNApacheConfigWriter writer;
    if (model.updateLoadModuleDirective(writer, "/opt/kv/lib/libkvzkn-apache20.so") != 0) return;
    if (model.registerVHostIdDirectives(writer) != 0) return;
    check(writer.write() == 0);
    for (int round = 0; round < 2; ++round) {
        // The ".zkn" backups sit beside the files, where an Include of their
        // directory (no wildcard) reads them too, as the web server would.
        scratch().clean();
        ZKNApacheConfiguration again;
        check(again.initialize(scratch().path(0), true) == 0);
        bool loaded = false;
        check(again.isLoadModuleConfigured(loaded) == 0 && loaded);
        std::vector<std::string> idsAgain;
        check(again.getVHostIdList(idsAgain) == 0);
        check(idsAgain == ids);
        ZKNApacheConfigWriter idWriter;
        check(again.registerVHostIdDirectives(idWriter) == 0);
        check(!idWriter.hasChanges());
        ZKNApacheConfigWriter load;
        check(again.updateLoadModuleDirective(load) == 0);
        if (!load.hasChanges()) return;
        check(round == 0);
        check(load.write() == 0);
    }
}

void readModel(bool write) {
    ZKNApacheConfiguration model;
    if (model.initialize(scratch().path(0), true) != 0) return;
    std::vector<std::string> ids;
    check(model.getVHostIdList(ids) == 0);
    check(!ids.empty());
    for (const std::string& id : ids) {
        ZKNApacheVHostConfiguration* vhost = nullptr;
        check(model.getVHostConfiguration(id, vhost) == 0 && vhost != nullptr);
        std::string file;
        int64_t number = 0;
        vhost->getInsertPosition(file, number);
        check(isOneOfTheFiles(file));
    }
    int version = -1;
    check(model.getApacheVersion(&version) == 0 && version >= 0 && version <= 2);
    // An id is read back without the white space around it; only a
    // ServerName of more than one word (which the web server refuses) ends
    // in a blank, before a final ">".
    for (const std::string& id : ids)
        write = write && !isspace(static_cast<unsigned char>(id.front())) && !isspace(static_cast<unsigned char>(id.back()));
    if (write) writeAndReadAgain(model, ids);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Include cycles are logged; keep them off the fuzzer's output.
    unsigned long status = 0;
    kv_svc_routing("*:DISCARD:", &status);
    scratch();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 8192) return 0;
    const std::string input(reinterpret_cast<const char*>(data), size);

    for (size_t start = 0; start <= input.size();) {
        size_t end = input.find('\n', start);
        if (end == std::string::npos) end = input.size();
        // The reader hands out lines of at most kLine - 1 bytes.
        checkNode(input.substr(start, std::min(end - start, static_cast<size_t>(kLine - 1))));
        start = end + 1;
    }

    if (!staysInside(input)) return 0;
    std::vector<std::string> files(4);
    size_t at = 0;
    for (size_t i = 0; i < 4; ++i) {
        const size_t cut = i < 3 ? input.find("\n%%\n", at) : std::string::npos;
        files[i] = input.substr(at, cut == std::string::npos ? std::string::npos : cut + 1 - at);
        if (cut == std::string::npos) {
            at = input.size();
            for (size_t j = i + 1; j < 4; ++j) files[j].clear();
            break;
        }
        at = cut + 4;
    }
    scratch().clean();
    for (size_t i = 0; i < 4; ++i) {
        FILE* f = fopen(scratch().path(i).c_str(), "w");
        check(f != nullptr);
        check(fwrite(files[i].data(), 1, files[i].size(), f) == files[i].size());
        check(fclose(f) == 0);
    }
    const ZKNApacheVariables variables = {{"ROOT", scratch().dir}, {"CONF", "extra.conf"}, {"EMPTY", ""}};
    parseAll(variables);
    const bool settled = parseWithPositions(variables);
    // Without a ServerName the model asks the resolver for this host's name.
    if (input.find("ServerName ") == std::string::npos || input.find("${") != std::string::npos) return 0;
    // A line longer than a read is several lines to the reader, which the
    // writer's edits may then fall between, as designed: written only when
    // every line is one.
    bool short_lines = true;
    for (size_t start = 0; short_lines && start < input.size();) {
        const size_t end = std::min(input.find('\n', start), input.size());
        short_lines = end - start < static_cast<size_t>(kLine - 1);
        start = end + 1;
    }
    readModel(short_lines && settled);
    return 0;
}
