// Defaults of the stream interfaces and the whole-buffer helpers.
#include "dvweb/ByteStream.h"

#include <cstdlib>

#include "webcore/dvw_memory.h"
#include "wwm_msgs.h"
#include "wyt_msgs.h"

InByteStream::~InByteStream() = default;

unsigned long InByteStream::doReadAtMost(char** data, size_t, size_t* got) {
    *data = nullptr;
    *got = 0;
    return QNFWM0429E;
}

bool InByteStream::rewindInput(int) {
    return false;
}
unsigned long InByteStream::closeInput() {
    return 0;
}
unsigned long InByteStream::IOCtlInput(IOCtlActions, void*) {
    return QNFWM0429E;
}
unsigned long InByteStream::getIOCtlInput(IOCtlActions, void**) {
    return QNFWM0429E;
}
bool InByteStream::readFinished() {
    return true;
}

unsigned long InByteStream::getBufferedData(char*, size_t, size_t* got) {
    if (got != nullptr) *got = 0;
    return 0;
}

unsigned long InByteStream::doRead(char* buffer, size_t length) {
    size_t done = 0;
    while (done < length) {
        size_t got = 0;
        unsigned long status = doRead(buffer + done, length - done, &got);
        if (status != 0) return status;
        if (got == 0) return QNFYT0172E;
        done += got;
    }
    return 0;
}

OutByteStream::~OutByteStream() {
    // Most streams never copied through the scratch (every head a writer
    // puts together is one): no call to give back nothing.
    if (scratch_ != nullptr) free(scratch_);
}

bool OutByteStream::rewindOutput() {
    return false;
}
unsigned long OutByteStream::flushOutput() {
    return 0;
}
unsigned long OutByteStream::closeOutput() {
    return 0;
}
unsigned long OutByteStream::IOCtlOutput(IOCtlActions, void*) {
    return QNFWM0429E;
}

unsigned long OutByteStream::doWrite(const char* data, size_t length) {
    if (length == 0) {
        size_t taken = 0;
        return doWrite(data, 0, &taken);
    }
    size_t done = 0;
    while (done < length) {
        size_t taken = 0;
        unsigned long status = doWrite(data + done, length - done, &taken);
        if (status != 0) return status;
        // A stream that takes nothing without an error would make this loop
        // spin for ever; treat it as a failed write.
        if (taken == 0) return QNFYT1056E;
        done += taken > length - done ? length - done : taken;
    }
    return 0;
}

unsigned long OutByteStream::doWrite(InByteStream* input, bool flushEach) {
    for (;;) {
        char* data = nullptr;
        size_t got = 0;
        unsigned long status = input->doRead(&data, &got);
        if (status == QNFWM0429E) {
            if (scratch_ == nullptr) scratch_ = static_cast<char*>(xmalloc(kScratchSize));
            data = scratch_;
            got = 0;
            status = input->doRead(scratch_, kScratchSize, &got);
        }
        if (status != 0) return status;
        if (got == 0) return 0;
        status = doWrite(data, got);
        if (status != 0) return status;
        if (flushEach) {
            status = doWrite(data, 0);
            if (status != 0) return status;
        }
    }
}

bool DuplexByteStream::peerHasClosed() {
    return false;
}

unsigned long DuplexByteStream::reset() {
    return 0;
}

unsigned long DuplexByteStream::closeStream() {
    closeInput();
    flushOutput();
    closeOutput();
    return 0;
}
