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

// A line of a stanza file that is neither blank, a note, a header nor an
// entry, which a reading that goes on without it left out.
struct LeftOutLine {
    std::string file;
    unsigned line = 0;
    std::string message;  // why it does not read
    std::string stanza;   // the stanza it stands in ("" outside any)
    // A header without its "]": the lines up to the next header are left
    // out with it, and whose they were is not known.
    bool header = false;
};

// Reads the file. A missing file gives an empty document and true when
// missingIsEmpty is set. false with the error text and line otherwise.
// With leftOut, lines that do not read are left out and added to it
// rather than failing the whole file.
bool readStanzaDoc(const std::string& path, bool missingIsEmpty, StanzaDoc& doc, std::string& error,
                   unsigned& errorLine, std::vector<LeftOutLine>* leftOut = nullptr);

// Where the text holds a control character (a byte below 0x20, or 0x7f),
// npos when it holds none. No text of a stanza file may: a line end would
// end the entry, and what follows would be read as lines of their own.
size_t controlCharacterAt(const std::string& text);

// The text of a document written back: "[name]" headers, "key = value"
// entries, one blank line between stanzas.
std::string formatStanzas(const std::vector<Stanza>& stanzas);

}  // namespace kvreg

#endif
