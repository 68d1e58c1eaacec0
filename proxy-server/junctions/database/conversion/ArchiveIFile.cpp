// Block-at-a-time reading of a junction archive.
#include "junctions/ArchiveIFile.h"

#include <cctype>
#include <cstring>

#include "zfc/ZUTF8String.h"

namespace {
constexpr char kBlockEnd[] = "\n</JUNCTION>\n";
}

ArchiveIFile::ArchiveIFile(FILE* stream) : ifile(stream) {}

ArchiveIFile::ArchiveIFile(const char* path) : ifile(ZUTF8String_7_0_0(path), 'r') {}

void ArchiveIFile::resetBlock() {
    windowCount_ = 0;
    printableSeen_ = false;
    resetFrames();
}

bool ArchiveIFile::blockEnded() const {
    return windowCount_ == kWindow && memcmp(window_, kBlockEnd, kWindow) == 0;
}

size_t ArchiveIFile::readFromFile(char* buffer, size_t length) {
    // A block whose last byte filled the previous read exactly still ends
    // its document: the next read gives nothing.
    if (stream_ == nullptr || blockEnded()) return 0;
    size_t placed = 0;
    while (placed < length) {
        const int c = fgetc(stream_);
        if (c == EOF) break;
        if (c == '\r') continue;
        buffer[placed++] = static_cast<char>(c);
        if (windowCount_ == kWindow) {
            memmove(window_, window_ + 1, kWindow - 1);
            --windowCount_;
        }
        window_[windowCount_++] = static_cast<char>(c);
        if (isprint(static_cast<unsigned char>(c))) printableSeen_ = true;
        if (blockEnded()) break;
    }
    return placed;
}
