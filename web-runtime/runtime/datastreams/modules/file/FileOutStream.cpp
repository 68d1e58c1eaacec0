/*
 * Writes a file from scratch: opening closes earlier output and truncates the target, while
 * rewinding and buffer-lending reads are refused.
 */
#include "dvweb/FileOutStream.h"

#include <fcntl.h>

#include "FileOpen.h"
#include "wwm_msgs.h"

unsigned long FileOutStream::openStream(const char* path) {
    closeOutput();
    return dvweb_file::openPath(path, O_WRONLY | O_CREAT | O_TRUNC, 0666, &fd_);
}

bool FileOutStream::rewindOutput() {
    return false;
}

unsigned long FileOutStream::doRead(char** data, size_t* got) {
    *data = nullptr;
    *got = 0;
    return QNFWM0429E;
}
