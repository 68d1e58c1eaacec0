// A request module for the tests, loaded by path. It counts what it sees in
// exported counters (the tests read them through dlsym), answers requests
// for "/module/answer" itself and sets its own P3P header there, and
// answers "/module/sso" with the single sign-on settings the daemon's
// start-up made. Built in
// variants: REQMOD_NO_DORESPONSE leaves out the response hook,
// REQMOD_INIT_FAILS makes initialize fail, REQMOD_FOREGROUND clears the
// go-to-background bit. (The .cc suffix keeps it out of the test program.)
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "dvweb/BufferInStream.h"
#include "http/http_request.h"
#include "http/http_response.h"
#include "webcore/cdsso.h"

extern "C" {
std::atomic<int> reqmod_requests_seen{0};
std::atomic<int> reqmod_responses_seen{0};
std::atomic<uint32_t> reqmod_last_status{0};
std::atomic<int> reqmod_shutdowns{0};
char reqmod_config_file[512];

uint32_t kxmodule_initialize(uint32_t* flags, const char* configFile) {
    std::strncpy(reqmod_config_file, configFile != nullptr ? configFile : "",
                 sizeof reqmod_config_file - 1);
#ifdef REQMOD_FOREGROUND
    *flags &= ~2u;
#else
    (void)flags;
#endif
#ifdef REQMOD_INIT_FAILS
    return 0x1234;
#else
    return 0;
#endif
}

void kxmodule_shutdown() { ++reqmod_shutdowns; }

uint32_t kxmodule_dorequest(void*, HTTPRequest* request, HTTPResponse* response, void*) {
    ++reqmod_requests_seen;
    if (request->url.decodedPath() == "/module/sso") {
        char* text = static_cast<char*>(std::malloc(256));
        const char* iface = cdsso_get_network_interfaces();
        const int n = std::snprintf(text, 256, "network-interface=%s ecb=%d pre510=%d\n",
                                    iface != nullptr ? iface : "(none)", cdsso_get_use_ecbdes(),
                                    cdsso_get_use_pre510_tokens());
        response->statusCode = 200;
        response->reasonPhrase = "OK";
        response->headers.put("content-type", "text/plain");
        response->headers.put("content-length", static_cast<uint64_t>(n));
        response->setMessageBody(new BufferInStream(text, static_cast<uint64_t>(n), true), true);
        return 1;
    }
    if (request->url.decodedPath() != "/module/answer") return 0;
    static char body[] = "answered by the module\n";
    response->statusCode = 200;
    response->reasonPhrase = "OK";
    response->headers.put("content-type", "text/plain");
    response->headers.put("content-length", static_cast<uint64_t>(sizeof body - 1));
    response->headers.put("p3p", "CP=\"MODULE\"");
    response->setMessageBody(new BufferInStream(body, sizeof body - 1, false), true);
    // Non-zero: the module answered; the proxy skips its own processing.
    return 1;
}

#ifndef REQMOD_NO_DORESPONSE
uint32_t kxmodule_doresponse(void*, HTTPRequest*, HTTPResponse* response, void*) {
    ++reqmod_responses_seen;
    reqmod_last_status = response->statusCode;
    return 0;
}
#endif
}
