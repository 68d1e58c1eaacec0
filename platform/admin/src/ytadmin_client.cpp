// The client side of server tasks: an administrator's context, the server
// list of the management domain, and one task per connection to a server's
// task socket.
#include <locale.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "azn.h"
#include "kv/kv_base.h"
#include "kv/ytadmin_channel.h"
#include "kv/ytadmin_task_server.h"
#include "kv/ytadmin_tls_channel.h"
#include "policy_source.h"
#include "ytadmin.h"
#include "ytadmin_internal.h"

struct ytadmin_task_result {
    unsigned long status;
    unsigned long count;
    const char** names;   // both arrays and every text lie in the same block
    const char** values;
};

namespace {

using ytadmin_detail::fail;
using ytadmin_detail::succeed;

constexpr const char* kDefaultStore = "/opt/kvweb/etc/policy";
constexpr const char* kStoreVariable = "YTADMIN_POLICY_STORE";
constexpr const char* kErrcodeAttribute = "kx-admin-errcode";
// A task may take its time (a junction's new server is reached once).
constexpr int kAnswerSeconds = 300;

char* copy(const char* text) { return text != nullptr ? strdup(text) : nullptr; }

// The certificate this process presents to the servers of other hosts.
std::mutex g_identityMutex;
ytchannel::TlsIdentity g_identity;

ytchannel::TlsIdentity taskIdentity() {
    std::lock_guard lock(g_identityMutex);
    return g_identity;
}

int makeContext(const char* store, const char* user, const char* password, const char* domain,
                ytadmin_context** context, ytadmin_response** response) {
    if (context == nullptr) return fail(response, EINVAL, "no place for the context");
    *context = nullptr;
    if (store == nullptr || *store == '\0') return fail(response, EINVAL, "no policy store directory");
    // Without a user the context only reads the server list.
    if (user != nullptr && *user == '\0') return fail(response, EINVAL, "no administrator name");
    if (user != nullptr && (password == nullptr || *password == '\0')) return fail(response, EINVAL, "no password");
    ytadmin_context* c = ytadmin_detail::new_context(ytadmin_detail::kDomainContext);
    if (c == nullptr) return fail(response, ENOMEM, "no memory");
    c->user = copy(user);
    c->password = user != nullptr ? copy(password) : nullptr;
    c->domain = copy(domain != nullptr ? domain : "Default");
    c->store = copy(store);
    if ((user != nullptr && (c->user == nullptr || c->password == nullptr)) || c->domain == nullptr ||
        c->store == nullptr) {
        ytadmin_detail::end_context(c);
        std::free(c);
        return fail(response, ENOMEM, "no memory");
    }
    *context = c;
    return succeed(response);
}

bool domainContext(const ytadmin_context* context) {
    return ytadmin_detail::usable(context) && context->kind == ytadmin_detail::kDomainContext;
}

// The caller's message locale ("C" when none is set).
std::string callerLocale(const char* given) {
    if (given != nullptr && *given != '\0') return given;
    const char* current = setlocale(LC_MESSAGES, nullptr);
    if (current != nullptr && std::strcmp(current, "C") != 0) return current;
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(name);
        if (value != nullptr && *value != '\0') return value;
    }
    return "C";
}

// The server's entry in the server list of the context's store.
bool findServer(const ytadmin_context* context, const std::string& server, kvazn::ServerEntry* entry,
                std::string* why) {
    std::vector<kvazn::ServerEntry> servers;
    if (!ytchannel::readServerEntries(context->store, &servers, why)) return false;
    for (const auto& s : servers) {
        if (s.name != server) continue;
        *entry = s;
        return true;
    }
    *why = "the server '" + server + "' is not in the server list " + ytchannel::serverListPath(context->store);
    return false;
}

// A user's name, or its number when the system knows no name for it.
std::string userName(uid_t uid) {
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr)
        return found->pw_name;
    return "uid " + std::to_string(uid);
}

// Connects to the server's socket after checking that it belongs to the
// calling user (or that the caller is root, who may read the server's
// secrets anyway) and nobody else may reach it; once connected, the peer
// must be the socket's owner.
int connectTo(const kvazn::ServerEntry& entry, std::string* why) {
    const std::string& path = entry.socket;
    if (path.empty()) {
        *why = "the server '" + entry.name + "' takes tasks only over TLS (no certificate given to reach it)";
        return -1;
    }
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        *why = path + ": " + std::strerror(errno);
        return -1;
    }
    const uid_t me = ::geteuid();
    if (!S_ISSOCK(st.st_mode)) {
        *why = path + " is not a socket: refused";
        return -1;
    }
    if (st.st_uid != me && me != 0) {
        *why = path + " belongs to the user " + userName(st.st_uid) + ", not to the caller (" + userName(me) +
               "); only its owner and root may use it: refused";
        return -1;
    }
    if ((st.st_mode & 077) != 0) {
        *why = path + " can be reached by other users: refused";
        return -1;
    }
    sockaddr_un address{};
    if (path.size() >= sizeof address.sun_path) {
        *why = path + ": path too long";
        return -1;
    }
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        *why = path + ": " + std::strerror(errno) + " (is the server running?)";
        if (fd >= 0) ::close(fd);
        return -1;
    }
    ucred peer{};
    socklen_t length = sizeof peer;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || peer.uid != st.st_uid) {
        *why = path + " is served by another user: refused";
        ::close(fd);
        return -1;
    }
    return fd;
}

bool exchange(const ytadmin_context* context, const std::string& server, ytchannel::Operation operation,
              const std::string& locale, const char* task, ytchannel::Answer* answer, std::string* why,
              std::vector<std::pair<std::string, std::string>> attributes = {}) {
    if (context->user == nullptr) {
        *why = "the context has no administrator to run tasks";
        return false;
    }
    ytchannel::Request request;
    request.operation = operation;
    request.server = server;
    request.user = context->user;
    request.password = context->password;
    request.locale = locale;
    request.task = task != nullptr ? task : "";
    request.attributes = std::move(attributes);
    std::string body;
    if (!ytchannel::encodeRequest(request, &body, why)) return false;
    kvazn::ServerEntry entry;
    if (!findServer(context, server, &entry, why)) return false;
    const std::string message = ytchannel::frame(body);
    std::fill(body.begin(), body.end(), '\0');
    std::string reply;
    bool read = false;
    // A server on another host is reached over mutual TLS, with this
    // process's certificate; the local socket serves the rest.
    const ytchannel::TlsIdentity identity = taskIdentity();
    if (identity.configured() && !entry.host.empty() && entry.taskPort > 0) {
        read = ytchannel::tlsExchange(entry, identity, message, kAnswerSeconds, &reply, why);
    } else {
        const int fd = connectTo(entry, why);
        if (fd >= 0) {
            const bool sent = ytchannel::writeAll(fd, message, kAnswerSeconds);
            bool tooLong = false;
            read = sent && ytchannel::readFrame(fd, ytchannel::kMaxAnswer, kAnswerSeconds, &reply, &tooLong);
            ::close(fd);
            if (!read) *why = tooLong ? "the answer is too long" : "the server sent no answer";
        }
    }
    volatile char* wipe = const_cast<char*>(message.data());
    for (size_t i = 0; i < message.size(); ++i) wipe[i] = 0;
    if (!read) return false;
    if (!ytchannel::decodeAnswer(reply.data(), reply.size(), answer, why)) return false;
    if (answer->outcome != ytchannel::kRan) {
        *why = "refused by the server: " + answer->reason;
        return false;
    }
    return true;
}

// One block: the record, the two arrays and the texts.
ytadmin_task_result* makeResult(const ytchannel::Answer& answer) {
    size_t size = sizeof(ytadmin_task_result) + 2 * answer.attributes.size() * sizeof(const char*);
    for (const auto& [name, value] : answer.attributes) size += name.size() + value.size() + 2;
    auto* block = static_cast<char*>(std::malloc(size));
    if (block == nullptr) return nullptr;
    auto* r = reinterpret_cast<ytadmin_task_result*>(block);
    r->status = static_cast<unsigned long>(answer.status);
    r->count = answer.attributes.size();
    r->names = reinterpret_cast<const char**>(block + sizeof(ytadmin_task_result));
    r->values = r->names + r->count;
    char* text = reinterpret_cast<char*>(r->values + r->count);
    for (size_t i = 0; i < r->count; ++i) {
        const auto& [name, value] = answer.attributes[i];
        std::memcpy(text, name.c_str(), name.size() + 1);
        r->names[i] = text;
        text += name.size() + 1;
        std::memcpy(text, value.c_str(), value.size() + 1);
        r->values[i] = text;
        text += value.size() + 1;
    }
    return r;
}

std::string hex(uint64_t value) {
    char text[32];
    std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(value));
    return text;
}

std::vector<std::string> valuesOf(const ytchannel::Answer& answer, const char* name) {
    std::vector<std::string> out;
    for (const auto& [n, v] : answer.attributes)
        if (n == name) out.push_back(v);
    return out;
}

int objectQuery(ytadmin_context* context, const char* server, const char* locale, const char* path,
                ytchannel::Operation operation, ytadmin_task_result** result, ytadmin_response** response) {
    if (result != nullptr) *result = nullptr;
    if (!domainContext(context)) return fail(response, EINVAL, "no usable administrator context");
    if (server == nullptr || path == nullptr || result == nullptr)
        return fail(response, EINVAL, "missing server, path or result place");
    try {
        ytchannel::Answer answer;
        std::string why;
        if (!exchange(context, server, operation, callerLocale(locale), path, &answer, &why))
            return fail(response, EINVAL, why);
        *result = makeResult(answer);
        if (*result == nullptr) return fail(response, ENOMEM, "no memory");
        return succeed(response);
    } catch (const std::bad_alloc&) {
        return fail(response, ENOMEM, "no memory");
    }
}

}  // namespace

std::string ytadmin_detail::defaultStoreLocation() {
    const char* store = std::getenv(kStoreVariable);
    if (store == nullptr || *store == '\0') store = kv_get_path(kDefaultStore);
    return store != nullptr ? store : kDefaultStore;
}

extern "C" {

int ytadmin_set_task_identity(const char* key_database, const char* stash_file, const char* label) {
    std::lock_guard lock(g_identityMutex);
    g_identity = {key_database != nullptr ? key_database : "", stash_file != nullptr ? stash_file : "",
                  label != nullptr ? label : ""};
    return 1;
}

int ytadmin_context_createdefault2(const char* user, const char* password, const char* domain,
                                   ytadmin_context** context, ytadmin_response** response) {
    const std::string store = ytadmin_detail::defaultStoreLocation();
    return makeContext(store.c_str(), user, password, domain, context, response);
}

int ytadmin_context_createstore(const char* store_directory, const char* user, const char* password,
                                const char* domain, ytadmin_context** context, ytadmin_response** response) {
    return makeContext(store_directory, user, password, domain, context, response);
}

int ytadmin_server_list(ytadmin_context* context, unsigned long* count, char*** names,
                        ytadmin_response** response) {
    if (count != nullptr) *count = 0;
    if (names != nullptr) *names = nullptr;
    if (!domainContext(context)) return fail(response, EINVAL, "no usable administrator context");
    if (count == nullptr || names == nullptr) return fail(response, EINVAL, "no place for the server names");
    try {
        std::vector<std::pair<std::string, std::string>> servers;
        std::string why;
        if (!ytchannel::readServerList(context->store, &servers, &why)) return fail(response, EIO, why);
        std::vector<std::string> list;
        for (const auto& entry : servers) list.push_back(entry.first);
        if (!ytadmin_detail::give_texts(list, count, names)) return fail(response, ENOMEM, "no memory");
        return succeed(response);
    } catch (const std::bad_alloc&) {
        return fail(response, ENOMEM, "no memory");
    }
}

int ytadmin_server_performtask2(ytadmin_context* context, const char* server, const char* locale,
                                const char* task, ytadmin_task_result** result, ytadmin_response** response) {
    if (result != nullptr) *result = nullptr;
    if (!domainContext(context)) return fail(response, EINVAL, "no usable administrator context");
    if (server == nullptr || task == nullptr || result == nullptr)
        return fail(response, EINVAL, "missing server, task or result place");
    try {
        ytchannel::Answer answer;
        std::string why;
        if (!exchange(context, server, ytchannel::kPerformTask, callerLocale(locale), task, &answer, &why))
            return fail(response, EINVAL, why);
        *result = makeResult(answer);
        if (*result == nullptr) return fail(response, ENOMEM, "no memory");
        return succeed(response);
    } catch (const std::bad_alloc&) {
        return fail(response, ENOMEM, "no memory");
    }
}

int ytadmin_server_performtask3(ytadmin_context* context, const char* server, const char* locale,
                                const char* task, unsigned long attribute_count, const char* const* names,
                                const char* const* values, ytadmin_task_result** result,
                                ytadmin_response** response) {
    if (result != nullptr) *result = nullptr;
    if (!domainContext(context)) return fail(response, EINVAL, "no usable administrator context");
    if (server == nullptr || task == nullptr || result == nullptr ||
        (attribute_count > 0 && (names == nullptr || values == nullptr)))
        return fail(response, EINVAL, "missing server, task, attributes or result place");
    try {
        std::vector<std::pair<std::string, std::string>> attributes;
        for (unsigned long i = 0; i < attribute_count; ++i) {
            if (names[i] == nullptr || values[i] == nullptr) return fail(response, EINVAL, "missing attribute");
            attributes.emplace_back(names[i], values[i]);
        }
        ytchannel::Answer answer;
        std::string why;
        if (!exchange(context, server, ytchannel::kPerformTask, callerLocale(locale), task, &answer, &why,
                      std::move(attributes)))
            return fail(response, EINVAL, why);
        *result = makeResult(answer);
        if (*result == nullptr) return fail(response, ENOMEM, "no memory");
        return succeed(response);
    } catch (const std::bad_alloc&) {
        return fail(response, ENOMEM, "no memory");
    }
}

int ytadmin_server_gettasklist2(ytadmin_context* context, const char* server, const char* locale,
                                ytadmin_task_result** result, ytadmin_response** response) {
    if (result != nullptr) *result = nullptr;
    if (!domainContext(context)) return fail(response, EINVAL, "no usable administrator context");
    if (server == nullptr || result == nullptr) return fail(response, EINVAL, "missing server or result place");
    try {
        ytchannel::Answer answer;
        std::string why;
        if (!exchange(context, server, ytchannel::kTaskList, callerLocale(locale), nullptr, &answer, &why))
            return fail(response, EINVAL, why);
        *result = makeResult(answer);
        if (*result == nullptr) return fail(response, ENOMEM, "no memory");
        return succeed(response);
    } catch (const std::bad_alloc&) {
        return fail(response, ENOMEM, "no memory");
    }
}

int ytadmin_server_getobjectlist2(ytadmin_context* context, const char* server, const char* locale,
                                  const char* path, ytadmin_task_result** result, ytadmin_response** response) {
    return objectQuery(context, server, locale, path, ytchannel::kObjectList, result, response);
}

int ytadmin_server_getobject2(ytadmin_context* context, const char* server, const char* locale, const char* path,
                              ytadmin_task_result** result, ytadmin_response** response) {
    return objectQuery(context, server, locale, path, ytchannel::kObject, result, response);
}

int ytadmin_server_performtask(ytadmin_context* context, const char* server, const char* task, void*, void*,
                               unsigned long* count, char*** lines, ytadmin_response** response) {
    if (count != nullptr) *count = 0;
    if (lines != nullptr) *lines = nullptr;
    if (!domainContext(context)) return fail(response, EINVAL, "no usable administrator context");
    if (server == nullptr || task == nullptr) return fail(response, EINVAL, "missing server or task");
    try {
        ytchannel::Answer answer;
        std::string why;
        if (!exchange(context, server, ytchannel::kPerformTask, callerLocale(nullptr), task, &answer, &why))
            return fail(response, EINVAL, why);
        if (!ytadmin_detail::give_texts(valuesOf(answer, azn_admin_svc_results), count, lines))
            return fail(response, ENOMEM, "no memory");
        if (answer.status != 0)
            return fail(response, EINVAL, "the server could not run the task (status " + hex(answer.status) + ")");
        const std::vector<std::string> codes = valuesOf(answer, kErrcodeAttribute);
        const unsigned long errcode = codes.empty() ? 0 : std::strtoul(codes.front().c_str(), nullptr, 16);
        if (errcode != 0) return fail(response, EINVAL, "the task failed with status " + codes.front());
        return succeed(response);
    } catch (const std::bad_alloc&) {
        return fail(response, ENOMEM, "no memory");
    }
}

int ytadmin_server_gettasklist(ytadmin_context* context, const char* server, void*, unsigned long* count,
                               char*** tasks, ytadmin_response** response) {
    if (count != nullptr) *count = 0;
    if (tasks != nullptr) *tasks = nullptr;
    if (!domainContext(context)) return fail(response, EINVAL, "no usable administrator context");
    if (server == nullptr) return fail(response, EINVAL, "missing server");
    try {
        ytchannel::Answer answer;
        std::string why;
        if (!exchange(context, server, ytchannel::kTaskList, callerLocale(nullptr), nullptr, &answer, &why))
            return fail(response, EINVAL, why);
        if (!ytadmin_detail::give_texts(valuesOf(answer, azn_admin_svc_task), count, tasks))
            return fail(response, ENOMEM, "no memory");
        return answer.status == 0 ? succeed(response) : fail(response, EINVAL, "the server could not list its tasks");
    } catch (const std::bad_alloc&) {
        return fail(response, ENOMEM, "no memory");
    }
}

unsigned long ytadmin_task_result_getstatus(const ytadmin_task_result* result) {
    return result != nullptr ? result->status : 0;
}

unsigned long ytadmin_task_result_getcount(const ytadmin_task_result* result) {
    return result != nullptr ? result->count : 0;
}

const char* ytadmin_task_result_getname(const ytadmin_task_result* result, unsigned long index) {
    return result != nullptr && index < result->count ? result->names[index] : nullptr;
}

const char* ytadmin_task_result_getvalue(const ytadmin_task_result* result, unsigned long index) {
    return result != nullptr && index < result->count ? result->values[index] : nullptr;
}

}  // extern "C"
