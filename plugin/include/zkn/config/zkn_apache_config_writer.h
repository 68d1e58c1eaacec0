// Queued line edits of httpd.conf and the files it includes, by file path
// (as the reader built it) and line number (as the file was read), written
// in one go: every changed file is backed up as path + ".zkn", its edited
// copy written beside it and switched in with the old owner and mode. The
// plug-in's complete removal writes without copies and takes away the ones
// the configuration left, so that the server's directory is as it was.
#ifndef ZKN_CONFIG_ZKN_APACHE_CONFIG_WRITER_H
#define ZKN_CONFIG_ZKN_APACHE_CONFIG_WRITER_H

#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

#include "zkn/config/zkn_line_file_editor.h"

class ZKNApacheConfigWriter {
public:
    ZKNApacheConfigWriter() = default;
    ZKNApacheConfigWriter(const ZKNApacheConfigWriter&) = delete;
    ZKNApacheConfigWriter& operator=(const ZKNApacheConfigWriter&) = delete;
    // Removes the temporary files of edits that were never written.
    ~ZKNApacheConfigWriter();

    uint32_t insertLine(const std::string& file, int64_t lineNumber, const std::string& text);
    uint32_t deleteLine(const std::string& file, int64_t lineNumber);
    bool hasChanges() const { return !m_editors.empty(); }
    enum class Backup { keep, remove };
    uint32_t write(Backup backup = Backup::keep);
    // An insertion past a file's end comes after a line break of its own,
    // which leaves a blank line where the file ended with one. Where the
    // queued deletions take away such appended lines down to the file's end,
    // the blank line before each run of them goes too; the file's own
    // blank lines stay. 0, or the status of reading a file.
    uint32_t deleteBreaksBeforeDeletedEnd();
    uint32_t getEditor(const std::string& file, ZKNLineFileEditor*& editor);

private:
    std::vector<std::unique_ptr<ZKNLineFileEditor>> m_editors;
    bool m_written = false;
};

#endif
