// The audit configuration: which events the component sinks record, the
// log agents that observe pools (see kv_audit.h for the file's form), and
// the one audit file a program may name instead of a file per sink.
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "kv/kv_base.h"
#include "kv_audit_internal.h"
#include "kv_log_agent.h"

namespace kv_audit_detail {

namespace {

struct Config {
    std::mutex mutex;
    int users = 0;
    std::map<std::string, Wanted> wanted;  // by sink name
    std::vector<kv_log_agent_t*> agents;
};

Config& config() {
    static Config* c = new Config();
    return *c;
}

std::string trim(const std::string& text) {
    const std::size_t first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos) return "";
    const std::size_t last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

std::string config_path() {
    const char* path = std::getenv("KV_AUDIT_CONF");
    if (path != nullptr && *path != '\0') return path;
    const char* mapped = kv_get_path("/opt/kvweb/etc/kvaudit.conf");
    return mapped != nullptr ? mapped : "/opt/kvweb/etc/kvaudit.conf";
}

Wanted parse_events(const std::string& value) {
    Wanted w;
    std::string list = value;
    for (char& c : list) {
        if (c == ',') c = ' ';
    }
    std::istringstream in(list);
    for (std::string item; in >> item;) {
        if (item == "*") {
            w.all = true;
        } else if (item != "none") {
            char* end = nullptr;
            const long n = std::strtol(item.c_str(), &end, 10);
            if (end != item.c_str() && *end == '\0') w.events.insert(static_cast<int>(n));
        }
    }
    return w;
}

// Calls `take(stanza, key, value)` for every entry of the file.
template <typename Take>
void read_entries(Take take) {
    std::ifstream in(config_path());
    std::string stanza;
    for (std::string line; std::getline(in, line);) {
        line = trim(line);
        if (line.empty() || line[0] == '#') continue;
        if (line.front() == '[' && line.back() == ']') {
            stanza = trim(line.substr(1, line.size() - 2));
            continue;
        }
        const std::size_t equals = line.find('=');
        if (equals == std::string::npos) continue;
        take(stanza, trim(line.substr(0, equals)), trim(line.substr(equals + 1)));
    }
}

void load(Config& c) {
    read_entries([&](const std::string& stanza, const std::string& key, const std::string& value) {
        if (stanza == "events") {
            c.wanted[key] = parse_events(value);
        } else if (stanza == "pools") {
            unsigned long status = 0;
            // Its lines are audit records: a file that fails is told.
            kv_log_agent_t* agent = configure_agent(key.c_str(), value.c_str(), &status, true);
            if (agent != nullptr) c.agents.push_back(agent);
        }
    });
}

// A whole decimal number, or `fallback`.
long long number_or(const std::string& value, long long fallback) {
    char* end = nullptr;
    errno = 0;
    const long long n = std::strtoll(value.c_str(), &end, 10);
    return !value.empty() && *end == '\0' && errno == 0 ? n : fallback;
}

}  // namespace

void config_acquire() {
    Config& c = config();
    std::lock_guard<std::mutex> guard(c.mutex);
    if (c.users++ == 0) load(c);
}

void config_release() {
    Config& c = config();
    std::vector<kv_log_agent_t*> agents;
    {
        std::lock_guard<std::mutex> guard(c.mutex);
        if (c.users == 0 || --c.users > 0) return;
        c.wanted.clear();
        agents.swap(c.agents);
    }
    for (kv_log_agent_t* agent : agents) KVLogDestroyAgent(agent);
}

FileLimits config_file_limits() {
    FileLimits limits;
    read_entries([&](const std::string& stanza, const std::string& key, const std::string& value) {
        if (stanza != "files") return;
        if (key == "max-size") limits.maxSize = number_or(value, limits.maxSize);
        if (key == "max-rolled-files") limits.rolledFiles = number_or(value, limits.rolledFiles);
    });
    return limits;
}

namespace {

// The program's audit file: read as each sink attaches.
struct NamedFile {
    std::mutex mutex;
    std::string path;
    long long maxSize = 0;
    long long rolledFiles = 0;
};

NamedFile& named_file() {
    static NamedFile* f = new NamedFile();
    return *f;
}

}  // namespace

SinkFile sink_file(const std::string& sinkName) {
    SinkFile file;
    {
        NamedFile& n = named_file();
        std::lock_guard<std::mutex> guard(n.mutex);
        if (!n.path.empty()) {
            file.path = n.path;
            file.limits.maxSize = n.maxSize;
            file.limits.rolledFiles = n.rolledFiles;
            file.named = true;
            return file;
        }
    }
    file.path = audit_directory() + "/" + sinkName + ".log";
    file.limits = config_file_limits();
    return file;
}

Wanted config_wanted(const std::string& sinkName, const std::string& component) {
    Config& c = config();
    std::lock_guard<std::mutex> guard(c.mutex);
    const auto found = c.wanted.find(sinkName);
    if (found != c.wanted.end()) return found->second;
    // Unconfigured: authentication events are recorded, HTTP requests not.
    Wanted w;
    w.all = component != "http";
    return w;
}

}  // namespace kv_audit_detail

extern "C" void KVAuditConfigureFile(const char* spec, unsigned long* status) {
    unsigned long ignored = 0;
    if (status == nullptr) status = &ignored;
    kv_audit_detail::NamedFile& n = kv_audit_detail::named_file();
    if (spec == nullptr) {
        {
            std::lock_guard<std::mutex> guard(n.mutex);
            n.path.clear();
        }
        kv_audit_detail::forget_told();
        *status = KV_AUDIT_S_OK;
        return;
    }
    kv_audit_detail::AgentSettings settings;
    // Unset until the settings give them: the audit configuration's limits
    // hold otherwise.
    settings.rollover = LLONG_MIN;
    settings.rolledFiles = LLONG_MIN;
    if (!kv_audit_detail::parse_agent_spec(spec, &settings)) {
        *status = KV_AUDIT_S_BAD_SPEC;
        return;
    }
    const kv_audit_detail::FileLimits defaults = kv_audit_detail::config_file_limits();
    {
        std::lock_guard<std::mutex> guard(n.mutex);
        n.path = settings.path;
        n.maxSize = settings.rollover != LLONG_MIN ? settings.rollover : defaults.maxSize;
        n.rolledFiles = settings.rolledFiles != LLONG_MIN ? settings.rolledFiles : defaults.rolledFiles;
    }
    kv_audit_detail::forget_told();
    *status = KV_AUDIT_S_OK;
}
