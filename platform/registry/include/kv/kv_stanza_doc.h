// A whole stanza file read into memory through the utility library's stanza
// reader, with the line number of every stanza header and entry, so that the
// policy store can name the file and line of a bad entry.
#ifndef KV_STANZA_DOC_H
#define KV_STANZA_DOC_H

#include <string>
#include <vector>

namespace kvreg {

struct StanzaEntry {
    std::string key;
    std::string value;
    unsigned line = 0;
};

struct Stanza {
    std::string name;
    unsigned line = 0;
    std::vector<StanzaEntry> entries;
};

struct StanzaDoc {
    std::string path;
    std::vector<Stanza> stanzas;
};

// Reads the file. A missing file gives an empty document and true when
// missingIsEmpty is set. false with the error text and line otherwise.
bool readStanzaDoc(const std::string& path, bool missingIsEmpty, StanzaDoc& doc, std::string& error,
                   unsigned& errorLine);

// The text of a document written back: "[name]" headers, "key = value"
// entries, one blank line between stanzas.
std::string formatStanzas(const std::vector<Stanza>& stanzas);

}  // namespace kvreg

#endif
