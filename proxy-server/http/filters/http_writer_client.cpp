// The HTTP writer's response to the browser through the response pipe.
#include "http/filters/ClientOutputStream.h"
#include "http/http_response.h"
#include "http/http_writer.h"
#include "server/logging/kx_dump.h"
#include "server/logging/transaction_timing.h"

unsigned long HTTPWriter::writeResponse(HTTPResponse* response, ClientOutputStream* clientStream) {
    set_timing_point(13);
    unsigned long status = clientStream->filterHeaders(response);
    // Body data follows only when the headers went through; after a header failure timing point 14
    // stays unset. A failed body write still sets it, and the timer stops on every path.
    if (status == 0) {
        debugLogClientResponse(response);
        status = writeResponseBody(response, clientStream, clientStream->flushEachChunk());
        set_timing_point(14);
    }
    resp_stopTimer(response);
    return status;
}
