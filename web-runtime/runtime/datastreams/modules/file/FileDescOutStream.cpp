#include "dvweb/FileDescOutStream.h"

#include "FileOpen.h"
#include "dvweb/KVWSocketUtil.h"

FileDescOutStream::~FileDescOutStream() {
    closeOutput();
}

unsigned long FileDescOutStream::doWrite(const char* data, size_t length, size_t* taken) {
    *taken = 0;
    if (length == 0) return 0;
    int n = 0;
    const int offered = length > INT_MAX ? INT_MAX : static_cast<int>(length);
    unsigned long status = KVWSocketUtil::writeTimeout(nullptr, fd_, data, offered, &n, 0);
    *taken = static_cast<size_t>(n);
    return status;
}

unsigned long FileDescOutStream::closeOutput() {
    return dvweb_file::closeDescriptor(&fd_, kNoDescriptor);
}
