// A message from the thread's kept ones (a new one when it has none),
// emptied and kept again as its hold ends. A call makes its client's
// request and response, and a junction the request it sends to its back
// end, for every request; emptying one (its header set, URL, cookies, body
// and flags) costs far less than destroying it and making the next, whose
// URL texts and header table are then ready. The message is the holder's
// alone until the hold ends, and nothing may keep a pointer to it beyond.
// Kept responses are those of peek flag 0 (a call's).
#ifndef HTTP_THREAD_KEPT_MESSAGE_H
#define HTTP_THREAD_KEPT_MESSAGE_H

#include "http/http_request.h"
#include "http/http_response.h"

template <typename Message>
class ThreadKept {
public:
    ThreadKept();
    ~ThreadKept();
    ThreadKept(const ThreadKept&) = delete;
    ThreadKept& operator=(const ThreadKept&) = delete;

    Message& operator*() const { return *message_; }
    Message* operator->() const { return message_; }
    Message* get() const { return message_; }

private:
    Message* message_;
};

extern template class ThreadKept<HTTPRequest>;
extern template class ThreadKept<HTTPResponse>;
using ThreadKeptRequest = ThreadKept<HTTPRequest>;
using ThreadKeptResponse = ThreadKept<HTTPResponse>;

#endif
