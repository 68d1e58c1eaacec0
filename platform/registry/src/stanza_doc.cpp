#include "kv/kv_stanza_doc.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <sys/stat.h>

#include "webcore/kvw_stanza.h"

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

}  // namespace

bool readStanzaDoc(const std::string& path, bool missingIsEmpty, StanzaDoc& doc, std::string& error,
                   unsigned& errorLine) {
    doc.path = path;
    doc.stanzas.clear();
    errorLine = 0;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        if (errno == ENOENT && missingIsEmpty) return true;
        error = std::string("cannot read the file: ") + std::strerror(errno);
        return false;
    }
    std::ifstream in(path, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());

    unsigned long status = 0;
    stanzaFile* reader = stzFileOpen(path.c_str(), STZ_FLAG_READ | STZ_FLAG_LITERAL, &status);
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
