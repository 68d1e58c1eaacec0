// Stanza-file properties over the file's lines. Protected values go to the
// administration API's secrets file beside the configuration file, never
// into the file itself.
#include "zfc/ZStanzaFileProperties.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "ytadmin.h"

namespace {

std::string trim(const std::string& text) {
    size_t b = 0;
    size_t e = text.size();
    while (b < e && std::isspace(static_cast<unsigned char>(text[b]))) ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(text[e - 1]))) --e;
    return text.substr(b, e - b);
}

bool isHeader(const std::string& line, std::string* name) {
    const std::string t = trim(line);
    if (t.size() < 2 || t.front() != '[' || t.back() != ']') return false;
    if (name != nullptr) *name = trim(t.substr(1, t.size() - 2));
    return true;
}

// A local administration context for one call.
struct AdminContext {
    AdminContext() {
        ytadmin_response* response = nullptr;
        ytadmin_context_createlocal(nullptr, nullptr, nullptr, "local", &context, &response);
        ytadmin_free(response);
    }
    ~AdminContext() {
        if (context == nullptr) return;
        ytadmin_response* response = nullptr;
        ytadmin_context_delete(context, &response);
        ytadmin_free(response);
        ytadmin_free(context);
    }
    ytadmin_context* context = nullptr;
};

class StanzaFactory : public ZPropertiesFactory_7_0_0 {
public:
    std::unique_ptr<ZProperties_7_0_0> create(const std::string& path) const override {
        auto properties = std::make_unique<ZStanzaFileProperties_7_0_0>();
        properties->load(path);
        return properties;
    }
};

}  // namespace

struct zstzPropHandle_7_0_0 {
    ZStanzaFileProperties_7_0_0 properties;
};

ZMessageService_7_0_0& ZMessageService_7_0_0::messageService() {
    static ZMessageService_7_0_0 service;
    return service;
}

void ZMessageService_7_0_0::report(const ZException_7_0_0& exception) {
    fprintf(stderr, "%s\n", exception.what());
    fflush(stderr);
}

std::unique_ptr<ZProperties_7_0_0> ZProperties_7_0_0::getPropertiesFor(const std::string& path,
                                                                      const ZPropertiesFactory_7_0_0& factory, int) {
    return factory.create(path);
}

const ZPropertiesFactory_7_0_0& ZStanzaFileProperties_7_0_0::getFactory() {
    static const StanzaFactory factory;
    return factory;
}

std::unique_ptr<ZProperties_7_0_0> KVStanzaFileProperties::getRegisteredPropertiesFor(const std::string& path, int) {
    return ZProperties_7_0_0::getPropertiesFor(path, ZStanzaFileProperties_7_0_0::getFactory(), 0);
}

void ZStanzaFileProperties_7_0_0::load(const std::string& path, bool refuseDuplicateStanzas) {
    errno = 0;
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        const int error = errno != 0 ? errno : EIO;
        throw ZIOException_7_0_0("The stanza file " + path + " could not be read: " + std::strerror(error), error,
                                 __FILE__, __LINE__);
    }
    std::vector<std::string> lines;
    std::vector<std::string> seen;
    std::string line;
    std::string name;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (refuseDuplicateStanzas && isHeader(line, &name)) {
            for (const std::string& before : seen) {
                if (before == name)
                    throw ZInvalidDataException_7_0_0("The stanza [" + name + "] of " + path + " appears twice.",
                                                      static_cast<long>(lines.size() + 1), line, __FILE__, __LINE__);
            }
            seen.push_back(name);
        }
        lines.push_back(line);
    }
    if (in.bad()) throw ZIOException_7_0_0("The stanza file " + path + " could not be read.", EIO, __FILE__, __LINE__);
    path_ = path;
    lines_ = std::move(lines);
}

bool ZStanzaFileProperties_7_0_0::stanzaRange(const std::string& stanza, size_t& begin, size_t& end) const {
    std::string name;
    for (size_t i = 0; i < lines_.size(); ++i) {
        if (!isHeader(lines_[i], &name) || name != stanza) continue;
        begin = i + 1;
        end = begin;
        while (end < lines_.size() && !isHeader(lines_[end], nullptr)) ++end;
        return true;
    }
    return false;
}

bool ZStanzaFileProperties_7_0_0::entryOf(const std::string& line, std::string& key, std::string& value) {
    const std::string t = trim(line);
    if (t.empty() || t[0] == '#') return false;
    const size_t equals = t.find('=');
    if (equals == std::string::npos) return false;
    key = trim(t.substr(0, equals));
    value = trim(t.substr(equals + 1));
    return true;
}

bool ZStanzaFileProperties_7_0_0::keyExists(const std::string& stanza, const std::string& key) const {
    size_t begin = 0;
    size_t end = 0;
    if (stanzaRange(stanza, begin, end)) {
        std::string k;
        std::string v;
        for (size_t i = begin; i < end; ++i)
            if (entryOf(lines_[i], k, v) && k == key) return true;
    }
    return !getString(stanza, key).empty();
}

std::string ZStanzaFileProperties_7_0_0::getString(const std::string& stanza, const std::string& key) const {
    size_t begin = 0;
    size_t end = 0;
    if (stanzaRange(stanza, begin, end)) {
        std::string k;
        std::string v;
        for (size_t i = begin; i < end; ++i)
            if (entryOf(lines_[i], k, v) && k == key) return v;
    }
    if (path_.empty()) return {};
    unsigned long count = 0;
    char** values = nullptr;
    ytadmin_response* response = nullptr;
    std::string found;
    AdminContext admin;
    if (ytadmin_cfg_getvalue(admin.context, path_.c_str(), stanza.c_str(), key.c_str(), &count, &values, &response) &&
        count > 0)
        found = values[0];
    for (unsigned long i = 0; i < count; ++i) ytadmin_free(values[i]);
    ytadmin_free(values);
    ytadmin_free(response);
    return found;
}

void ZStanzaFileProperties_7_0_0::removeKey(const std::string& stanza, const std::string& key) {
    size_t begin = 0;
    size_t end = 0;
    if (!stanzaRange(stanza, begin, end)) return;
    std::string k;
    std::string v;
    for (size_t i = end; i-- > begin;)
        if (entryOf(lines_[i], k, v) && k == key) lines_.erase(lines_.begin() + static_cast<long>(i));
}

void ZStanzaFileProperties_7_0_0::setString(const std::string& stanza, const std::string& key,
                                            const std::string& value, int protect) {
    if (protect != 0) {
        if (path_.empty()) throw ZException_7_0_0("A protected value needs the file it belongs to.");
        ytadmin_response* response = nullptr;
        AdminContext admin;
        const int ok = ytadmin_cfg_setvalue(admin.context, path_.c_str(), stanza.c_str(), key.c_str(), value.c_str(),
                                            &response);
        std::string why = response != nullptr && ytadmin_response_getcount(response) > 0
                              ? ytadmin_response_getmessage(response, 0)
                              : "";
        ytadmin_free(response);
        if (!ok) throw ZException_7_0_0("The protected value " + stanza + "/" + key + " could not be stored: " + why);
        removeKey(stanza, key);
        return;
    }
    size_t begin = 0;
    size_t end = 0;
    const std::string line = key + " = " + value;
    if (!stanzaRange(stanza, begin, end)) {
        if (!lines_.empty() && !trim(lines_.back()).empty()) lines_.push_back("");
        lines_.push_back("[" + stanza + "]");
        lines_.push_back(line);
        return;
    }
    std::string k;
    std::string v;
    size_t lastEntry = begin;
    for (size_t i = begin; i < end; ++i) {
        if (!entryOf(lines_[i], k, v)) continue;
        if (k == key) {
            lines_[i] = line;
            return;
        }
        lastEntry = i + 1;
    }
    lines_.insert(lines_.begin() + static_cast<long>(lastEntry), line);
}

void ZStanzaFileProperties_7_0_0::setInt(const std::string& stanza, const std::string& key, long value) {
    setString(stanza, key, std::to_string(value), 0);
}

void ZStanzaFileProperties_7_0_0::removeStanza(const std::string& stanza) {
    size_t begin = 0;
    size_t end = 0;
    while (stanzaRange(stanza, begin, end)) lines_.erase(lines_.begin() + static_cast<long>(begin - 1), lines_.begin() + static_cast<long>(end));
}

void ZStanzaFileProperties_7_0_0::store(const std::string& path) {
    std::ostringstream text;
    for (const std::string& line : lines_) text << line << '\n';
    const std::string data = text.str();
    struct stat old {};
    const bool existed = stat(path.c_str(), &old) == 0;
    std::string temp = path + ".XXXXXX";
    const int fd = mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        throw ZIOException_7_0_0("The stanza file " + path + " could not be written: " + std::strerror(error), error,
                                 __FILE__, __LINE__);
    }
    if (existed) {
        (void)!fchown(fd, old.st_uid, old.st_gid);
        (void)!fchmod(fd, old.st_mode & 07777);
    }
    bool ok = write(fd, data.data(), data.size()) == static_cast<ssize_t>(data.size()) && fsync(fd) == 0;
    ok = close(fd) == 0 && ok;
    if (!ok || rename(temp.c_str(), path.c_str()) != 0) {
        const int error = errno != 0 ? errno : EIO;
        unlink(temp.c_str());
        throw ZIOException_7_0_0("The stanza file " + path + " could not be written: " + std::strerror(error), error,
                                 __FILE__, __LINE__);
    }
}

extern "C" unsigned long zstzPropOpen_7_0_0(zstzPropHandle_7_0_0_t* handle, const char* path, int) {
    if (handle == nullptr || path == nullptr) return EINVAL;
    *handle = nullptr;
    auto opened = std::make_unique<zstzPropHandle_7_0_0>();
    try {
        opened->properties.load(path);
    } catch (const ZException_7_0_0&) {
        return errno != 0 ? static_cast<unsigned long>(errno) : EIO;
    }
    *handle = opened.release();
    return 0;
}

extern "C" unsigned long zstzPropRemoveStanza_7_0_0(zstzPropHandle_7_0_0_t handle, const char* stanza) {
    if (handle == nullptr || stanza == nullptr) return EINVAL;
    handle->properties.removeStanza(stanza);
    return 0;
}

extern "C" unsigned long zstzPropStore_7_0_0(zstzPropHandle_7_0_0_t handle, const char* path) {
    if (handle == nullptr || path == nullptr) return EINVAL;
    try {
        handle->properties.store(path);
    } catch (const ZException_7_0_0&) {
        return EIO;
    }
    return 0;
}

extern "C" void zstzPropClose_7_0_0(zstzPropHandle_7_0_0_t handle) { delete handle; }
