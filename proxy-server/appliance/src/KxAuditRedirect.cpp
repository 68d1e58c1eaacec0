// Output redirection to the event log: see KxAuditRedirect.h.
#include "appliance/KxAuditRedirect.h"

#include <fcntl.h>
#include <poll.h>
#include <regex.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "dvweb/runtime_msg.h"
#include "kv/kv_svc.h"
#include "wad_msgs.h"
#include "webcore/kvw_config.h"
#include "webcore/webmsg.h"
#include "wwa_msgs.h"

namespace {

// Turns the byte stream of a pipe into log events. initialise() creates the pipes, the agent and
// its sink and then starts the thread that runs waitOnPipe(), which polls the output and control
// pipes, cuts the bytes into lines and passes them to addLine() to open, extend or commit an
// event. The open event and the unfinished line are locals of that thread. shutdown() writes to
// the control pipe and joins the thread, which drains what is left, before it releases the sink,
// the agent and the descriptors.
unsigned long system_failure(const char* routine, int err) {
    KV_SVC_MSG(adm_svc_handle, wad_s_general, svc_c_sev_error, QNFAD1054E, routine, err);
    return QNFAD1055E;
}

}  // namespace

bool KxAuditRedirect::startsMessage(const std::string& line) {
    // Compiled once, at the first call. The pattern checks digits, not calendar values:
    // "1234-56-78 a 0x1" starts a message, while the same line without " 0x" does not.
    static regex_t pattern;
    static const bool compiled =
        regcomp(&pattern, "^[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9].* 0x", REG_EXTENDED | REG_NOSUB) == 0;
    return compiled && regexec(&pattern, line.c_str(), 0, nullptr, 0) == 0;
}

unsigned long KxAuditRedirect::initialise(const char* configFile) {
    char* value = nullptr;
    config_item_t row = {CONFIG_TYPE_STRING, "logging", "server-log-cfg", &value, 1, 0};
    const bool loaded = configFile != nullptr && config_item_load(configFile, &row, 1);
    routing_ = value != nullptr ? value : "";
    std::free(value);
    if (!loaded || routing_.empty()) {
        KV_SVC_MSG(trv_svc_handle, wwa_s_general, svc_c_sev_error, QNFWA2023E, "logging", "server-log-cfg",
                   routing_.c_str());
        return QNFWA2023E;
    }
    if (routing_.find("remote ") != std::string::npos) {
        // The remote environment outlives every agent of the process.
        static MTSEnvironment environment;
        if (const unsigned long st = environment.load(configFile); st != 0) return st;
        MTSEnvironment::setDefaultEnv(&environment);
    }
    // Close-on-exec keeps these descriptors out of the server program. The copies dup2 makes in
    // redirectOutput do not have the flag, so standard output and error stay open across exec.
    if (pipe2(outputPipe_, O_CLOEXEC) != 0) return system_failure("pipe", errno);
    if (pipe2(controlPipe_, O_CLOEXEC) != 0) return system_failure("pipe", errno);
    agent_ = DVLogConfigureAgent(poolName_, routing_.c_str());
    if (agent_ == nullptr) {
        KV_SVC_MSG(adm_svc_handle, wad_s_general, svc_c_sev_error, QNFAD1202E, routing_.c_str());
        return QNFAD1202E;
    }
    sink_ = DVLogAttachSink(poolName_);
    if (sink_ == nullptr) {
        KV_SVC_MSG(trv_svc_handle, wwa_s_general, svc_c_sev_error, QNFWA0305E, "DVLogAttachSink",
                   "KXAuditRedirect::initialise", 0L);
        return QNFAD1055E;
    }
    // The thread uses sink_ and both pipes, so it starts last. After an earlier failure
    // threadRunning_ is still false and shutdown() only releases what was created.
    const int rc = pthread_create(&thread_, nullptr, startThread, this);
    if (rc != 0) return system_failure("pthread_create", rc);
    threadRunning_ = true;
    return 0;
}

unsigned long KxAuditRedirect::redirectOutput() {
    // Inherited by every server child (and kept across its exec).
    dup2(outputPipe_[1], STDOUT_FILENO);
    dup2(outputPipe_[1], STDERR_FILENO);
    closePipe(outputPipe_[1]);
    return 0;
}

void* KxAuditRedirect::startThread(void* self) {
    static_cast<KxAuditRedirect*>(self)->waitOnPipe();
    return nullptr;
}

void KxAuditRedirect::commit(dv_log_event_t*& event) {
    if (event == nullptr) return;
    DVLogEventAddText(event, 2, "%s", "\n");
    unsigned long status = 0;
    DVLogEventCommit(&event, 0, &status);
    // Cleared through the reference, so the caller's next line opens a new event.
    event = nullptr;
}

void KxAuditRedirect::addLine(dv_log_event_t*& event, const std::string& line) {
    if (startsMessage(line)) {
        commit(event);
        event = DVLogEventStart(sink_);
        DVLogEventAddText(event, line.size(), "%s", line.c_str());
    } else if (event != nullptr) {
        // The 4 counts the characters of " -- ": a line of 3 characters is passed with length 7.
        DVLogEventAddText(event, line.size() + 4, " -- %s", line.c_str());
    } else {
        event = DVLogEventStart(sink_);
        DVLogEventAddText(event, line.size(), "%s", line.c_str());
    }
}

unsigned long KxAuditRedirect::waitOnPipe() {
    const int input = outputPipe_[0];
    if (input < 0) return system_failure("fdopen", EBADF);
    dv_log_event_t* event = nullptr;
    std::string pending;  // bytes of a line not yet ended
    char buffer[4096];
    for (;;) {
        pollfd fds[2] = {{input, POLLIN, 0}, {controlPipe_[0], POLLIN, 0}};
        const int ready = poll(fds, 2, idleSeconds_ * 1000);
        if (ready < 0) {
            if (errno == EINTR) continue;
            break;
        }
        // Tested before the output pipe, so a stop takes effect even while output keeps coming;
        // the loop below then reads the rest.
        if ((fds[1].revents & (POLLIN | POLLHUP)) != 0) break;
        if (ready == 0) {
            // Only the open event is sent after the idle time. Bytes of a line without its newline
            // stay in pending until the line is complete or the thread stops.
            commit(event);
            continue;
        }
        if ((fds[0].revents & (POLLIN | POLLHUP)) == 0) continue;
        const ssize_t n = read(input, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // Every writer is gone; wait for the stop.
            pollfd stop{controlPipe_[0], POLLIN, 0};
            while (poll(&stop, 1, -1) < 0 && errno == EINTR) {
            }
            break;
        }
        pending.append(buffer, static_cast<size_t>(n));
        size_t start = 0;
        // With pending "ab\ncd" the line "ab" is passed on, start becomes 3 and "cd" is kept for
        // the next read.
        for (size_t nl = pending.find('\n'); nl != std::string::npos; nl = pending.find('\n', start)) {
            addLine(event, pending.substr(start, nl - start));
            start = nl + 1;
        }
        pending.erase(0, start);
    }
    // Whatever arrived before the stop is sent as the last message.
    for (;;) {
        const int flags = fcntl(input, F_GETFL);
        // This process can still hold the write end as its standard output, so no end of file
        // would come. A blocking read would hang here, and with it the join in shutdown().
        fcntl(input, F_SETFL, flags | O_NONBLOCK);
        const ssize_t n = read(input, buffer, sizeof buffer);
        if (n <= 0) break;
        pending.append(buffer, static_cast<size_t>(n));
    }
    size_t start = 0;
    for (size_t nl = pending.find('\n'); nl != std::string::npos; nl = pending.find('\n', start)) {
        addLine(event, pending.substr(start, nl - start));
        start = nl + 1;
    }
    // A last line without a newline is still sent.
    if (start < pending.size()) addLine(event, pending.substr(start));
    commit(event);
    return 0;
}

unsigned long KxAuditRedirect::shutdown() {
    if (threadRunning_) {
        const uint32_t one = 1;
        // The content does not matter: the thread polls this pipe and never reads it.
        [[maybe_unused]] const ssize_t n = write(controlPipe_[1], &one, sizeof one);
        pthread_join(thread_, nullptr);
        threadRunning_ = false;
    }
    if (sink_ != nullptr) DVLogDetachSink(&sink_);
    if (agent_ != nullptr) DVLogDestroyAgent(&agent_);
    closePipe(outputPipe_[0]);
    closePipe(outputPipe_[1]);
    closePipe(controlPipe_[0]);
    closePipe(controlPipe_[1]);
    return 0;
}

void KxAuditRedirect::closePipe(int& descriptor) {
    if (descriptor != -1) close(descriptor);
    // The -1 marks the descriptor as closed, so a repeated shutdown() cannot close a number that
    // has been reused since.
    descriptor = -1;
}
