#include "templates/clientpipe/ClientOutputStream.h"

#include "templates/clientpipe/ClientOutputInfo.h"
#include "templates/clientpipe/client_pipe.h"

ClientOutputStream::ClientOutputStream(client_pipe_s_t* pipe, ClientFilter* htmlStage,
                                       ClientFilter* cacheStage, ClientOutputInfo* info)
    : pipe_(pipe),
      htmlStage_(htmlStage),
      cacheStage_(cacheStage),
      streaming_(info != nullptr && (info->flags & CLIENT_OUTPUT_STREAMING) != 0 ? 1 : 0) {}

unsigned long ClientOutputStream::filterHeaders(HTTPResponse* response) {
    if (pipe_->head == nullptr) return 0x38cf042f;
    return pipe_->head->filterHeaders(response);
}

unsigned long ClientOutputStream::doWrite(const char* data, size_t length, size_t* taken) {
    *taken = 0;
    if (pipe_->head == nullptr) return 0x38cf042f;
    return pipe_->head->write(data, length, taken);
}

unsigned long ClientOutputStream::flushOutput() {
    if (pipe_->head == nullptr) return 0x38cf042f;
    return pipe_->head->flush();
}
