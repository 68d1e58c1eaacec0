// The document trees of the protected virtual hosts as object space.
#include "zkn_base_objectspace_task_handler.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <poll.h>
#include <signal.h>

#include <chrono>
#include <memory>
#include <new>
#include <string>

#include "kv/kv_msg.h"
#include "kv/kv_svc.h"
#include "pic_msgs.h"
#include "vhost/zkn_virtual_host_list.h"
#include "zkn/zkn_code_pages.h"
#include "zkn/zkn_config_mgr.h"
#include "zkn/zkn_converters.h"
#include "zkn/zkn_http.h"
#include "zkn/zkn_ls_cmd_xml.h"
#include "zkn/zkn_memory_types.h"
#include "zkn/zkn_path.h"

extern char** environ;

ZKNBaseObjectspaceTaskHandler g_base_objectspace_task_hander(ZKNStringRef("KVSarnik Directory Listing handler"));

namespace {

constexpr const char* kDefaultProgram = "/bin/ls";
// One read of the program's output: a longer line comes in pieces.
constexpr int kLineBytes = 1022;
// A listing program that runs longer or writes more is stopped: an
// administrator's query must not hang the task or fill the daemon's memory.
constexpr int kListingSeconds = 30;
constexpr size_t kListingBytes = 1024 * 1024;

// Reads the program's output as lines of at most kLineBytes until it ends,
// the deadline passes or more than kListingBytes came. 0 at the end of the
// output; ETIMEDOUT or EFBIG when a bound was reached.
template <class OnLine>
int readListing(int fd, OnLine onLine) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kListingSeconds);
    std::string pending;
    size_t total = 0;
    char chunk[4096];
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return ETIMEDOUT;
        pollfd p{fd, POLLIN, 0};
        const int ready = poll(&p, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready == 0) return ETIMEDOUT;
        const ssize_t n = read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        total += static_cast<size_t>(n);
        if (total > kListingBytes) return EFBIG;
        pending.append(chunk, static_cast<size_t>(n));
        size_t start = 0;
        for (;;) {
            const size_t end = pending.find('\n', start);
            const size_t stop = end == std::string::npos ? pending.size() : end + 1;
            if (stop - start > static_cast<size_t>(kLineBytes)) {
                onLine(pending.substr(start, kLineBytes));
                start += kLineBytes;
            } else if (end != std::string::npos) {
                onLine(pending.substr(start, stop - start));
                start = stop;
            } else {
                break;
            }
        }
        pending.erase(0, start);
    }
    if (!pending.empty()) onLine(pending);
    return 0;
}

std::string errorText(unsigned long status) {
    char text[KV_MSG_ERROR_TEXT_SIZE] = "";
    int found = 0;
    kv_error_inq_text_sized(status, text, sizeof text, &found);
    return text;
}

std::string joined(const std::vector<std::string>& words) {
    std::string text;
    for (const std::string& w : words) {
        if (!text.empty()) text += ' ';
        text += w;
    }
    return text;
}

// Takes out "." segments and lets ".." take back the segment before it.
// False when a ".." would climb above the start: nothing a request names
// may lie outside the document root.
bool resolveDots(const std::string& path, std::string* out) {
    std::vector<std::string> kept;
    size_t from = 0;
    while (from <= path.size()) {
        size_t to = path.find('/', from);
        if (to == std::string::npos) to = path.size();
        const std::string segment = path.substr(from, to - from);
        if (segment == "..") {
            if (kept.empty()) return false;
            kept.pop_back();
        } else if (!segment.empty() && segment != ".") {
            kept.push_back(segment);
        }
        from = to + 1;
    }
    out->clear();
    for (const std::string& s : kept) {
        if (!out->empty()) *out += '/';
        *out += s;
    }
    return true;
}

bool hasDotSegment(const std::string& path) {
    size_t from = 0;
    while (from <= path.size()) {
        size_t to = path.find('/', from);
        if (to == std::string::npos) to = path.size();
        const std::string segment = path.substr(from, to - from);
        if (segment == "." || segment == "..") return true;
        from = to + 1;
    }
    return false;
}

// Whether the path, as the file system resolves it, stays inside the root
// (a link inside the tree may point elsewhere). A path that does not exist
// names nothing the program could show.
bool staysBelow(const std::string& root, const std::string& path) {
    char resolvedRoot[PATH_MAX];
    char resolvedPath[PATH_MAX];
    if (realpath(root.c_str(), resolvedRoot) == nullptr) return true;
    if (realpath(path.c_str(), resolvedPath) == nullptr) return true;
    const size_t n = strlen(resolvedRoot);
    if (strncmp(resolvedPath, resolvedRoot, n) != 0) return false;
    return resolvedPath[n] == '\0' || resolvedPath[n] == '/' || (n == 1 && resolvedRoot[0] == '/');
}

unsigned long toLocalCodePage(const std::string& utf8, std::string* out) {
    ZKNUTF8ToCPConverter converter(zknsvc_get_local_code_page());
    ZKNStringT<char> converted;
    if (unsigned long st = converter.doAppend(converted, utf8.data(), static_cast<int>(utf8.size()))) return st;
    out->assign(converted.getData(), static_cast<size_t>(converted.getLen()));
    return 0;
}

// One bare name of /bin/ls as the object line a listing program would
// have written for it: its kind is what the file system says it is.
bool classify(const std::string& path, const std::string& name, char* line, size_t size) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return false;
    int kind;
    if (S_ISDIR(st.st_mode)) kind = zkn_ls_directory;
    else if (S_ISREG(st.st_mode)) kind = (st.st_mode & 0111) != 0 ? zkn_ls_program : zkn_ls_file;
    else return false;
    char* made = zkn_ls_cmd_generate_xml(name.c_str(), kind, 1);
    if (made == nullptr) return false;
    snprintf(line, size, "%s", made);
    free(made);
    return true;
}

}  // namespace

ZKNBaseObjectspaceTaskHandler::ZKNBaseObjectspaceTaskHandler(const ZKNStringRef& name)
    : ZKNObjectspaceTaskHandler(name) {}

ZKNBaseObjectspaceTaskHandler::~ZKNBaseObjectspaceTaskHandler() {
    m_list = nullptr;
    m_configMgr = nullptr;
}

unsigned long ZKNBaseObjectspaceTaskHandler::init() {
    if (unsigned long st = ZKNObjectspaceTaskManager::virtualHostList(&m_list)) return st;
    if (unsigned long st = ZKNObjectspaceTaskManager::configMgr(&m_configMgr)) return st;
    if (m_list == nullptr || m_configMgr == nullptr) return 0;
    m_hostData.clear();
    bool failed = false;
    for (auto it = m_list->begin(); it.valid(); it.next()) {
        ZKNVirtualHost* host = it.element();
        if (host->unprotected()) continue;
        ZKNBaseObjectspaceVHostData data;
        ZKNStringRef text;
        if (host->getBranch(&text) == 0) data.branch.assign(text.getData(), static_cast<size_t>(text.getLen()));
        if (host->getName(&text) == 0) data.name.assign(text.getData(), static_cast<size_t>(text.getLen()));
        data.identifier.assign(host->id().getData(), static_cast<size_t>(host->id().getLen()));
        data.caseSensitive = host->caseSensitive();
        data.windowsFileSystem = host->windowsFileSystem();
        unsigned long st = getServerType(&data);
        const bool typeKnown = st == 0;
        if (st == 0) st = getVhostInfo(&data);
        if (st == 0) {
            m_hostData.push_back(std::move(data));
            continue;
        }
        failed = true;
        if (!typeKnown)
            KV_SVC_MSG(kv_zkn_svc_handle, ZKN_SVC_CONFIG_MGR, svc_c_sev_error, DVZIC1125E, data.name.c_str(),
                       errorText(st).c_str(), static_cast<unsigned int>(st));
    }
    return failed ? DVZIC1124E : 0;
}

unsigned long ZKNBaseObjectspaceTaskHandler::getServerType(ZKNBaseObjectspaceVHostData* data) {
    auto* schema = new (std::nothrow) ZKNConfigEntriesSchema("ZKNBaseObjectspaceTaskHandler");
    auto* common = schema != nullptr ? new (std::nothrow) ZKNConfigSchemaEntry : nullptr;
    auto* own = common != nullptr ? new (std::nothrow) ZKNConfigSchemaEntry : nullptr;
    if (own == nullptr) {
        delete common;
        delete schema;
        return DVZIC0012E;
    }
    common->set("kvweb-plugins", "web-server", false, nullptr);
    own->set(data->name.c_str(), "web-server", false, nullptr);
    schema->addEntry(common);
    schema->addEntry(own);
    if (m_configMgr->registerSchema(schema, nullptr, false) != 0) {
        delete schema;
        return DVZIC0012E;
    }
    ZKNConfigString commonType, ownType;
    ZKNConfigData* values[] = {&commonType, &ownType};
    if (uint32_t st = schema->loadData(values, -1)) return st;
    if (ownType.hasValue() && ownType.getValue() != nullptr) data->serverType = ownType.getValue();
    else if (commonType.hasValue() && commonType.getValue() != nullptr) data->serverType = commonType.getValue();
    else return DVZIC1127E;
    return 0;
}

unsigned long ZKNBaseObjectspaceTaskHandler::getVhostInfo(ZKNBaseObjectspaceVHostData* data) {
    auto* schema = new (std::nothrow) ZKNConfigEntriesSchema("ZKNBaseObjectspaceTaskHandler");
    if (schema == nullptr) return DVZIC0012E;
    static const struct {
        const char* key;
        bool qualified;
    } kEntries[] = {{"doc-root", true}, {"query-contents", false}, {"query-contents", true}, {"query-log-file", true}};
    for (const auto& e : kEntries) {
        auto* entry = new (std::nothrow) ZKNConfigSchemaEntry;
        if (entry == nullptr) {
            delete schema;
            return DVZIC0012E;
        }
        entry->set(data->serverType.c_str(), e.key, e.qualified, nullptr);
        schema->addEntry(entry);
    }
    if (schema->setQualifier(data->branch.c_str()) != 0 || m_configMgr->registerSchema(schema, nullptr, false) != 0) {
        delete schema;
        return DVZIC0012E;
    }
    ZKNConfigLCPString docRoot, program, ownProgram, logFile;
    ZKNConfigData* values[] = {&docRoot, &program, &ownProgram, &logFile};
    unsigned long st = schema->loadData(values, -1);
    if (st == 0) {
        const std::string& type = data->serverType;
        if (type == "vqn" || type == "iplanet" || type == "apache") {
            if (!docRoot.hasValue() || docRoot.getValue() == nullptr || *docRoot.getValue() == '\0') st = DVZIC1128E;
            else data->docRoot = docRoot.getValue();
        }
    }
    if (st == 0) {
        if (ownProgram.hasValue() && ownProgram.getValue() != nullptr) data->program = ownProgram.getValue();
        else if (program.hasValue() && program.getValue() != nullptr) data->program = program.getValue();
        if (logFile.hasValue() && logFile.getValue() != nullptr && *logFile.getValue() != '\0') {
            data->logFile = logFile.getValue();
            if (data->logFile[0] != '/') {
                const char* logs = zkn_get_path(ZKN_LOG_DIR);
                data->logFile = std::string(logs != nullptr ? logs : "") + data->logFile;
            }
        }
    }
    if (st != 0)
        KV_SVC_MSG(kv_zkn_svc_handle, ZKN_SVC_CONFIG_MGR, svc_c_sev_error, DVZIC1126E, data->branch.c_str(),
                   data->serverType.c_str(), errorText(st).c_str(), static_cast<unsigned int>(st));
    return st;
}

unsigned long ZKNBaseObjectspaceTaskHandler::getConfig(const ZKNStringRef& path,
                                                       const ZKNBaseObjectspaceVHostData** data) const {
    const ZKNBaseObjectspaceVHostData* best = nullptr;
    size_t bestLength = 0;
    const size_t length = static_cast<size_t>(path.getLen());
    for (const ZKNBaseObjectspaceVHostData& host : m_hostData) {
        const std::string& branch = host.branch;
        size_t common = 0;
        while (common < length && common < branch.size() && path.getData()[common] == branch[common]) ++common;
        const bool pathEnds = common == length || path.getData()[common] == '/';
        const bool branchEnds = common == branch.size() || branch[common] == '/';
        if (!pathEnds || !branchEnds) continue;
        if (best == nullptr || common > bestLength) {
            best = &host;
            bestLength = common;
        }
    }
    if (best == nullptr) return DVZIC0002E;
    *data = best;
    return 0;
}

unsigned long ZKNBaseObjectspaceTaskHandler::buildCommandString(const ZKNBaseObjectspaceVHostData* data,
                                                                const std::string& rest, bool listChildren,
                                                                std::vector<std::string>* command) const {
    std::string localRest, localId;
    if (unsigned long st = toLocalCodePage(rest, &localRest)) return st;
    if (unsigned long st = toLocalCodePage(data->identifier, &localId)) return st;
    try {
        command->clear();
        if (data->program.empty()) {
            command->push_back(kDefaultProgram);
            // A show names the path itself, not what a directory holds.
            if (!listChildren) command->push_back("-d");
            command->push_back(data->docRoot + "/" + localRest);
        } else if (data->serverType == "iis") {
            command->push_back(data->program);
            if (!data->logFile.empty()) {
                command->push_back("-log");
                command->push_back(data->logFile);
            }
            command->push_back("-path");
            command->push_back("/" + localRest);
            command->push_back("-vhost");
            command->push_back(localId);
            if (!listChildren) command->push_back("-d");
        } else {
            command->push_back(data->program);
            command->push_back(data->docRoot + "/" + localRest);
            command->push_back(localId);
            if (!data->logFile.empty()) command->push_back(data->logFile);
            if (!listChildren) command->push_back("-d");
        }
    } catch (const std::bad_alloc&) {
        return DVZIC0012E;
    }
    return 0;
}

unsigned long ZKNBaseObjectspaceTaskHandler::runLsProgram(const ZKNStringRef& path,
                                                          std::vector<ZKNObjectspaceEntry*>& entries,
                                                          bool listChildren) {
    if (path.getData() == nullptr || path.getLen() == 0) return DVZIC0053E;
    const ZKNBaseObjectspaceVHostData* host = nullptr;
    if (getConfig(path, &host) != 0) return DVZIC0053E;
    // A path above the branch (the branch's parent, say) names nothing of
    // the document tree.
    if (static_cast<size_t>(path.getLen()) < host->branch.size()) return DVZIC0053E;
    std::string remainder(path.getData() + host->branch.size(), static_cast<size_t>(path.getLen()) - host->branch.size());
    if (remainder.find('`') != std::string::npos) {
        KV_SVC_MSG(kv_zkn_svc_handle, ZKN_SVC_COMMON, svc_c_sev_error, DVZIC1350E, remainder.c_str());
        return DVZIC0053E;
    }
    if (!remainder.empty()) {
        if (remainder[0] != '/') return DVZIC0053E;
        remainder.erase(0, 1);
    }
    ZKNStringT<char> canonical;
    if (uint32_t st = ZKNHTTP::processURI(host->caseSensitive, host->windowsFileSystem,
                                          ZKNStringRefT<char>(remainder.data(), static_cast<int>(remainder.size())),
                                          &canonical))
        return st;
    std::string rest;
    if (!resolveDots(std::string(canonical.getData(), static_cast<size_t>(canonical.getLen())), &rest)) {
        KV_SVC_MSG(kv_zkn_svc_handle, ZKN_SVC_COMMON, svc_c_sev_error, DVZIC1350E, remainder.c_str());
        return DVZIC0053E;
    }
    if (rest.empty() && !listChildren) return 0;
    std::vector<std::string> command;
    if (unsigned long st = buildCommandString(host, rest, listChildren, &command)) return st;
    const std::string listed = host->docRoot + "/" + rest;
    if (!host->docRoot.empty() && !staysBelow(host->docRoot, listed)) {
        KV_SVC_MSG(kv_zkn_svc_handle, ZKN_SVC_COMMON, svc_c_sev_error, DVZIC1350E, remainder.c_str());
        return DVZIC0053E;
    }
    const std::string commandText = joined(command);
    const bool bareNames = host->program.empty();

    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0) {
        KV_SVC_MSG(kv_zkn_svc_handle, ZKN_SVC_COMMON, svc_c_sev_error, DVZIC1345E, commandText.c_str(),
                   errorText(DVZIC0054E).c_str(), static_cast<unsigned int>(DVZIC0054E));
        return DVZIC0054E;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    // Nothing else of the daemon (its shared memory, sockets, logs) goes
    // with the program.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    std::vector<char*> argv;
    for (std::string& w : command) argv.push_back(w.data());
    argv.push_back(nullptr);
    pid_t child = -1;
    const int spawned = posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(pipeFds[1]);
    if (spawned != 0) {
        close(pipeFds[0]);
        KV_SVC_MSG(kv_zkn_svc_handle, ZKN_SVC_COMMON, svc_c_sev_error, DVZIC1345E, commandText.c_str(),
                   strerror(spawned), static_cast<unsigned int>(DVZIC0054E));
        return DVZIC0054E;
    }
    unsigned long failure = 0;
    int bound = 0;
    try {
        bound = readListing(pipeFds[0], [&](std::string line) {
            while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
            if (line.empty() || failure != 0) return;
            ZKNObjectspaceEntry* entry = objectFromLine(*host, rest, listChildren, line.c_str(), bareNames, listed);
            if (entry == nullptr) return;
            try {
                entries.push_back(entry);
            } catch (const std::bad_alloc&) {
                delete entry;
                failure = DVZIC0012E;
            }
        });
    } catch (const std::bad_alloc&) {
        failure = DVZIC0012E;
        bound = EFBIG;
    }
    close(pipeFds[0]);
    // A program past a bound is stopped; its own children, if any, lose
    // their pipe and end on their next write.
    if (bound != 0) kill(child, SIGKILL);
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (failure != 0) return failure;
    if (bound != 0) {
        if (bound == ETIMEDOUT)
            KV_SVC_MSG(kv_zkn_svc_handle, ZKN_SVC_COMMON, svc_c_sev_error, DVZIC1349E, commandText.c_str(),
                       kListingSeconds);
        else
            KV_SVC_MSG(kv_zkn_svc_handle, ZKN_SVC_COMMON, svc_c_sev_error, DVZIC1352E, commandText.c_str(),
                       static_cast<int>(kListingBytes));
        KV_SVC_MSG(kv_zkn_svc_handle, ZKN_SVC_COMMON, svc_c_sev_error, DVZIC1345E, commandText.c_str(),
                   errorText(DVZIC1346E).c_str(), static_cast<unsigned int>(DVZIC1346E));
        return DVZIC1346E;
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return 0;
    if (WIFEXITED(status))
        KV_SVC_MSG(kv_zkn_svc_handle, ZKN_SVC_COMMON, svc_c_sev_error, DVZIC1347E, commandText.c_str(),
                   WEXITSTATUS(status));
    else
        KV_SVC_MSG(kv_zkn_svc_handle, ZKN_SVC_COMMON, svc_c_sev_error, DVZIC1348E, commandText.c_str(),
                   WIFSIGNALED(status) ? WTERMSIG(status) : WSTOPSIG(status));
    KV_SVC_MSG(kv_zkn_svc_handle, ZKN_SVC_COMMON, svc_c_sev_error, DVZIC1345E, commandText.c_str(),
               errorText(DVZIC1346E).c_str(), static_cast<unsigned int>(DVZIC1346E));
    return DVZIC1346E;
}

ZKNObjectspaceEntry* ZKNBaseObjectspaceTaskHandler::objectFromLine(const ZKNBaseObjectspaceVHostData& host,
                                                                   const std::string& rest, bool listChildren,
                                                                   const char* line, bool bareNames,
                                                                   const std::string& listed) const {
    char name[251];
    char description[251];
    int type = 0;
    int attachable = 0;
    if (zkn_ls_cmd_parse_xml(line, name, &type, &attachable, description) != 0) {
        if (!bareNames) return nullptr;
        // /bin/ls names what it lists: the listed path itself for a show, a
        // name inside the listed directory for a listing.
        char made[1200];
        const std::string bare(line);
        if (listChildren && bare.find('/') != std::string::npos) return nullptr;
        const std::string target = listChildren ? listed + "/" + bare : listed;
        if (!classify(target, listChildren ? bare : std::string("x"), made, sizeof made) ||
            zkn_ls_cmd_parse_xml(made, name, &type, &attachable, description) != 0)
            return nullptr;
    }
    std::string objectName = host.branch + "/" + rest;
    if (listChildren) {
        ZKNStringT<char> lineName;
        if (ZKNHTTP::processURI(host.caseSensitive, host.windowsFileSystem, ZKNStringRefT<char>(name, -1), &lineName) !=
                0 ||
            lineName.getLen() == 0)
            return nullptr;
        const std::string canonical(lineName.getData(), static_cast<size_t>(lineName.getLen()));
        // A name is one of the listed directory's: "." or ".." would name the
        // directory or its parent.
        if (hasDotSegment(canonical)) return nullptr;
        if (!rest.empty()) objectName += "/";
        objectName += canonical;
    }
    return new (std::nothrow) ZKNObjectspaceEntry(ZKNStringRef(objectName.data(), static_cast<int>(objectName.size())),
                                                  ZKNStringRef(description, -1),
                                                  ZKNObjectspaceEntry::convertToNewType(type), attachable != 0, m_name);
}

unsigned long ZKNBaseObjectspaceTaskHandler::objectList(const ZKNStringRef& path, ZKNObjectspaceTable& table) {
    std::vector<ZKNObjectspaceEntry*> found;
    unsigned long result = runLsProgram(path, found, true);
    for (size_t i = 0; i < found.size() && result == 0; ++i) {
        ZKNObjectspaceEntry* fresh = found[i];
        ZKNStringRef name;
        fresh->getName(name);
        if (ZKNObjectspaceEntry* known = table.find(name)) {
            result = known->set(*fresh, m_name);
            continue;
        }
        auto* copy = new (std::nothrow) ZKNObjectspaceEntry(*fresh, m_name);
        ZKNStringRef own;
        if (copy != nullptr) copy->getName(own);
        auto* key = copy != nullptr ? new (static_cast<ZKNAllocator*>(nullptr)) ZKNStringRef(own) : nullptr;
        if (key == nullptr || table.add(key, copy) != 0) {
            delete key;
            delete copy;
            result = DVZIC0012E;
        }
    }
    for (ZKNObjectspaceEntry* e : found) delete e;
    return result;
}

unsigned long ZKNBaseObjectspaceTaskHandler::objectShow(const ZKNStringRef& path, ZKNObjectspaceEntry& entry) {
    std::vector<ZKNObjectspaceEntry*> found;
    unsigned long result = runLsProgram(path, found, false);
    if (result == 0) result = found.size() == 1 ? entry.set(*found.front(), m_name) : DVZIC0002E;
    for (ZKNObjectspaceEntry* e : found) delete e;
    return result;
}
