// The in-memory editor of a stanza configuration file: the whole file as a
// leading comment block and a list of stanzas, each with the comment lines
// under its header and its entries, each entry with the comment lines in
// front of it. Lines that are not changed are written back as they were
// read (less surrounding white space); nothing is ever reordered, and new
// stanzas and entries are appended. Text is handled as bytes.
#ifndef ZKN_CONFIG_ZKN_CONFIG_FILE_H
#define ZKN_CONFIG_ZKN_CONFIG_FILE_H

#include <stdint.h>
#include <stdio.h>

#include <memory>
#include <string>
#include <vector>

// A block of comment and blank lines, each without its line ending and
// trailing white space.
class ZKNConfigFileComment {
public:
    explicit ZKNConfigFileComment(const std::string* fileName) : m_fileName(fileName) {}

    size_t lines() const { return m_lines.size(); }
    const std::vector<std::string>& get() const { return m_lines; }
    uint32_t set(const std::vector<std::string>& lines);
    uint32_t set(const ZKNConfigFileComment& block) { return set(block.m_lines); }

    // leading: blank lines never end the block (the file's leading block and
    // an entry's block); otherwise a blank line after a collected line does.
    uint32_t load(FILE* stream, bool leading);
    uint32_t save(FILE* stream) const;

private:
    std::vector<std::string> m_lines;
    const std::string* m_fileName;
};

class ZKNConfigFileEntry {
public:
    explicit ZKNConfigFileEntry(const std::string* fileName) : m_comment(fileName), m_fileName(fileName) {}
    ZKNConfigFileEntry(const std::string* fileName, const ZKNConfigFileEntry& other);

    const std::string& getName() const { return m_name; }
    const std::string& getValue() const { return m_value; }
    // The line as written back; empty for an entry of comment lines only.
    const std::string& getLine() const { return m_line; }
    ZKNConfigFileComment& getComment() { return m_comment; }
    const ZKNConfigFileComment& getComment() const { return m_comment; }

    // Both rebuild the line as "name = value", cut to 2047 bytes.
    uint32_t setName(const std::string& name);
    uint32_t setValue(const std::string& value);
    bool equals(const std::string& name) const { return m_name == name; }

    uint32_t load(FILE* stream);
    uint32_t save(FILE* stream) const;

private:
    void rebuildLine();

    ZKNConfigFileComment m_comment;
    std::string m_name;
    std::string m_value;
    std::string m_line;
    const std::string* m_fileName;
};

class ZKNConfigFileStanza {
public:
    explicit ZKNConfigFileStanza(const std::string* fileName) : m_comment(fileName), m_fileName(fileName) {}
    ZKNConfigFileStanza(const std::string* fileName, const ZKNConfigFileStanza& other);

    // The whole header line, brackets included.
    const std::string& getName() const { return m_name; }
    uint32_t setName(const std::string& header) {
        m_name = header;
        return 0;
    }
    ZKNConfigFileComment& getComment() { return m_comment; }
    const ZKNConfigFileComment& getComment() const { return m_comment; }

    // Headers are equal up to their first "]" or ":", so "[s]" equals
    // "[s:host]" and "[s".
    bool equals(const std::string& name) const;
    uint32_t findEntry(const std::string& name, std::vector<ZKNConfigFileEntry*>& list) const;
    const std::vector<std::unique_ptr<ZKNConfigFileEntry>>& entryIterator() const { return m_entries; }
    uint32_t addEntry(const ZKNConfigFileEntry& entry);
    // Gives the first entry of that name the entry's value; adds nothing.
    uint32_t setEntry(const ZKNConfigFileEntry& entry);
    uint32_t removeEntry(const std::string& name);

    uint32_t load(FILE* stream);
    uint32_t save(FILE* stream) const;

private:
    ZKNConfigFileComment m_comment;
    std::vector<std::unique_ptr<ZKNConfigFileEntry>> m_entries;
    std::string m_name;
    const std::string* m_fileName;
};

class ZKNConfigFile {
public:
    ZKNConfigFile() = default;
    ZKNConfigFile(const ZKNConfigFile&) = delete;
    ZKNConfigFile& operator=(const ZKNConfigFile&) = delete;

    uint32_t load(const std::string& path);
    // Writes the file back to the loaded path. The previous file becomes
    // path + ".bck"; the new content is written to a temporary file beside
    // it with the old file's owner and mode, made durable and renamed over
    // the path, so a crash leaves either the old or the new file.
    uint32_t save();

    const std::string& path() const { return m_path; }
    // The lines before the first stanza; null before a successful open.
    ZKNConfigFileComment* getComment() { return m_leading.get(); }
    uint32_t findStanza(const std::string& name, std::vector<ZKNConfigFileStanza*>& list) const;
    const std::vector<std::unique_ptr<ZKNConfigFileStanza>>& stanzaIterator() const { return m_stanzas; }
    uint32_t addStanza(const ZKNConfigFileStanza& stanza);
    uint32_t removeStanza(const std::string& name);

    // Writes the content as save() does.
    uint32_t save(FILE* stream) const;

private:
    std::unique_ptr<ZKNConfigFileComment> m_leading;
    std::vector<std::unique_ptr<ZKNConfigFileStanza>> m_stanzas;
    std::string m_path;
};

// Writes data to a temporary file in path's directory that takes the
// owner and mode of the file it replaces (mode 0600 for a new file), makes
// it durable and renames it over path; 0 or a status, path untouched on
// failure. backup, when given, is made a hard link to (or a copy of) the
// old file first.
uint32_t zkn_replace_file(const std::string& path, const std::string& data, const char* backup);

#endif
