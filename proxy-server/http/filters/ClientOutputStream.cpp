/*
 * Feeds one response into a chain of pipe stages through its head. Construction settles how the
 * html and cache stages start out, so it comes before any push. After that filterHeaders sends the
 * headers down the chain, and doWrite sends each body chunk the same way.
 */
#include "http/filters/ClientOutputStream.h"

#include "azn/request_authorize.h"
#include "http/filters/ClientOutputInfo.h"
#include "http/filters/cache_filter.h"
#include "http/filters/client_pipe.h"
#include "http/filters/common_filter.h"

ClientOutputStream::ClientOutputStream(client_pipe_s_t* head, client_pipe_s_t* htmlStage,
                                       client_pipe_s_t* cacheStage, ClientOutputInfo& info)
    : flushEachChunk_((info.aclCheckFlags() & ACL_FLAG_RESPONSE_STREAMING) != 0), head_(head) {
    if (htmlStage != nullptr && !info.htmlFilterEnabled()) common_filter_set_passthrough(htmlStage);
    if (cacheStage != nullptr) {
        if (info.cacheFilterEnabled()) {
            void* state = common_filter_get_filter_state(cacheStage);
            if (info.cacheURL() != nullptr) cache_filter_set_url(state, info.cacheURL());
            cache_filter_set_flags(state, info.cacheFlags());
        } else {
            common_filter_set_passthrough(cacheStage);
        }
    }
}

unsigned long ClientOutputStream::filterHeaders(HTTPResponse* response) {
    unsigned long status = 0;
    client_pipe_push_headers(head_, response, &status);
    return status;
}

unsigned long ClientOutputStream::doWrite(const char* data, size_t length, size_t* taken) {
    unsigned long status = 0;
    // The whole length is reported as taken even when the push fails, so the returned status is
    // the caller's sole sign of failure.
    client_pipe_push_body(head_, data, length, &status);
    *taken = length;
    written_ = true;
    return status;
}
