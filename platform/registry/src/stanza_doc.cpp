#include "kv/kv_stanza_doc.h"

#include <cerrno>
#include <cstring>
#include <sstream>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "kv/kv_safe_path.h"
#include "kv/kv_stanza.h"
#include "kvfmt/stanza_syntax.h"

namespace kvreg {
namespace {

// Line number (from 1) of a byte offset of the text.
unsigned lineAt(const std::string& text, long long offset) {
    if (offset < 0) return 0;
    size_t end = std::min(static_cast<size_t>(offset), text.size());
    unsigned line = 1;
    for (size_t i = 0; i < end; ++i) {
        if (text[i] == '\n') ++line;
    }
    return line;
}

// The reader forgets where it failed; the first line that is neither blank,
// a note, a header nor an entry is the culprit.
unsigned findBadLine(const std::string& text) {
    std::istringstream in(text);
    std::string line;
    unsigned number = 0;
    while (std::getline(in, line)) {
        ++number;
        size_t first = line.find_first_not_of(" \t\r\f\v");
        if (first == std::string::npos || line[first] == '#') continue;
        if (line[first] == '[') {
            if (line.find(']', first) == std::string::npos) return number;
            continue;
        }
        if (line[first] == '=' || line.find('=') == std::string::npos) return number;
    }
    return number;
}

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v'; }

// The text with every line that does not read blanked (so that the others
// keep their numbers), and those lines listed. The reader's own rules: text
// before the first header is no part of any stanza and never wrong, and
// after a header without its "]" the lines up to the next header belong
// to no stanza anybody knows.
std::string withoutBadLines(const std::string& path, const std::string& text, std::vector<LeftOutLine>& leftOut) {
    std::string out;
    out.reserve(text.size());
    std::string stanza;
    bool inStanza = false, lost = false;
    unsigned number = 0;
    for (size_t at = 0; at < text.size();) {
        const size_t end = std::min(text.find('\n', at), text.size());
        const char* begin = text.data() + at;
        const char* stop = text.data() + end;
        ++number;
        const char* rest = nullptr;
        bool keep = true;
        switch (kv_stanza::classify<char>(begin, stop, isBlank, &rest)) {
            case kv_stanza::LineKind::Blank:
            case kv_stanza::LineKind::Comment:
                break;
            case kv_stanza::LineKind::Header: {
                kv_stanza::Span<char> name;
                if (kv_stanza::header_name(rest, stop, &name)) {
                    stanza.assign(name.begin, name.end);
                    inStanza = true;
                    lost = false;
                } else {
                    leftOut.push_back({path, number, stzGetErrorDescription(STZ_ERR_NO_BRACKET), "", true});
                    keep = false;
                    lost = true;
                }
                break;
            }
            case kv_stanza::LineKind::Entry: {
                if (!inStanza && !lost) break;
                kv_stanza::Span<char> key, value;
                bool hasValue = false;
                if (lost) {
                    keep = false;
                } else if (!kv_stanza::split_entry(rest, stop, isBlank, false, &key, &value, &hasValue)) {
                    leftOut.push_back({path, number, stzGetErrorDescription(STZ_ERR_NO_SEPARATOR), stanza, false});
                    keep = false;
                }
                break;
            }
        }
        if (keep) out.append(begin, stop);
        if (end < text.size()) out.push_back('\n');
        at = end + 1;
    }
    return out;
}

// A file of the text for the stanza reader, which reads files only; in
// memory, as the text may hold password hashes. -1 when none can be made.
int textFile(const std::string& text) {
    const int fd = ::memfd_create("kv-stanza-text", MFD_CLOEXEC);
    if (fd < 0) return -1;
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n <= 0) {
            ::close(fd);
            return -1;
        }
        done += static_cast<size_t>(n);
    }
    return fd;
}

}  // namespace

size_t controlCharacterAt(const std::string& text) {
    for (size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c == 0x7f) return i;
    }
    return std::string::npos;
}

bool readStanzaDoc(const std::string& path, bool missingIsEmpty, StanzaDoc& doc, std::string& error,
                   unsigned& errorLine, std::vector<LeftOutLine>* leftOut) {
    doc.path = path;
    doc.stanzas.clear();
    errorLine = 0;
    // The store's directory is a daemon's account's, and root reads it
    // (policyctl, the configuration programs): not through a link or a
    // second name the account planted, whose lines would reach the console
    // and the logs. The text and the reader are the same open file.
    KvSafeFd file;
    if (const int failed = kv_safe_open_for_reading(path, &file)) {
        if (failed == ENOENT && missingIsEmpty) return true;
        error = std::string("cannot read the file: ") + std::strerror(failed);
        return false;
    }
    std::string text;
    for (char block[8192];;) {
        const ssize_t n = ::pread(file.get(), block, sizeof block, static_cast<off_t>(text.size()));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            error = std::string("cannot read the file: ") + std::strerror(errno);
            return false;
        }
        if (n == 0) break;
        text.append(block, static_cast<size_t>(n));
    }

    // Read from the text without its bad lines, when there are any and the
    // caller goes on without them.
    int readFrom = -1;
    if (leftOut != nullptr) {
        const size_t had = leftOut->size();
        std::string kept = withoutBadLines(path, text, *leftOut);
        if (leftOut->size() > had) {
            readFrom = textFile(kept);
            if (readFrom < 0) {
                error = std::string("cannot read the file without its bad lines: ") + std::strerror(errno);
                return false;
            }
            ::lseek(readFrom, 0, SEEK_SET);
            text = std::move(kept);
        }
    }
    if (readFrom < 0) readFrom = file.release();

    unsigned long status = 0;
    stanzaFile* reader = stzFileOpenDescriptor(readFrom, STZ_FLAG_READ | STZ_FLAG_LITERAL, &status);
    if (reader == nullptr) {
        error = std::string("cannot open the file: ") + stzGetErrorDescription(status);
        return false;
    }
    bool ok = true;
    for (; reader->error == nullptr && reader->stanza != nullptr; stzMoveNextStanza(reader)) {
        Stanza stanza;
        stanza.name = reader->stanza;
        // stanzaStart is just past the header line.
        stanza.line = lineAt(text, reader->stanzaStart) - 1;
        for (stzMoveFirstEntry(reader); reader->error == nullptr && reader->key != nullptr;
             stzMoveNextEntry(reader)) {
            StanzaEntry entry;
            entry.key = reader->key;
            entry.value = reader->value != nullptr ? reader->value : "";
            entry.line = lineAt(text, reader->linePos);
            stanza.entries.push_back(std::move(entry));
        }
        if (reader->error != nullptr) break;
        doc.stanzas.push_back(std::move(stanza));
    }
    if (reader->error != nullptr) {
        error = reader->error;
        errorLine = findBadLine(text);
        ok = false;
    }
    stzFileClose(reader);
    return ok;
}

std::string formatStanzas(const std::vector<Stanza>& stanzas) {
    std::string out;
    for (const auto& stanza : stanzas) {
        if (!out.empty()) out += "\n";
        out += "[" + stanza.name + "]\n";
        for (const auto& entry : stanza.entries) out += entry.key + " = " + entry.value + "\n";
    }
    return out;
}

}  // namespace kvreg
