// Audit sinks: one append-only 0600 file per sink, one record per line.
#include "kv/kv_audit.h"

#include <fcntl.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "kv/kv_base.h"

struct kv_audit_sink {
    std::string name;
    std::string instance;
    std::string path;
    int fd = -1;
    std::mutex mutex;  // one record is written whole before the next
};

struct kv_audit_event {
    kv_audit_sink* sink = nullptr;
    int number = 0;
    bool perf = false;
    std::string name, description, units, aggregation;
    unsigned int count = 0, maximum = 0, minimum = 0, value = 0;
    std::vector<std::pair<std::string, std::string>> data;
    std::string text;
    bool raw = false;
};

namespace {

void set(unsigned long* status, unsigned long value) {
    if (status != nullptr) *status = value;
}

std::string directory() {
    const char* dir = std::getenv("KV_AUDIT_DIR");
    if (dir != nullptr && *dir != '\0') return dir;
    const char* mapped = kv_get_path("/var/kvweb/log/audit");
    return mapped != nullptr ? mapped : "/var/kvweb/log/audit";
}

// A JSON string: quotes, backslashes and control characters escaped, so
// that a record always stays on one line.
std::string quoted(const std::string& text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char buffer[8];
            std::snprintf(buffer, sizeof buffer, "\\u%04x", c);
            out += buffer;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

std::string now_text() {
    struct timeval tv {};
    gettimeofday(&tv, nullptr);
    struct tm utc {};
    gmtime_r(&tv.tv_sec, &utc);
    char buffer[48];
    const size_t n = std::strftime(buffer, sizeof buffer, "%Y-%m-%dT%H:%M:%S", &utc);
    std::snprintf(buffer + n, sizeof buffer - n, ".%03ldZ", static_cast<long>(tv.tv_usec / 1000));
    return buffer;
}

const char* or_empty(const char* text) { return text != nullptr ? text : ""; }

}  // namespace

extern "C" {

kv_audit_sink_t* DVAuditAttachSink2(const char* sinkName, int, int, const char*, const char* instanceName,
                                    unsigned long* status) {
    if (sinkName == nullptr || *sinkName == '\0' || std::string(sinkName).find('/') != std::string::npos) {
        set(status, KV_AUDIT_S_BAD_ARGUMENT);
        return nullptr;
    }
    auto* sink = new kv_audit_sink();
    sink->name = sinkName;
    sink->instance = or_empty(instanceName);
    sink->path = directory() + "/" + sinkName + ".log";
    sink->fd = open(sink->path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (sink->fd < 0) {
        delete sink;
        set(status, KV_AUDIT_S_CANNOT_OPEN);
        return nullptr;
    }
    set(status, KV_AUDIT_S_OK);
    return sink;
}

void DVAuditDetachSink(kv_audit_sink_t* sink, unsigned long* status) {
    if (sink == nullptr) {
        set(status, KV_AUDIT_S_BAD_ARGUMENT);
        return;
    }
    close(sink->fd);
    delete sink;
    set(status, KV_AUDIT_S_OK);
}

kv_audit_event_t* DVAuditEventStart(kv_audit_sink_t* sink, int eventNumber, int, unsigned long* status) {
    if (sink == nullptr) {
        set(status, KV_AUDIT_S_BAD_ARGUMENT);
        return nullptr;
    }
    auto* event = new kv_audit_event();
    event->sink = sink;
    event->number = eventNumber;
    set(status, KV_AUDIT_S_OK);
    return event;
}

void DVAuditEventAddPerfInfo(kv_audit_event_t* event, const char* name, const char* description,
                             unsigned int count, const char* units, unsigned int maximum,
                             unsigned int minimum, unsigned int value, const char* aggregation,
                             unsigned long* status) {
    if (event == nullptr) {
        set(status, KV_AUDIT_S_BAD_ARGUMENT);
        return;
    }
    event->perf = true;
    event->name = or_empty(name);
    event->description = or_empty(description);
    event->units = or_empty(units);
    event->aggregation = or_empty(aggregation);
    event->count = count;
    event->maximum = maximum;
    event->minimum = minimum;
    event->value = value;
    set(status, KV_AUDIT_S_OK);
}

void DVAuditEventSetNameValue(kv_audit_event_t* event, const char* name, const char* value,
                              unsigned long* status) {
    if (event == nullptr || name == nullptr) {
        set(status, KV_AUDIT_S_BAD_ARGUMENT);
        return;
    }
    event->data.emplace_back(name, or_empty(value));
    set(status, KV_AUDIT_S_OK);
}

kv_audit_event_t* KVLogEventStart(kv_audit_sink_t* sink, int, unsigned long* status) {
    kv_audit_event_t* event = DVAuditEventStart(sink, 0, 0, status);
    if (event != nullptr) event->raw = true;
    return event;
}

void KVLogEventAddData(kv_audit_event_t* event, size_t length, const char* data, unsigned long* status) {
    if (event == nullptr || (data == nullptr && length > 0)) {
        set(status, KV_AUDIT_S_BAD_ARGUMENT);
        return;
    }
    event->text.append(data, length);
    set(status, KV_AUDIT_S_OK);
}

void KVLogEventCommit(kv_audit_event_t* event, int, unsigned long* status) {
    if (event == nullptr) {
        set(status, KV_AUDIT_S_BAD_ARGUMENT);
        return;
    }
    std::string line = "{\"time\":" + quoted(now_text()) + ",\"sink\":" + quoted(event->sink->name) +
                       ",\"instance\":" + quoted(event->sink->instance) +
                       ",\"event\":" + std::to_string(event->number);
    if (event->perf) {
        line += ",\"name\":" + quoted(event->name) + ",\"description\":" + quoted(event->description) +
                ",\"count\":" + std::to_string(event->count) + ",\"units\":" + quoted(event->units) +
                ",\"max\":" + std::to_string(event->maximum) + ",\"min\":" + std::to_string(event->minimum) +
                ",\"value\":" + std::to_string(event->value) +
                ",\"aggregation\":" + quoted(event->aggregation);
    }
    if (!event->data.empty()) {
        line += ",\"data\":{";
        for (size_t i = 0; i < event->data.size(); ++i) {
            if (i > 0) line += ',';
            line += quoted(event->data[i].first) + ":" + quoted(event->data[i].second);
        }
        line += '}';
    }
    if (event->raw) line += ",\"text\":" + quoted(event->text);
    line += "}\n";

    unsigned long result = KV_AUDIT_S_OK;
    {
        std::lock_guard<std::mutex> guard(event->sink->mutex);
        const char* p = line.data();
        size_t left = line.size();
        while (left > 0) {
            const ssize_t n = write(event->sink->fd, p, left);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                result = KV_AUDIT_S_WRITE_FAILED;
                break;
            }
            p += n;
            left -= static_cast<size_t>(n);
        }
    }
    delete event;
    set(status, result);
}

const char* kv_audit_sink_path(const kv_audit_sink_t* sink) {
    return sink != nullptr ? sink->path.c_str() : nullptr;
}

}  // extern "C"
