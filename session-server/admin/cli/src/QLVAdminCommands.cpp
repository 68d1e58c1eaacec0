#include "QLVAdminCommands.h"

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <termios.h>
#include <unistd.h>

#include <new>
#include <string>

#include "dvs/DVSString.h"
#include "dvs/dvs_services.h"
#include "kv_uuid.h"
#include "qlv/QLVAdminCluster.h"
#include "wsc_msgs.h"
#include "wsd_msgs.h"
#include "wsi_msgs.h"

int64_t g_debugLevel = 0;

extern "C" void dvdsess_admin_client_trace(unsigned long level, const char* format, ...) {
    if (static_cast<int64_t>(level) > g_debugLevel) return;
    char text[4096];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    DVSString utf8(text, -1, DVSString::TO_UTF8);
    fputs(utf8.getData(), stdout);
    fflush(stdout);
}

namespace {

// A server's text as the terminal shows it.
std::string shown(const char* text) { return DVSString(text != nullptr ? text : "", -1, DVSString::TO_UTF8).getData(); }

// The message with its inserts on a stream, then a line feed.
void say(FILE* stream, unsigned long code, ...) {
    va_list args;
    va_start(args, code);
    char* text = dvs_vsprintf(code, args);
    va_end(args);
    if (text != nullptr) {
        fputs(text, stream);
        free(text);
    }
    fputc('\n', stream);
}

// A command refuses to run without a handle (after a failed "set instance").
unsigned long noHandle() { return WMPSC0153E; }

// A number a command takes (named by what) is not one.
unsigned long notANumber(const char* what) {
    say(stderr, WMPSC0318W, what);
    return WMPSC0326W;
}

struct Selector {
    const char* value;
    dv_vuruz_admin_session_ident_t ident{};
    unsigned long st = 0;
    Selector(const char* realm, bool user, const char* v) : value(v) {
        unsigned long st2 = 0;
        ident.realm = realm;
        ident.data_class = dvs_msg_get_default_msg(user ? wsi_name_concurrent_key_class : wsi_name_session_index, &st);
        ident.data_instance =
            dvs_msg_get_default_msg(user ? wsi_name_primary_list_data_instance : wsi_name_qlv, &st2);
        if (st == 0) st = st2;
        if (ident.data_class == nullptr || ident.data_instance == nullptr) st = WMPSC0153E;
        ident.value_count = 1;
        ident.values = &value;
    }
};

void keyOutput(const dv_vuruz_admin_key_info_t& key, bool isNew) {
    if (key.expiry_time != 0)
        say(stdout, isNew ? wsc_new_key_info : wsc_key_info, shown(key.key_id).c_str(),
            qlvAdminUtcTime(key.creation_time).c_str(), qlvAdminUtcTime(key.expiry_time).c_str());
    else
        say(stdout, isNew ? wsc_new_key_never : wsc_key_never, shown(key.key_id).c_str(),
            qlvAdminUtcTime(key.creation_time).c_str());
}

class ListInstances : public QLVAdminCmd {
public:
    explicit ListInstances(const QLVAdminConfig& config) : QLVAdminCmd("instances list"), config_(config) {}
    unsigned long executeCmd(void*&, const dv_vuruz_admin_sec_info_t&, const QLVAdminCmdTokens&) override {
        config_.table().forEach([](const DVSString& name, const QLVAdminConfig::ServerURLs&) {
            printf("%s\n", name.getData());
        });
        return 0;
    }

private:
    const QLVAdminConfig& config_;
};

// The replica sets of every realm, or of one.
unsigned long replicaSets(void* handle, const dv_vuruz_admin_sec_info_t& who, const char* filter) {
    if (handle == nullptr) return noHandle();
    QLVAdminCluster cluster;
    if (const unsigned long st = cluster.fetch(handle, &who); st != 0) return st;
    bool found = false;
    for (int i = 0; i < cluster.count(); ++i) {
        const dv_vuruz_admin_realm_info_t& realm = cluster.realm(i);
        if (filter != nullptr && strcmp(realm.name, filter) != 0) continue;
        found = true;
        if (filter == nullptr) printf("%s:\n", shown(realm.name).c_str());
        for (int j = 0; j < realm.replica_sets.count; ++j) printf("    %s\n", shown(realm.replica_sets.values[j]).c_str());
    }
    if (filter != nullptr && !found) say(stdout, WMPSC0310W);
    return 0;
}

class ReplicaSetList : public QLVAdminCmd {
public:
    ReplicaSetList() : QLVAdminCmd("replica set list [-realm <realm>]") {}
    unsigned long executeCmd(void*& handle, const dv_vuruz_admin_sec_info_t& who, const QLVAdminCmdTokens& line) override {
        return replicaSets(handle, who, line.tokens() > 4 ? line[4] : nullptr);
    }
};

class ReplicaSetShow : public QLVAdminCmd {
public:
    ReplicaSetShow() : QLVAdminCmd("replica set show <replica-set-name>") {}
    unsigned long executeCmd(void*& handle, const dv_vuruz_admin_sec_info_t& who, const QLVAdminCmdTokens& line) override {
        if (handle == nullptr) return noHandle();
        int count = 0;
        dv_vuruz_admin_replica_info_t* replicas = nullptr;
        const unsigned long st = dv_vuruz_admin_get_replica_set_info(handle, &who, line[3], &count, &replicas);
        if (st != 0) return st;
        for (int i = 0; i < count; ++i)
            say(stdout, wsc_replica_joined, shown(replicas[i].name).c_str(), qlvAdminUtcTime(replicas[i].join_time).c_str());
        if (count == 0) say(stdout, WMPSC0309W);
        dv_vuruz_admin_free_info_t f{DV_VURUZ_ADMIN_FREE_REPLICAS, count, &replicas};
        dv_vuruz_admin_free(&f);
        return 0;
    }
};

class RealmList : public QLVAdminCmd {
public:
    RealmList() : QLVAdminCmd("realm list") {}
    unsigned long executeCmd(void*& handle, const dv_vuruz_admin_sec_info_t& who, const QLVAdminCmdTokens&) override {
        if (handle == nullptr) return noHandle();
        QLVAdminCluster cluster;
        if (const unsigned long st = cluster.fetch(handle, &who); st != 0) return st;
        if (cluster.count() == 0) say(stdout, WMPSC0315W);
        for (int i = 0; i < cluster.count(); ++i) printf("%s\n", shown(cluster.realm(i).name).c_str());
        return 0;
    }
};

class RealmShow : public QLVAdminCmd {
public:
    RealmShow() : QLVAdminCmd("realm show <realm-name>") {}
    unsigned long executeCmd(void*& handle, const dv_vuruz_admin_sec_info_t& who, const QLVAdminCmdTokens& line) override {
        return replicaSets(handle, who, line[2]);
    }
};

class KeyShow : public QLVAdminCmd {
public:
    KeyShow() : QLVAdminCmd("key show") {}
    unsigned long executeCmd(void*& handle, const dv_vuruz_admin_sec_info_t& who, const QLVAdminCmdTokens&) override {
        if (handle == nullptr) return noHandle();
        QLVAdminCluster cluster;
        if (const unsigned long st = cluster.fetch(handle, &who); st != 0) return st;
        keyOutput(cluster.key(), false);
        return 0;
    }
};

class KeyChange : public QLVAdminCmd {
public:
    KeyChange() : QLVAdminCmd("key change") {}
    unsigned long executeCmd(void*& handle, const dv_vuruz_admin_sec_info_t& who, const QLVAdminCmdTokens&) override {
        if (handle == nullptr) return noHandle();
        dv_vuruz_admin_key_info_t key{};
        const unsigned long st = dv_vuruz_admin_generate_new_key(handle, &who, &key);
        if (st == 0) keyOutput(key, true);
        dv_vuruz_admin_free_info_t k{DV_VURUZ_ADMIN_FREE_STRING, 0, &key.key_id};
        dv_vuruz_admin_free(&k);
        return st;
    }
};

class SessList : public QLVAdminCmd {
public:
    SessList() : QLVAdminCmd("session list -realm <realm-name> <pattern> <max>") {}
    unsigned long executeCmd(void*& handle, const dv_vuruz_admin_sec_info_t& who, const QLVAdminCmdTokens& line) override {
        Selector selector(line[3], true, line[4]);
        if (selector.st != 0) return WMPSC0153E;
        long maximum = 0;
        if (dvs_strtol(line[5], 10, &maximum) != 0 || maximum < 0) return notANumber("max");
        if (handle == nullptr) return noHandle();
        const int count = maximum == 0 || maximum > 0x7fffffff ? -1 : static_cast<int>(maximum);
        int matching = 0, returned = 0;
        dv_vuruz_admin_session_info_t* sessions = nullptr;
        const unsigned long st =
            dv_vuruz_admin_list_sessions(handle, &who, &selector.ident, count, &matching, &returned, &sessions);
        if (st != 0) return st;
        say(stdout, wsc_sessions_found, matching, returned);
        for (int i = 0; i < returned; ++i)
            say(stdout, wsc_session_line, shown(sessions[i].session_name).c_str(),
                qlvAdminUtcTime(sessions[i].creation_time).c_str(), shown(sessions[i].session_index).c_str());
        if (returned == 0) say(stdout, WMPSC0316W);
        dv_vuruz_admin_free_info_t f{DV_VURUZ_ADMIN_FREE_SESSIONS, returned, &sessions};
        dv_vuruz_admin_free(&f);
        return 0;
    }
};

class SessSelect : public QLVAdminCmd {
public:
    SessSelect(const char* format, bool user, bool terminate) : QLVAdminCmd(format), user_(user), terminate_(terminate) {}
    unsigned long executeCmd(void*& handle, const dv_vuruz_admin_sec_info_t& who, const QLVAdminCmdTokens& line) override {
        Selector selector(line[5], user_, line[3]);
        if (selector.st != 0) return WMPSC0153E;
        if (handle == nullptr) return noHandle();
        return terminate_ ? dv_vuruz_admin_terminate_sessions(handle, &who, &selector.ident)
                          : dv_vuruz_admin_refresh_sessions(handle, &who, &selector.ident);
    }

private:
    bool user_, terminate_;
};

class TraceSet : public QLVAdminCmd {
public:
    TraceSet() : QLVAdminCmd("trace set <level>") {}
    unsigned long executeCmd(void*& handle, const dv_vuruz_admin_sec_info_t& who, const QLVAdminCmdTokens& line) override {
        long level = 0;
        if (dvs_strtol(line[2], 10, &level) != 0) return notANumber("level");
        if (handle == nullptr) return noHandle();
        return dv_vuruz_admin_set_trace_level(handle, &who, level);
    }
};

class TraceGet : public QLVAdminCmd {
public:
    TraceGet() : QLVAdminCmd("trace get") {}
    unsigned long executeCmd(void*& handle, const dv_vuruz_admin_sec_info_t& who, const QLVAdminCmdTokens&) override {
        if (handle == nullptr) return noHandle();
        long level = 0;
        const unsigned long st = dv_vuruz_admin_get_trace_level(handle, &who, &level);
        if (st == 0) say(stdout, wsc_trace_level, static_cast<int>(level));
        return st;
    }
};

}  // namespace

unsigned long registerQLVAdminCommands(QLVAdminCmdRegistry& registry, const QLVAdminConfig& config) {
    QLVAdminCmd* commands[] = {
        new (std::nothrow) ReplicaSetList(),
        new (std::nothrow) ReplicaSetShow(),
        new (std::nothrow) RealmList(),
        new (std::nothrow) RealmShow(),
        new (std::nothrow) KeyShow(),
        new (std::nothrow) KeyChange(),
        new (std::nothrow) SessList(),
        new (std::nothrow) SessSelect("session terminate session <session-id> -realm <realm-name>", false, true),
        new (std::nothrow) SessSelect("session terminate all_sessions <username> -realm <realm-name>", true, true),
        new (std::nothrow) SessSelect("session refresh session <session-id> -realm <realm-name>", false, false),
        new (std::nothrow) SessSelect("session refresh all_sessions <user-name> -realm <realm-name>", true, false),
        new (std::nothrow) TraceSet(),
        new (std::nothrow) TraceGet(),
        new (std::nothrow) ListInstances(config),
    };
    unsigned long st = 0;
    for (QLVAdminCmd* command : commands) {
        if (command == nullptr || st != 0) {
            delete command;
            st = WMPSC0151E;
            continue;
        }
        st = registry.registerCmd(command);
        if (st != 0) delete command;
    }
    return st;
}

// --- login -----------------------------------------------------------------------

QLVAdminLogin::QLVAdminLogin() : QLVAdminCmd("login <user> [password]"), user_("anonymous") { point(); }

void QLVAdminLogin::point() {
    identity_.user_name = user_.c_str();
    identity_.registry_name = nullptr;
    identity_.user_session = session_.empty() ? nullptr : session_.c_str();
    identity_.password = password_.empty() && session_.empty() ? nullptr : password_.c_str();
}

unsigned long QLVAdminLogin::promptForPassword() {
    // The echo goes off before the prompt shows: a password typed (or
    // pasted) as soon as the prompt appears is never echoed.
    struct termios saved {};
    const bool terminal = tcgetattr(STDIN_FILENO, &saved) == 0;
    if (terminal) {
        struct termios quiet = saved;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL);
        tcsetattr(STDIN_FILENO, TCSANOW, &quiet);
    }
    char* prompt = dvs_msg_get_msg(wsc_enter_password, nullptr);
    fputs(prompt != nullptr ? prompt : "", stdout);
    free(prompt);
    fflush(stdout);
    char line[1024];
    const bool read = fgets(line, sizeof line, stdin) != nullptr;
    fputc('\n', stdout);
    unsigned long st = 0;
    if (!read) {
        st = WMPSC0157E;
    } else {
        char* end = strchr(line, '\n');
        if (end != nullptr) {
            *end = '\0';
        } else {
            int c;
            while ((c = getchar()) != EOF && c != '\n') {
            }
        }
        DVSString converted(line, -1, DVSString::FROM_UTF8);
        password_ = converted.getData();
        memset(line, 0, sizeof line);
    }
    if (terminal) tcsetattr(STDIN_FILENO, TCSANOW, &saved);
    return st;
}

unsigned long QLVAdminLogin::executeCmd(void*& handle, const dv_vuruz_admin_sec_info_t&, const QLVAdminCmdTokens& line) {
    const std::string previousUser = user_, previousPassword = password_, previousSession = session_;
    user_ = line[1];
    unsigned long st = 0;
    if (line.tokens() == 3)
        password_ = line[2];
    else
        st = promptForPassword();
    unsigned char random[64];
    char encoded[96] = {};
    if (st == 0) st = dvs_get_random_bytes(random, sizeof random);
    if (st == 0) dvs_base64_std_encode(random, sizeof random, encoded, sizeof encoded);
    kv_uuid_t uuid;
    char* uuidText = nullptr;
    unsigned long uuidStatus = 0;
    if (st == 0) {
        kv_uuid_create(&uuid, &uuidStatus);
        if (uuidStatus == 0) kv_uuid_to_string(&uuid, &uuidText, &uuidStatus);
        st = uuidStatus;
    }
    if (st != 0) {
        user_ = previousUser;
        password_ = previousPassword;
        session_ = previousSession;
        point();
        return st;
    }
    session_ = std::string(encoded) + uuidText;
    kv_uuid_string_free(&uuidText, &uuidStatus);
    // The session identifier is the administrator's bearer secret: only the
    // user's name is traced.
    dvdsess_admin_client_trace(3, "QLVAdminLogin (%s)\n", user_.c_str());
    point();
    if (handle == nullptr) return noHandle();
    return QLVAdminCluster().fetch(handle, &identity_);
}

// --- set instance ---------------------------------------------------------------

QLVAdminSetInstance::QLVAdminSetInstance(const QLVAdminConfig& config)
    : QLVAdminCmd("set instance <instance>"), config_(config) {}

QLVAdminSetInstance::~QLVAdminSetInstance() { release(); }

void QLVAdminSetInstance::release() {
    dv_vuruz_admin_release_handle(manager_, &handle_);
    dv_vuruz_admin_shutdown(&manager_);
}

unsigned long QLVAdminSetInstance::connect(const char* instance) {
    release();
    const QLVAdminConfig::ServerURLs* urls = config_.serverURLs(instance);
    if (urls == nullptr) {
        say(stderr, WMPSC0327W, instance != nullptr ? instance : config_.defaultInstance().getData());
        return WMPSD0453E;
    }
    unsigned long st = dv_vuruz_admin_initialize(static_cast<int>(config_.timeout()), urls,
                                                 config_.tls() ? &config_.ssl() : nullptr, dvdsess_admin_client_trace,
                                                 &manager_);
    if (st == 0) st = dv_vuruz_admin_create_handle(manager_, &handle_);
    return st;
}

unsigned long QLVAdminSetInstance::executeCmd(void*&, const dv_vuruz_admin_sec_info_t&, const QLVAdminCmdTokens& line) {
    return connect(line[2]);
}
