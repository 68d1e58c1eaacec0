#include "dvweb/EmptyStream.h"

#include "wwm_msgs.h"

unsigned long EmptyStream::doRead(char*, size_t, size_t* got) {
    *got = 0;
    return 0;
}

unsigned long EmptyStream::doRead(char** data, size_t* got) {
    *data = nullptr;
    *got = 0;
    return QNFWM0429E;
}

bool EmptyStream::rewindInput(int) {
    return true;
}

unsigned long EmptyStream::doWrite(const char*, size_t length, size_t* taken) {
    totalWritten_ += length;
    *taken = length;
    return 0;
}

bool EmptyStream::rewindOutput() {
    return true;
}
