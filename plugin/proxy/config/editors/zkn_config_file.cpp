// The stanza-file editor: reading keeps every comment and blank line with
// the entry or stanza it stands in front of, writing puts two blank lines
// before every header, and reading undoes exactly those two.
#include "zkn/config/zkn_config_file.h"

#include <ctype.h>
#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include "kv/kv_svc.h"
#include "pic_msgs.h"
#include "pco_msgs.h"
#include "zkn/zkn_memory_types.h"
#include "zkn/zkn_sys_error.h"

namespace {

constexpr uint32_t kEndOfFile = 0x35f0203e;
constexpr uint32_t kNoData = 0x35f02002;
constexpr uint32_t kSystemRoutineFailed = 0x35f02036;
constexpr uint32_t kCannotOpen = 0x35f02004;
constexpr uint32_t kOptionsMissing = 0x35e1e0ec;
constexpr size_t kLineBuffer = 2048;

// One read of at most 2047 bytes, as fgets gives it. A line end that
// comes right after a full buffer ends that read: left for the next one it
// would read as a blank line that the file does not hold, and since save
// writes a line end after every line, each save of a line of 2047 bytes or
// more would add one more.
bool readLine(FILE* stream, std::string& line) {
    char buffer[kLineBuffer];
    if (fgets(buffer, sizeof buffer, stream) == nullptr) return false;
    line.assign(buffer);
    if (line.size() == kLineBuffer - 1 && line.back() != '\n') {
        const long position = ftell(stream);
        int c = fgetc(stream);
        if (c == '\r') c = fgetc(stream);
        if (c != '\n' && position >= 0) fseek(stream, position, SEEK_SET);
    }
    return true;
}

void trimRight(std::string& text) {
    size_t n = text.size();
    while (n > 0 && isspace(static_cast<unsigned char>(text[n - 1]))) --n;
    text.resize(n);
}

void trimLeft(std::string& text) {
    size_t n = 0;
    while (n < text.size() && isspace(static_cast<unsigned char>(text[n]))) ++n;
    text.erase(0, n);
}

bool isBlankOrSpace(unsigned char c) { return isspace(c) != 0; }

bool put(FILE* stream, const std::string& text) {
    return text.empty() || fwrite(text.data(), 1, text.size(), stream) == text.size();
}

std::string headerKey(const std::string& name) { return name.substr(0, name.find_first_of("]:")); }

// Undoes the two blank lines that save writes before every stanza's name:
// only blank lines at the very end of a block go, so that a blank line
// between two comment lines in front of a header stays.
void dropSavedBlankLines(std::vector<std::string>& lines) {
    for (int n = 0; n < 2 && !lines.empty() && lines.back().empty(); ++n) lines.pop_back();
}

}  // namespace

uint32_t ZKNConfigFileComment::set(const std::vector<std::string>& lines) {
    m_lines = lines;
    return 0;
}

uint32_t ZKNConfigFileComment::load(FILE* stream, bool leading) {
    m_lines.clear();
    for (;;) {
        const long position = ftell(stream);
        if (position < 0) return kSystemRoutineFailed;
        std::string line;
        if (!readLine(stream, line)) return kEndOfFile;
        trimRight(line);
        if (!line.empty() && line[0] == '#') {
            m_lines.push_back(line);
            continue;
        }
        if (line.empty() && (leading || m_lines.empty())) {
            m_lines.push_back(line);
            continue;
        }
        if (!line.empty() && line[0] == '[') dropSavedBlankLines(m_lines);
        if (fseek(stream, position, SEEK_SET) != 0) return kSystemRoutineFailed;
        return 0;
    }
}

uint32_t ZKNConfigFileComment::save(FILE* stream) const {
    for (const std::string& line : m_lines)
        if (!put(stream, line) || fputc('\n', stream) == EOF) return kSystemRoutineFailed;
    return 0;
}

ZKNConfigFileEntry::ZKNConfigFileEntry(const std::string* fileName, const ZKNConfigFileEntry& other)
    : m_comment(fileName), m_name(other.m_name), m_value(other.m_value), m_line(other.m_line), m_fileName(fileName) {
    m_comment.set(other.m_comment);
}

void ZKNConfigFileEntry::rebuildLine() {
    m_line = m_name + " = " + m_value;
    if (m_line.size() > kLineBuffer - 1) m_line.resize(kLineBuffer - 1);
}

uint32_t ZKNConfigFileEntry::setName(const std::string& name) {
    m_name = name;
    rebuildLine();
    return 0;
}

uint32_t ZKNConfigFileEntry::setValue(const std::string& value) {
    m_value = value;
    rebuildLine();
    return 0;
}

uint32_t ZKNConfigFileEntry::load(FILE* stream) {
    uint32_t status = m_comment.load(stream, true);
    if (status == kEndOfFile && m_comment.lines() > 0) return 0;
    if (status != 0) return status;
    const long position = ftell(stream);
    if (position < 0) return kSystemRoutineFailed;
    std::string line;
    if (!readLine(stream, line)) return kEndOfFile;
    if (!line.empty() && line[0] == '[') {
        if (fseek(stream, position, SEEK_SET) != 0) return kSystemRoutineFailed;
        return m_comment.lines() == 0 ? kNoData : 0;
    }
    trimRight(line);
    trimLeft(line);
    m_line = line;
    size_t end = 0;
    while (end < line.size() && !isBlankOrSpace(static_cast<unsigned char>(line[end]))) ++end;
    m_name = line.substr(0, end);
    m_value.clear();
    const size_t equals = line.find('=', end);
    if (equals != std::string::npos) {
        size_t start = equals + 1;
        while (start < line.size() && isBlankOrSpace(static_cast<unsigned char>(line[start]))) ++start;
        size_t stop = start;
        while (stop < line.size() && !isBlankOrSpace(static_cast<unsigned char>(line[stop]))) ++stop;
        m_value = line.substr(start, stop - start);
    }
    if (m_name.empty()) {
        KV_SVC_MSG(kv_zkn_svc_handle, ZKN_SVC_CONFIG_MGR, svc_c_sev_error, DVZIC1013E, line.c_str(),
                   m_fileName != nullptr ? m_fileName->c_str() : "");
        return kOptionsMissing;
    }
    return 0;
}

uint32_t ZKNConfigFileEntry::save(FILE* stream) const {
    const uint32_t status = m_comment.save(stream);
    if (status != 0) return status;
    if (!m_line.empty() && (!put(stream, m_line) || fputc('\n', stream) == EOF)) return kSystemRoutineFailed;
    return 0;
}

ZKNConfigFileStanza::ZKNConfigFileStanza(const std::string* fileName, const ZKNConfigFileStanza& other)
    : m_comment(fileName), m_name(other.m_name), m_fileName(fileName) {
    m_comment.set(other.m_comment);
    for (const auto& entry : other.m_entries) m_entries.push_back(std::make_unique<ZKNConfigFileEntry>(fileName, *entry));
}

bool ZKNConfigFileStanza::equals(const std::string& name) const { return headerKey(m_name) == headerKey(name); }

uint32_t ZKNConfigFileStanza::findEntry(const std::string& name, std::vector<ZKNConfigFileEntry*>& list) const {
    for (const auto& entry : m_entries)
        if (entry->equals(name)) list.push_back(entry.get());
    return 0;
}

uint32_t ZKNConfigFileStanza::addEntry(const ZKNConfigFileEntry& entry) {
    m_entries.push_back(std::make_unique<ZKNConfigFileEntry>(m_fileName, entry));
    return 0;
}

uint32_t ZKNConfigFileStanza::setEntry(const ZKNConfigFileEntry& entry) {
    for (const auto& mine : m_entries)
        if (mine->equals(entry.getName())) return mine->setValue(entry.getValue());
    return 0;
}

uint32_t ZKNConfigFileStanza::removeEntry(const std::string& name) {
    std::erase_if(m_entries, [&](const std::unique_ptr<ZKNConfigFileEntry>& e) { return e->equals(name); });
    return 0;
}

uint32_t ZKNConfigFileStanza::load(FILE* stream) {
    m_entries.clear();
    std::string line;
    if (!readLine(stream, line)) return kEndOfFile;
    if (!line.empty() && line.back() == '\n') line.pop_back();
    // Every carriage return before the line end goes with it: saving writes
    // the name and "\n", so a return kept in the name would be read back as
    // part of the line end and the name would change with each save.
    while (!line.empty() && line.back() == '\r') line.pop_back();
    m_name = line;
    uint32_t status = m_comment.load(stream, false);
    if (status != 0) return status;
    for (;;) {
        auto entry = std::make_unique<ZKNConfigFileEntry>(m_fileName);
        status = entry->load(stream);
        if (status != 0) break;
        m_entries.push_back(std::move(entry));
    }
    if (status == kNoData) return 0;
    if (status == kEndOfFile) return m_name.empty() ? kEndOfFile : 0;
    return status;
}

uint32_t ZKNConfigFileStanza::save(FILE* stream) const {
    if (fprintf(stream, "\n\n") < 0 || !put(stream, m_name) || fputc('\n', stream) == EOF) return kSystemRoutineFailed;
    uint32_t status = m_comment.save(stream);
    for (const auto& entry : m_entries) {
        if (status != 0) break;
        status = entry->save(stream);
    }
    return status;
}

uint32_t ZKNConfigFile::load(const std::string& path) {
    m_stanzas.clear();
    m_leading.reset();
    m_path = path;
    FILE* stream = fopen(path.c_str(), "rb");
    if (stream == nullptr) {
        const int error = errno;
        KV_SVC_MSG(kv_zkn_svc_handle, ZKN_SVC_COMMON, svc_c_sev_error, DVZIC0005E, path.c_str(),
                   zkn_sys_error_utf8_string(error), error);
        return kCannotOpen;
    }
    m_leading = std::make_unique<ZKNConfigFileComment>(&m_path);
    uint32_t status = m_leading->load(stream, true);
    if (status != 0) {
        fclose(stream);
        return status;
    }
    // The line that ends the leading block is read as the first stanza's
    // name even when it is no header, and save writes two blank lines
    // before it as before any name: without undoing them here (the block
    // did for a header), every save of such a file would add two more.
    const int next = fgetc(stream);
    if (next != '[') {
        std::vector<std::string> leading = m_leading->get();
        dropSavedBlankLines(leading);
        m_leading->set(leading);
    }
    if (next != EOF) ungetc(next, stream);
    for (;;) {
        auto stanza = std::make_unique<ZKNConfigFileStanza>(&m_path);
        status = stanza->load(stream);
        if (status == 0 || (status == kEndOfFile && !stanza->getName().empty())) m_stanzas.push_back(std::move(stanza));
        if (status != 0) break;
    }
    fclose(stream);
    return status == kEndOfFile ? 0 : status;
}

uint32_t ZKNConfigFile::save(FILE* stream) const {
    uint32_t status = m_leading != nullptr ? m_leading->save(stream) : 0;
    for (const auto& stanza : m_stanzas) {
        if (status != 0) break;
        status = stanza->save(stream);
    }
    return status;
}

uint32_t ZKNConfigFile::save() {
    char* data = nullptr;
    size_t size = 0;
    FILE* stream = open_memstream(&data, &size);
    if (stream == nullptr) return 0x35f0200c;
    uint32_t status = save(stream);
    if (fclose(stream) != 0 && status == 0) status = kSystemRoutineFailed;
    const std::string content(data != nullptr ? data : "", size);
    free(data);
    if (status != 0) return status;
    const std::string backup = m_path + ".bck";
    status = zkn_replace_file(m_path, content, backup.c_str());
    if (status == kSystemRoutineFailed) {
        const int error = errno;
        KV_SVC_MSG(kv_zkn_svc_handle, ZKN_SVC_COMMON, svc_c_sev_error, DVZIC0005E, m_path.c_str(),
                   zkn_sys_error_utf8_string(error), error);
    }
    return status;
}

uint32_t ZKNConfigFile::findStanza(const std::string& name, std::vector<ZKNConfigFileStanza*>& list) const {
    for (const auto& stanza : m_stanzas)
        if (stanza->equals(name)) list.push_back(stanza.get());
    return 0;
}

uint32_t ZKNConfigFile::addStanza(const ZKNConfigFileStanza& stanza) {
    m_stanzas.push_back(std::make_unique<ZKNConfigFileStanza>(&m_path, stanza));
    return 0;
}

uint32_t ZKNConfigFile::removeStanza(const std::string& name) {
    std::erase_if(m_stanzas, [&](const std::unique_ptr<ZKNConfigFileStanza>& s) { return s->equals(name); });
    return 0;
}
