// Arbitrary bytes as the task channel's messages: a request body, an
// answer body, and a frame read from a socket. Whatever decodes must encode
// back to the same bytes, and no bound may be passed.
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "kv/ytadmin_channel.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace ytchannel;
    const char* bytes = reinterpret_cast<const char*>(data);
    std::string why;
    Request request;
    if (decodeRequest(bytes, size, &request, &why)) {
        if (request.task.size() > kMaxTaskText || request.user.size() > kMaxName) abort();
        std::string again;
        if (!encodeRequest(request, &again, &why) || again != std::string(bytes, size)) abort();
    }
    Answer answer;
    if (decodeAnswer(bytes, size, &answer, &why)) {
        if (encodeAnswer(answer) != std::string(bytes, size)) abort();
    }
    // The same bytes as what a client sends on a connection.
    int pair[2];
    if (size <= 4096 && socketpair(AF_UNIX, SOCK_STREAM, 0, pair) == 0) {
        const std::string sent(bytes, size);
        writeAll(pair[0], sent, 1);
        shutdown(pair[0], SHUT_WR);
        std::string body;
        bool tooLong = false;
        if (readFrame(pair[1], kMaxRequest, 0, &body, &tooLong)) {
            if (body.size() > kMaxRequest || body.size() + 4 > size) abort();
            decodeRequest(body.data(), body.size(), &request, &why);
        }
        close(pair[0]);
        close(pair[1]);
    }
    return 0;
}
