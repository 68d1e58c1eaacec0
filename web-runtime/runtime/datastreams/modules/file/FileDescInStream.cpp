#include "dvweb/FileDescInStream.h"

#include "FileOpen.h"
#include "dvweb/KVWSocketUtil.h"
#include "wwm_msgs.h"

FileDescInStream::~FileDescInStream() {
    closeInput();
}

unsigned long FileDescInStream::doRead(char* buffer, size_t length, size_t* got) {
    *got = 0;
    int n = 0;
    const int wanted = length > INT_MAX ? INT_MAX : static_cast<int>(length);
    unsigned long status = KVWSocketUtil::readTimeout(nullptr, fd_, buffer, wanted, &n, 0);
    *got = static_cast<size_t>(n);
    return status;
}

unsigned long FileDescInStream::doRead(char** data, size_t* got) {
    *data = nullptr;
    *got = 0;
    return QNFWM0429E;
}

unsigned long FileDescInStream::closeInput() {
    return dvweb_file::closeDescriptor(&fd_, kNoDescriptor);
}
