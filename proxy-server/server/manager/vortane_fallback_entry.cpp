// See vortane_fallback_entry.h.
#include "server/vortane_fallback_entry.h"

#include <strings.h>

#include <cstring>
#include <string>

#include "http/server/KxConnector.h"
#include "http/server/h_s_t.h"
#include "server/config/kx_config.h"
#include "webcore/dvw_memory.h"

void vortane_fallback_entry(h_s_t* h) {
    KxConnector* conn = h->connector;
    // The head is bounded like any request head; a longer one gets no answer.
    const size_t capacity = kxcfg.server_max_client_read > 0
                                ? static_cast<size_t>(kxcfg.server_max_client_read)
                                : 32768;
    char* head = static_cast<char*>(halloc(h, capacity + 1));
    size_t used = 0;
    for (;;) {
        unsigned long got = 0;
        const unsigned long status = conn->read(h, head + used, capacity - used, &got);
        if (status != 0 || got == 0) {
            h->flags &= ~H_FLAG_KEEPALIVE;
            hfreeall(h);
            return;
        }
        used += got;
        head[used] = '\0';
        if (std::strstr(head, "\r\n\r\n") != nullptr) break;
        if (used >= capacity) {
            h->flags &= ~H_FLAG_KEEPALIVE;
            hfreeall(h);
            return;
        }
    }
    // Whatever follows the head (a body) was not read: the connection ends.
    const char* end = std::strstr(head, "\r\n\r\n") + 4;
    if (static_cast<size_t>(end - head) != used || strcasestr(head, "\r\ncontent-length:") != nullptr ||
        strcasestr(head, "\r\ntransfer-encoding:") != nullptr ||
        strcasestr(head, "\r\nconnection: close") != nullptr) {
        h->flags &= ~H_FLAG_KEEPALIVE;
    }
    const bool keep = (h->flags & H_FLAG_KEEPALIVE) != 0;
    const std::string body = "<html><body><h1>503 Service Unavailable</h1></body></html>\n";
    const std::string response = std::string("HTTP/1.1 503 Service Unavailable\r\n") +
                                 "content-type: text/html\r\n" +
                                 "content-length: " + std::to_string(body.size()) + "\r\n" +
                                 "connection: " + (keep ? "keep-alive" : "close") + "\r\n\r\n" +
                                 body;
    const char* data = hstrdup(h, response.c_str());
    unsigned long done = 0;
    while (done < response.size()) {
        unsigned long written = 0;
        if (conn->write(h, data + done, response.size() - done, &written) != 0 || written == 0) {
            h->flags &= ~H_FLAG_KEEPALIVE;
            break;
        }
        done += written;
    }
    hfreeall(h);
}
