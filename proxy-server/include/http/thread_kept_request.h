// A request from the thread's kept ones (a new one when it has none),
// emptied and kept again as its hold ends. The request a junction sends to
// its back end is made from the client's for every request; emptying one
// (its header set, URL, cookies, body and flags) costs far less than
// destroying it and making the next, whose URL texts and header table are
// then ready. The request is the holder's alone until the hold ends, and
// nothing may keep a pointer to it beyond.
#ifndef HTTP_THREAD_KEPT_REQUEST_H
#define HTTP_THREAD_KEPT_REQUEST_H

#include "http/http_request.h"

class ThreadKeptRequest {
public:
    ThreadKeptRequest();
    ~ThreadKeptRequest();
    ThreadKeptRequest(const ThreadKeptRequest&) = delete;
    ThreadKeptRequest& operator=(const ThreadKeptRequest&) = delete;

    HTTPRequest& operator*() const { return *request_; }
    HTTPRequest* operator->() const { return request_; }
    HTTPRequest* get() const { return request_; }

private:
    HTTPRequest* request_;
};

#endif
