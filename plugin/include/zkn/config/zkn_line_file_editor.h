// Changes a text file by line number without understanding it: insertions
// before, deletions and replacements of lines numbered as the input was
// when they were recorded, applied in one pass from the input to an output
// file. A line is one read of at most 255 bytes, as the web-server
// configuration reader counts them, so a longer physical line is several.
#ifndef ZKN_CONFIG_ZKN_LINE_FILE_EDITOR_H
#define ZKN_CONFIG_ZKN_LINE_FILE_EDITOR_H

#include <stdint.h>
#include <stdio.h>

#include <string>
#include <vector>

class ZKNLineFileEditor {
public:
    struct FileChange {
        int64_t line;
        std::string text;  // empty for a deletion
    };
    using ChangeList = std::vector<FileChange>;

    static constexpr int kLineBufferSize = 256;

    uint32_t initialize(const std::string& input, const std::string& output);
    uint32_t getInputFile(const std::string*& name) const;
    uint32_t getOutputFile(const std::string*& name) const;

    // Records a change in one of the three lists; text may be null. A text
    // gets a final line feed; equal line numbers keep their order.
    uint32_t addChange(int64_t line, const char* text, ChangeList& list);
    // Writes the output from the input and the changes; 0 or a status.
    uint32_t output();

    static uint32_t readLine(FILE* stream, std::string& line);
    static uint32_t writeLine(FILE* stream, const std::string& text);
    static uint32_t copyLines(FILE* in, FILE* out, int64_t count);
    static uint32_t copyToEOF(FILE* in, FILE* out);
    // The smallest line number among the first pending change of each list,
    // or -1 when all are exhausted.
    static int64_t getNextModLine(const ChangeList& insertions, size_t i, const ChangeList& deletions, size_t d,
                                  const ChangeList& replacements, size_t r);

    ChangeList insertions;
    ChangeList deletions;
    ChangeList replacements;

private:
    std::string m_input;
    std::string m_output;
    bool m_initialized = false;
};

#endif
