// The supervisor's standard output and error sent to the event log: every
// server child writes into the pipe it inherits, and a forwarding thread
// reads it line by line, groups the lines into messages and sends each
// message as one event to the pool "vortane.stdout", whose agent the
// configuration's [logging] "server-log-cfg" routes.
//
// A line that begins with a date and holds " 0x" further on (how the
// message routing writes a message's first line) starts a new message; the
// lines after it join it, each after " -- ". A message is sent when the next
// one starts, after 10 seconds without output, and at shutdown.
#ifndef APPLIANCE_KXAUDITREDIRECT_H
#define APPLIANCE_KXAUDITREDIRECT_H

#include <pthread.h>

#include <string>

#include "kv/dv_log.h"

class KxAuditRedirect {
public:
    static constexpr const char* poolName_ = "vortane.stdout";

    KxAuditRedirect() = default;
    ~KxAuditRedirect() { shutdown(); }
    KxAuditRedirect(const KxAuditRedirect&) = delete;
    KxAuditRedirect& operator=(const KxAuditRedirect&) = delete;

    unsigned long initialise(const char* configFile);
    // Standard output and error become the pipe.
    unsigned long redirectOutput();
    unsigned long waitOnPipe();
    unsigned long shutdown();
    static void closePipe(int& descriptor);
    static void* startThread(void* self);

    // Whether a line starts a new message.
    static bool startsMessage(const std::string& line);
    // The write end of the output pipe (-1 once it is standard output and
    // error).
    int writeDescriptor() const { return outputPipe_[1]; }
    // Seconds without output after which the open message is sent.
    void setIdleSeconds(int seconds) { idleSeconds_ = seconds > 0 ? seconds : 1; }

private:
    void addLine(dv_log_event_t*& event, const std::string& line);
    void commit(dv_log_event_t*& event);

    pthread_t thread_{};
    bool threadRunning_ = false;
    int outputPipe_[2] = {-1, -1};
    int controlPipe_[2] = {-1, -1};
    std::string routing_;
    dv_log_agent_t* agent_ = nullptr;
    dv_log_sink_t* sink_ = nullptr;
    int idleSeconds_ = 10;
};

#endif
