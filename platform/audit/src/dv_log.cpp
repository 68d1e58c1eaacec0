// Event logging of the add-on libraries over the log pools and agents: an
// event is built as text and handed to its pool as one line.
#include "kv/dv_log.h"

#include <atomic>
#include <cstdarg>
#include <cstring>
#include <string>

#include "kv/kv_audit.h"
#include "kv_audit_internal.h"

struct dv_log_agent {
    kv_log_agent_t* agent = nullptr;  // null for a routing that drops its events
};

struct dv_log_sink {
    kv_audit_sink_t* sink = nullptr;
};

struct dv_log_event {
    kv_audit_sink_t* sink = nullptr;
    std::string text;
};

namespace {

std::atomic<MTSEnvironment*> g_remote{nullptr};

bool starts_with(const std::string& text, const char* prefix) {
    return text.compare(0, std::strlen(prefix), prefix) == 0;
}

// The agent settings for a serviceability file route
// "KIND[.GEN.LIMIT]:PATH[:MODE[:OWNER[:GROUP]]]"; "" when the text is not
// one. The file is always private (0600), whatever mode the route names.
std::string file_route_settings(const std::string& routing) {
    const std::size_t colon = routing.find(':');
    if (colon == std::string::npos) return "";
    std::string kind = routing.substr(0, colon);
    const std::size_t dot = kind.find('.');
    if (dot != std::string::npos) kind.resize(dot);
    if (kind != "FILE" && kind != "TEXTFILE" && kind != "UTF8FILE") return "";
    if (routing.find(';') != std::string::npos) return "";  // one route per agent
    std::string path = routing.substr(colon + 1);
    const std::size_t rest = path.find(':');
    if (rest != std::string::npos) path.resize(rest);
    if (path.empty()) return "";
    return "file path=" + path + ",flush=0";
}

}  // namespace

unsigned long MTSEnvironment::load(const char*) {
    loaded_ = false;
    return KV_AUDIT_S_NO_REMOTE_LOG;
}

void MTSEnvironment::setDefaultEnv(MTSEnvironment* environment) { g_remote.store(environment); }

MTSEnvironment* MTSEnvironment::defaultEnv() { return g_remote.load(); }

extern "C" {

dv_log_agent_t* DVLogConfigureAgent(const char* poolName, const char* routing) {
    if (poolName == nullptr || *poolName == '\0' || routing == nullptr) return nullptr;
    const std::string text = routing;
    std::string settings;
    if (starts_with(text, "file ")) {
        settings = text;
    } else if (starts_with(text, "DISCARD:")) {
        return new dv_log_agent();
    } else if (starts_with(text, "remote ")) {
        // A remote routing needs a loaded remote environment, and this
        // platform has no remote log service to load one for.
        return nullptr;
    } else {
        settings = file_route_settings(text);
        if (settings.empty()) return nullptr;
    }
    unsigned long status = 0;
    kv_log_agent_t* agent = KVLogConfigureAgent(poolName, settings.c_str(), &status);
    if (agent == nullptr) return nullptr;
    auto* out = new dv_log_agent();
    out->agent = agent;
    return out;
}

dv_log_sink_t* DVLogAttachSink(const char* poolName) {
    unsigned long status = 0;
    kv_audit_sink_t* sink = KVLogAttachSink(poolName, &status);
    if (sink == nullptr) return nullptr;
    auto* out = new dv_log_sink();
    out->sink = sink;
    return out;
}

dv_log_event_t* DVLogEventStart(dv_log_sink_t* sink) {
    if (sink == nullptr) return nullptr;
    auto* event = new dv_log_event();
    event->sink = sink->sink;
    return event;
}

void DVLogEventAddText_v(dv_log_event_t* event, size_t, const char* format, va_list args) {
    if (event == nullptr || format == nullptr) return;
    event->text += kv_audit_detail::vformat(format, args);
}

void DVLogEventAddText(dv_log_event_t* event, size_t maxLength, const char* format, ...) {
    va_list args;
    va_start(args, format);
    DVLogEventAddText_v(event, maxLength, format, args);
    va_end(args);
}

void DVLogEventCommit(dv_log_event_t** event, int, unsigned long* status) {
    unsigned long ignored = 0;
    if (status == nullptr) status = &ignored;
    if (event == nullptr || *event == nullptr) {
        *status = KV_AUDIT_S_BAD_ARGUMENT;
        return;
    }
    dv_log_event* e = *event;
    *event = nullptr;
    // One record, one line: the final line feed ends it, any other is kept
    // as text.
    std::string line;
    line.reserve(e->text.size() + 8);
    const std::size_t end = !e->text.empty() && e->text.back() == '\n' ? e->text.size() - 1 : e->text.size();
    for (std::size_t i = 0; i < end; ++i) {
        if (e->text[i] == '\n') {
            line += "\\n";
        } else {
            line += e->text[i];
        }
    }
    line += '\n';
    unsigned long st = 0;
    kv_audit_event_t* raw = KVLogEventStart(e->sink, 0, &st);
    if (raw != nullptr) {
        KVLogEventAddData(raw, line.size(), line.data(), &st);
        KVLogEventCommit(raw, 0, &st);
    }
    delete e;
    *status = st;
}

void DVLogEventDiscard(dv_log_event_t** event) {
    if (event == nullptr) return;
    delete *event;
    *event = nullptr;
}

void DVLogDetachSink(dv_log_sink_t** sink) {
    if (sink == nullptr || *sink == nullptr) return;
    unsigned long status = 0;
    KVLogDetachSink((*sink)->sink, &status);
    delete *sink;
    *sink = nullptr;
}

void DVLogDestroyAgent(dv_log_agent_t** agent) {
    if (agent == nullptr || *agent == nullptr) return;
    if ((*agent)->agent != nullptr) KVLogDestroyAgent((*agent)->agent);
    delete *agent;
    *agent = nullptr;
}

}  // extern "C"
