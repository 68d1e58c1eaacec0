#include "dvweb/ChunkedOutStream.h"

#include "dvweb/ChunkFraming.h"
#include "wyt_msgs.h"

unsigned long ChunkedOutStream::doWrite(const char* data, size_t length, size_t* taken) {
    *taken = 0;
    if (finished_) return QNFYT1056E;
    if (length == 0) return out_->doWrite(data, 0);
    char line[24];
    const size_t lineLength = ChunkFraming::formatSizeLine(length, line);
    unsigned long status = out_->doWrite(line, lineLength);
    if (status == 0) status = out_->doWrite(data, length);
    if (status == 0) status = out_->doWrite(ChunkFraming::kDataEnd, ChunkFraming::kDataEndLength);
    if (status == 0) *taken = length;
    return status;
}

unsigned long ChunkedOutStream::flushOutput() {
    return out_->flushOutput();
}

unsigned long ChunkedOutStream::finish() {
    if (finished_) return QNFYT1056E;
    finished_ = true;
    return out_->doWrite("0\r\n\r\n", 5);
}
