// Queued line edits of httpd.conf and the files it includes, by file path
// (as the reader built it) and line number (as the file was read), written
// in one go: every changed file is backed up as path + ".zkn", its edited
// copy written beside it and switched in with the old owner and mode.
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
    uint32_t write();
    uint32_t getEditor(const std::string& file, ZKNLineFileEditor*& editor);

private:
    std::vector<std::unique_ptr<ZKNLineFileEditor>> m_editors;
    bool m_written = false;
};

#endif
