#include "policy_source.h"

#include <sys/stat.h>

#include <mutex>

namespace kvazn {
namespace {

std::mutex& tableMutex() {
    static std::mutex m;
    return m;
}
std::vector<SourceKind>& table() {
    static std::vector<SourceKind> kinds;
    return kinds;
}

const SourceKind* kindNamed(const std::string& name) {
    std::lock_guard lock(tableMutex());
    for (const SourceKind& k : table())
        if (name == k.name) return &k;
    return nullptr;
}

bool regularFile(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

std::string configValue(const kvreg::StanzaDoc& doc, const char* stanza, const char* key) {
    for (const auto& s : doc.stanzas) {
        if (s.name != stanza) continue;
        for (const auto& e : s.entries)
            if (e.key == key) return e.value;
    }
    return {};
}

std::string directoryOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash == 0 ? 1 : slash);
}

void registerSourceKind(const SourceKind& kind) {
    std::lock_guard lock(tableMutex());
    table().push_back(kind);
}

std::unique_ptr<PolicySource> openPolicySource(const SourceRequest& request, std::string& error) {
    // A configuration file stands for the store it selects.
    if (request.config == nullptr && request.options.empty() && regularFile(request.location))
        return openConfiguredPolicySource(request.location, error);
    std::vector<SourceKind> kinds;
    {
        std::lock_guard lock(tableMutex());
        kinds = table();
    }
    for (const SourceKind& k : kinds)
        if (k.claims(request)) return k.open(request, error);
    error = "no policy store at '" + request.location + "'";
    return nullptr;
}

std::unique_ptr<PolicySource> openPolicySource(const std::string& location, std::string& error) {
    SourceRequest request;
    request.location = location;
    return openPolicySource(request, error);
}

std::unique_ptr<PolicySource> openConfiguredPolicySource(const std::string& configFile,
                                                         const kvreg::StanzaDoc& config, const std::string& dbFile,
                                                         std::string& error, bool serving) {
    std::string kindName = configValue(config, "aznapi-configuration", "policy-store");
    if (kindName.empty()) kindName = "files";
    const SourceKind* kind = kindNamed(kindName);
    if (kind == nullptr) {
        error = configFile + ": unknown policy-store '" + kindName + "' in [aznapi-configuration]";
        return nullptr;
    }
    SourceRequest request;
    request.configFile = configFile;
    request.config = &config;
    request.serving = serving;
    if (kindName == "files") {
        request.location = !dbFile.empty() ? dbFile : configValue(config, "aznapi-configuration", "db-file");
        if (request.location.empty()) {
            error = "no policy store: set db-file in [aznapi-configuration]";
            return nullptr;
        }
        if (request.location.front() != '/' && !configFile.empty())
            request.location = directoryOf(configFile) + "/" + request.location;
    }
    return kind->open(request, error);
}

std::unique_ptr<PolicySource> openConfiguredPolicySource(const std::string& configFile, std::string& error) {
    kvreg::StanzaDoc config;
    std::string message;
    unsigned line = 0;
    if (!kvreg::readStanzaDoc(configFile, false, config, message, line)) {
        error = configFile + ":" + std::to_string(line) + ": " + message;
        return nullptr;
    }
    // The request keeps a pointer to the document only while the kind opens.
    return openConfiguredPolicySource(configFile, config, "", error);
}

}  // namespace kvazn
