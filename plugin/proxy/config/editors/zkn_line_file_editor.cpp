// One pass over the input: copy up to the next changed line, write the
// insertions before it, then the line itself, its replacement or nothing.
#include "zkn/config/zkn_line_file_editor.h"

#include <errno.h>
#include <string.h>

#include <algorithm>

#include "kv/kv_svc.h"
#include "pco_msgs.h"

namespace {

constexpr uint32_t kEndOfFile = 0x35f0203e;
constexpr uint32_t kNotInitialized = 0x35f02010;
constexpr uint32_t kCannotOpen = 0x35f02004;
constexpr uint32_t kSystemRoutineFailed = 0x35f02036;
constexpr int kConfigError = 3;

}  // namespace

uint32_t ZKNLineFileEditor::initialize(const std::string& input, const std::string& output) {
    m_input = input;
    m_output = output;
    m_initialized = true;
    return 0;
}

uint32_t ZKNLineFileEditor::getInputFile(const std::string*& name) const {
    if (!m_initialized) return kNotInitialized;
    name = &m_input;
    return 0;
}

uint32_t ZKNLineFileEditor::getOutputFile(const std::string*& name) const {
    if (!m_initialized) return kNotInitialized;
    name = &m_output;
    return 0;
}

uint32_t ZKNLineFileEditor::addChange(int64_t line, const char* text, ChangeList& list) {
    FileChange change{line, text != nullptr ? std::string(text) : std::string()};
    if (!change.text.empty() && change.text.back() != '\n') change.text.push_back('\n');
    auto at = std::upper_bound(list.begin(), list.end(), line,
                               [](int64_t n, const FileChange& c) { return n < c.line; });
    list.insert(at, std::move(change));
    return 0;
}

// What fgets with the line buffer would read, but every byte of it: a NUL
// would end fgets' text and lose the rest of the read, its line feed with
// it, and so join an untouched line to the next one in the copy.
uint32_t ZKNLineFileEditor::readLine(FILE* stream, std::string& line) {
    line.clear();
    int c = 0;
    while (line.size() < kLineBufferSize - 1 && (c = getc_unlocked(stream)) != EOF) {
        line.push_back(static_cast<char>(c));
        if (c == '\n') break;
    }
    return line.empty() ? kEndOfFile : 0;
}

uint32_t ZKNLineFileEditor::writeLine(FILE* stream, const std::string& text) {
    if (!text.empty() && fwrite(text.data(), 1, text.size(), stream) != text.size()) return kSystemRoutineFailed;
    return 0;
}

uint32_t ZKNLineFileEditor::copyLines(FILE* in, FILE* out, int64_t count) {
    std::string line;
    for (int64_t i = 0; i < count; ++i) {
        uint32_t status = readLine(in, line);
        if (status == 0) status = writeLine(out, line);
        if (status != 0) return status;
    }
    return 0;
}

uint32_t ZKNLineFileEditor::copyToEOF(FILE* in, FILE* out) {
    std::string line;
    for (;;) {
        uint32_t status = readLine(in, line);
        if (status == 0) status = writeLine(out, line);
        if (status != 0) return status;
    }
}

int64_t ZKNLineFileEditor::getNextModLine(const ChangeList& insertions, size_t i, const ChangeList& deletions,
                                          size_t d, const ChangeList& replacements, size_t r) {
    int64_t next = -1;
    for (int64_t candidate : {i < insertions.size() ? insertions[i].line : -1,
                              d < deletions.size() ? deletions[d].line : -1,
                              r < replacements.size() ? replacements[r].line : -1})
        if (candidate >= 0 && (next < 0 || candidate < next)) next = candidate;
    return next;
}

uint32_t ZKNLineFileEditor::output() {
    if (!m_initialized) return kNotInitialized;
    FILE* in = fopen(m_input.c_str(), "r");
    if (in == nullptr) {
        KV_SVC_MSG(kv_zkn_config_svc_handle, kConfigError, svc_c_sev_error, DVZCO0233E, m_input.c_str());
        return kCannotOpen;
    }
    FILE* out = fopen(m_output.c_str(), "w");
    if (out == nullptr) {
        KV_SVC_MSG(kv_zkn_config_svc_handle, kConfigError, svc_c_sev_error, DVZCO0233E, m_output.c_str());
        fclose(in);
        return kCannotOpen;
    }
    size_t i = 0, d = 0, r = 0;
    int64_t next = 1;
    uint32_t status = 0;
    std::string line;
    for (;;) {
        const int64_t changed = getNextModLine(insertions, i, deletions, d, replacements, r);
        if (changed < 0) {
            status = copyToEOF(in, out);
            break;
        }
        if (changed > next) status = copyLines(in, out, changed - next);
        if (status != 0) break;
        status = readLine(in, line);
        if (status != 0) break;
        while (i < insertions.size() && insertions[i].line == changed && status == 0)
            status = writeLine(out, insertions[i++].text);
        bool deleted = false;
        const std::string* replacement = nullptr;
        for (; d < deletions.size() && deletions[d].line <= changed; ++d) deleted = deleted || deletions[d].line == changed;
        for (; r < replacements.size() && replacements[r].line <= changed; ++r)
            if (replacements[r].line == changed) replacement = &replacements[r].text;
        if (status == 0 && !deleted) status = writeLine(out, replacement != nullptr ? *replacement : line);
        if (status != 0) break;
        next = changed + 1;
    }
    if (status == kEndOfFile) {
        status = 0;
        if (i < insertions.size()) {
            status = writeLine(out, "\n");
            for (; i < insertions.size() && status == 0; ++i) status = writeLine(out, insertions[i].text);
        }
    }
    if (fclose(out) != 0 && status == 0) status = kSystemRoutineFailed;
    fclose(in);
    return status;
}
