// The session tasks of the administration-service plug-in and their help
// tasks. Their static objects register in the reverse of the list's order
// (each registers at the head): the list then reads "help", then per task
// its help and the task, from "replica set list" to "instances list".
#include <string.h>
#include <strings.h>

#include <string>
#include <vector>

#include "QLVAdminCLITaskHandler.h"
#include "QLVAdminGeneralHandlers.h"
#include "dvs/dvs_services.h"
#include "qlv/QLVAdminCluster.h"
#include "qlv/QLVAdminConfig.h"
#include "wsc_msgs.h"
#include "wsi_msgs.h"
#include "zfc/ZException.h"

namespace {

const char* const g_command_realm_param = "-realm";

const char* word(ZArrayList_7_0_0& words, size_t index) {
    const auto* w = static_cast<const ZUTF8String_7_0_0*>(words.get(index));
    return w != nullptr ? w->getChars() : "";
}

// Answers one text, or the failure's text when building it threw.
unsigned long answer(ZUTF8String_7_0_0& text, unsigned long built, char* locale, long out) {
    if (built != 0) return QLVAdminCLITaskHandler::mapStatus(static_cast<int>(built));
    QLVAdminTaskHandler::setResults(text.getChars(), out);
    return QLVAdminCLITaskHandler::mapStatus(0);
    (void)locale;
}

// Answers that a number the task takes (named by what) is not one.
unsigned long notANumber(const char* what, char* locale, long out) {
    ZUTF8String_7_0_0 text;
    const unsigned long built = QLVAdminTaskHandler::appendFormattedLocaleCatMsg(text, WMPSC0318W, locale, what);
    if (built == 0) QLVAdminTaskHandler::setResults(text.getChars(), out);
    return QLVAdminCLITaskHandler::mapStatus(static_cast<int>(built));
}

// A selector of one value: by the user's concurrency key or by the session
// index.
struct Selector {
    const char* value;
    dv_vuruz_admin_session_ident_t ident;
    Selector(const char* realm, bool user, const char* v) : value(v) {
        ident.realm = realm;
        ident.data_class = dvs_msg_get_default_msg(user ? wsi_name_concurrent_key_class : wsi_name_session_index, &st);
        unsigned long st2 = 0;
        ident.data_instance =
            dvs_msg_get_default_msg(user ? wsi_name_primary_list_data_instance : wsi_name_qlv, &st2);
        if (st == 0) st = st2;
        ident.value_count = 1;
        ident.values = &value;
        ident.session_name_count = 0;
        ident.session_names = nullptr;
    }
    unsigned long st = 0;
};

// The tasks that answer from the server's realms and key: describe() builds
// the answer's text (0, or the failure of building it), and may leave the
// task without an answer.
class QLVAdminClusterTask : public QLVAdminCLITaskHandler {
public:
    using QLVAdminCLITaskHandler::QLVAdminCLITaskHandler;
    unsigned long performTask(ZArrayList_7_0_0& words, long creds, char* locale, long, long out) override {
        return run(words, creds, locale, out, [&](void* handle, SecInfo* who, unsigned long* result) {
            QLVAdminCluster cluster;
            if (const unsigned long st = cluster.fetch(handle, who); st != 0) return st;
            ZUTF8String_7_0_0 text;
            bool answered = true;
            const unsigned long built = describe(cluster, words, locale, text, answered);
            if (answered) *result = answer(text, built, locale, out);
            return 0ul;
        });
    }

protected:
    virtual unsigned long describe(const QLVAdminCluster& cluster, ZArrayList_7_0_0& words, char* locale,
                                   ZUTF8String_7_0_0& text, bool& answered) = 0;
};

class QLVAdminReplicaSetList : public QLVAdminClusterTask {
public:
    QLVAdminReplicaSetList() : QLVAdminClusterTask("<qlv.instance> replica set list [-realm <realm>]", wsc_task_rs_list, 0) {}
    unsigned long performTask(ZArrayList_7_0_0& words, long creds, char* locale, long in, long out) override {
        if (words.size() > 4) {
            const char* option = word(words, 4);
            if (words.size() != 6 || strlen(option) < 2 || strncasecmp(g_command_realm_param, option, strlen(option)) != 0)
                return wsc_wrong_arguments;
        }
        return QLVAdminClusterTask::performTask(words, creds, locale, in, out);
    }

protected:
    unsigned long describe(const QLVAdminCluster& cluster, ZArrayList_7_0_0& words, char* locale,
                           ZUTF8String_7_0_0& text, bool& answered) override {
        const char* filter = words.size() > 4 ? word(words, 5) : nullptr;
        std::vector<std::string> seen;
        for (int i = 0; i < cluster.count(); ++i) {
            const dv_vuruz_admin_realm_info_t& realm = cluster.realm(i);
            if (filter != nullptr && strcmp(realm.name, filter) != 0) continue;
            for (int j = 0; j < realm.replica_sets.count; ++j) {
                const std::string set = realm.replica_sets.values[j];
                bool known = false;
                for (const std::string& s : seen) known = known || s == set;
                if (known) continue;
                if (!seen.empty()) text.append("\n");
                seen.push_back(set);
                text.append(set.c_str());
            }
        }
        answered = !seen.empty() || filter != nullptr;
        return seen.empty() && filter != nullptr ? appendLocaleCatMsg(text, WMPSC0310W, locale) : 0;
    }
};

class QLVAdminReplicaSetShow : public QLVAdminCLITaskHandler {
public:
    QLVAdminReplicaSetShow()
        : QLVAdminCLITaskHandler("<qlv.instance> replica set show <replica-set-name>", wsc_task_rs_show, 0) {}
    unsigned long performTask(ZArrayList_7_0_0& words, long creds, char* locale, long, long out) override {
        return run(words, creds, locale, out, [&](void* handle, SecInfo* who, unsigned long* result) {
            int count = 0;
            dv_vuruz_admin_replica_info_t* replicas = nullptr;
            const unsigned long st = dv_vuruz_admin_get_replica_set_info(handle, who, word(words, 4), &count, &replicas);
            if (st != 0) return st;
            ZUTF8String_7_0_0 text;
            unsigned long built = 0;
            for (int i = 0; i < count && built == 0; ++i) {
                if (i > 0) text.append("\n");
                built = appendFormattedLocaleCatMsg(text, wsc_replica_joined, locale, replicas[i].name,
                                                    qlvAdminUtcTime(replicas[i].join_time).c_str());
            }
            if (count == 0) built = appendLocaleCatMsg(text, WMPSC0309W, locale);
            dv_vuruz_admin_free_info_t f{DV_VURUZ_ADMIN_FREE_REPLICAS, count, &replicas};
            dv_vuruz_admin_free(&f);
            *result = answer(text, built, locale, out);
            return 0ul;
        });
    }
};

class QLVAdminRealmList : public QLVAdminClusterTask {
public:
    QLVAdminRealmList() : QLVAdminClusterTask("<qlv.instance> realm list", wsc_task_realm_list, 0) {}

protected:
    unsigned long describe(const QLVAdminCluster& cluster, ZArrayList_7_0_0&, char* locale, ZUTF8String_7_0_0& text,
                           bool&) override {
        for (int i = 0; i < cluster.count(); ++i) {
            if (i > 0) text.append("\n");
            text.append(cluster.realm(i).name);
        }
        return cluster.count() == 0 ? appendLocaleCatMsg(text, WMPSC0315W, locale) : 0;
    }
};

class QLVAdminRealmShow : public QLVAdminClusterTask {
public:
    QLVAdminRealmShow() : QLVAdminClusterTask("<qlv.instance> realm show <realm-name>", wsc_task_realm_show, 0) {}

protected:
    unsigned long describe(const QLVAdminCluster& cluster, ZArrayList_7_0_0& words, char* locale,
                           ZUTF8String_7_0_0& text, bool&) override {
        int found = -1;
        for (int i = 0; i < cluster.count() && found < 0; ++i)
            if (strcmp(cluster.realm(i).name, word(words, 3)) == 0) found = i;
        if (found < 0) return appendLocaleCatMsg(text, WMPSC0310W, locale);
        const dv_vuruz_admin_mv_string_t& sets = cluster.realm(found).replica_sets;
        if (sets.count == 0) return appendLocaleCatMsg(text, WMPSC0311W, locale);
        for (int j = 0; j < sets.count; ++j) {
            if (j > 0) text.append("\n");
            text.append(sets.values[j]);
        }
        return 0;
    }
};

// Both key tasks show a key in the same form.
unsigned long keyText(ZUTF8String_7_0_0& text, const dv_vuruz_admin_key_info_t& key, bool isNew, char* locale) {
    if (key.expiry_time != 0)
        return QLVAdminTaskHandler::appendFormattedLocaleCatMsg(text, isNew ? wsc_new_key_info : wsc_key_info, locale,
                                                                key.key_id, qlvAdminUtcTime(key.creation_time).c_str(),
                                                                qlvAdminUtcTime(key.expiry_time).c_str());
    return QLVAdminTaskHandler::appendFormattedLocaleCatMsg(text, isNew ? wsc_new_key_never : wsc_key_never, locale,
                                                            key.key_id, qlvAdminUtcTime(key.creation_time).c_str());
}

class QLVAdminKeyShow : public QLVAdminClusterTask {
public:
    QLVAdminKeyShow() : QLVAdminClusterTask("<qlv.instance> key show", wsc_task_key_show, 0) {}

protected:
    unsigned long describe(const QLVAdminCluster& cluster, ZArrayList_7_0_0&, char* locale, ZUTF8String_7_0_0& text,
                           bool&) override {
        return keyText(text, cluster.key(), false, locale);
    }
};

class QLVAdminKeyChange : public QLVAdminCLITaskHandler {
public:
    QLVAdminKeyChange() : QLVAdminCLITaskHandler("<qlv.instance> key change", wsc_task_key_change, 0) {}
    unsigned long performTask(ZArrayList_7_0_0& words, long creds, char* locale, long, long out) override {
        return run(words, creds, locale, out, [&](void* handle, SecInfo* who, unsigned long* result) {
            dv_vuruz_admin_key_info_t key{};
            const unsigned long st = dv_vuruz_admin_generate_new_key(handle, who, &key);
            if (st != 0) {
                dv_vuruz_admin_free_info_t k{DV_VURUZ_ADMIN_FREE_STRING, 0, &key.key_id};
                dv_vuruz_admin_free(&k);
                return st;
            }
            ZUTF8String_7_0_0 text;
            const unsigned long built = keyText(text, key, true, locale);
            dv_vuruz_admin_free_info_t k{DV_VURUZ_ADMIN_FREE_STRING, 0, &key.key_id};
            dv_vuruz_admin_free(&k);
            *result = answer(text, built, locale, out);
            return 0ul;
        });
    }
};

class QLVAdminSessionList : public QLVAdminCLITaskHandler {
public:
    QLVAdminSessionList()
        : QLVAdminCLITaskHandler("<qlv.instance> session list -realm <realm> <pattern> <max>", wsc_task_session_list,
                                 0) {}
    unsigned long performTask(ZArrayList_7_0_0& words, long creds, char* locale, long, long out) override {
        Selector selector(word(words, 4), true, word(words, 5));
        if (selector.st != 0) return mapStatus(static_cast<int>(WMPSC0153E));
        long maximum = 0;
        if (dvs_strtol(word(words, 6), 10, &maximum) != 0 || maximum < 0) return notANumber("max", locale, out);
        // The client takes a 32-bit count: larger maxima ask for all.
        const int count = maximum == 0 || maximum > 0x7fffffff ? -1 : static_cast<int>(maximum);
        return run(words, creds, locale, out, [&](void* handle, SecInfo* who, unsigned long* result) {
            int matching = 0, returned = 0;
            dv_vuruz_admin_session_info_t* sessions = nullptr;
            const unsigned long st =
                dv_vuruz_admin_list_sessions(handle, who, &selector.ident, count, &matching, &returned, &sessions);
            if (st != 0) return st;
            ZUTF8String_7_0_0 text;
            unsigned long built = appendFormattedLocaleCatMsg(text, wsc_sessions_found, locale, matching, returned);
            if (built == 0) text.append("\n");
            for (int i = 0; i < returned && built == 0; ++i) {
                if (i > 0) text.append("\n");
                built = appendFormattedLocaleCatMsg(text, wsc_session_line, locale, sessions[i].session_name,
                                                    qlvAdminUtcTime(sessions[i].creation_time).c_str(),
                                                    sessions[i].session_index);
            }
            dv_vuruz_admin_free_info_t f{DV_VURUZ_ADMIN_FREE_SESSIONS, returned, &sessions};
            dv_vuruz_admin_free(&f);
            *result = answer(text, built, locale, out);
            return 0ul;
        });
    }
};

// Terminations and refreshes of one session (by index) or of a user's.
class QLVAdminSelectTask : public QLVAdminCLITaskHandler {
public:
    QLVAdminSelectTask(const char* grammar, int usage, bool user, bool terminate)
        : QLVAdminCLITaskHandler(grammar, usage, 0), user_(user), terminate_(terminate) {}
    unsigned long performTask(ZArrayList_7_0_0& words, long creds, char* locale, long, long out) override {
        Selector selector(word(words, 6), user_, word(words, 4));
        if (selector.st != 0) return mapStatus(static_cast<int>(WMPSC0153E));
        return run(words, creds, locale, out, [&](void* handle, SecInfo* who, unsigned long*) {
            return terminate_ ? dv_vuruz_admin_terminate_sessions(handle, who, &selector.ident)
                              : dv_vuruz_admin_refresh_sessions(handle, who, &selector.ident);
        });
    }

private:
    bool user_, terminate_;
};

class QLVAdminTraceSet : public QLVAdminCLITaskHandler {
public:
    QLVAdminTraceSet() : QLVAdminCLITaskHandler("<qlv.instance> trace set <level>", wsc_task_trace_set, 0) {}
    unsigned long performTask(ZArrayList_7_0_0& words, long creds, char* locale, long, long out) override {
        long level = 0;
        if (dvs_strtol(word(words, 3), 10, &level) != 0) return notANumber("level", locale, out);
        return run(words, creds, locale, out, [&](void* handle, SecInfo* who, unsigned long*) {
            return dv_vuruz_admin_set_trace_level(handle, who, level);
        });
    }
};

class QLVAdminTraceGet : public QLVAdminCLITaskHandler {
public:
    QLVAdminTraceGet() : QLVAdminCLITaskHandler("<qlv.instance> trace get", wsc_task_trace_get, 0) {}
    unsigned long performTask(ZArrayList_7_0_0& words, long creds, char* locale, long, long out) override {
        return run(words, creds, locale, out, [&](void* handle, SecInfo* who, unsigned long* result) {
            long level = 0;
            const unsigned long st = dv_vuruz_admin_get_trace_level(handle, who, &level);
            if (st != 0) return st;
            ZUTF8String_7_0_0 text;
            const unsigned long built = appendFormattedLocaleCatMsg(text, wsc_trace_level, locale, static_cast<int>(level));
            *result = answer(text, built, locale, out);
            return 0ul;
        });
    }
};

class QLVAdminInstancesList : public QLVAdminCLITaskHandler {
public:
    QLVAdminInstancesList() : QLVAdminCLITaskHandler("qlv instances list", wsc_task_instances_list, 0) {}
    unsigned long initialize() override {
        if (const unsigned long st = QLVAdminCLITaskHandler::initialize(); st != 0) return st;
        return config_.initialize(configPath(), false);
    }
    unsigned long performTask(ZArrayList_7_0_0&, long, char*, long, long out) override {
        std::string names;
        config_.table().forEach([&](const DVSString& name, const QLVAdminConfig::ServerURLs&) {
            if (!names.empty()) names += "\n";
            names += name.getData();
        });
        setResults(names.c_str(), out);
        return mapStatus(0);
    }

private:
    QLVAdminConfig config_;
};

// In the reverse of the list's order.
QLVAdminInstancesList g_admin_instances_list;
QLVAdminHelpTaskHandler g_admin_instances_list_help_handler("help qlv instances list", wsc_task_instances_list,
                                                            wsc_help_instances_list, wsc_descr_instances_list);
QLVAdminTraceGet g_trace_get_handler;
QLVAdminHelpTaskHandler g_trace_get_help_handler("help <qlv.instance> trace get", wsc_task_trace_get,
                                                 wsc_help_trace_get, wsc_descr_trace_get);
QLVAdminTraceSet g_trace_set_handler;
QLVAdminHelpTaskHandler g_trace_set_help_handler("help <qlv.instance> trace set <level>", wsc_task_trace_set,
                                                 wsc_help_trace_set, wsc_descr_trace_set);
QLVAdminSelectTask g_refresh_user_handler("<qlv.instance> session refresh all_sessions <username> -realm <realm-name>",
                                          wsc_task_refresh_user, true, false);
QLVAdminHelpTaskHandler g_refresh_user_help_handler(
    "help <qlv.instance> session refresh all_sessions <username> -realm <realm-name>", wsc_task_refresh_user,
    wsc_help_refresh_user, wsc_descr_refresh_user);
QLVAdminSelectTask g_terminate_user_handler(
    "<qlv.instance> session terminate all_sessions <username> -realm <realm-name>", wsc_task_term_user, true, true);
QLVAdminHelpTaskHandler g_terminate_user_help_handler(
    "help <qlv.instance> session terminate all_sessions <username> -realm <realm-name>", wsc_task_term_user,
    wsc_help_term_user, wsc_descr_term_user);
QLVAdminSelectTask g_refresh_session_handler("<qlv.instance> session refresh session <session-id> -realm <realm-name>",
                                             wsc_task_refresh_session, false, false);
QLVAdminHelpTaskHandler g_refresh_session_help_handler(
    "help <qlv.instance> session refresh session <session-id> -realm <realm-name>", wsc_task_refresh_session,
    wsc_help_refresh_session, wsc_descr_refresh_session);
QLVAdminSelectTask g_terminate_session_handler(
    "<qlv.instance> session terminate session <session-id> -realm <realm-name>", wsc_task_term_session, false, true);
QLVAdminHelpTaskHandler g_terminate_session_help_handler(
    "help <qlv.instance> session terminate session <session-id> -realm <realm-name>", wsc_task_term_session,
    wsc_help_term_session, wsc_descr_term_session);
QLVAdminSessionList g_session_list_handler;
QLVAdminHelpTaskHandler g_session_list_help_handler("help <qlv.instance> session list -realm <realm> <pattern> <max>",
                                                    wsc_task_session_list, wsc_help_session_list,
                                                    wsc_descr_session_list);
QLVAdminKeyChange g_key_change_handler;
QLVAdminHelpTaskHandler g_key_change_help_handler("help <qlv.instance> key change", wsc_task_key_change,
                                                  wsc_help_key_change, wsc_descr_key_change);
QLVAdminKeyShow g_key_show_handler;
QLVAdminHelpTaskHandler g_key_show_help_handler("help <qlv.instance> key show", wsc_task_key_show, wsc_help_key_show,
                                                wsc_descr_key_show);
QLVAdminRealmShow g_realm_show_handler;
QLVAdminHelpTaskHandler g_realm_show_help_handler("help <qlv.instance> realm show <realm-name>", wsc_task_realm_show,
                                                  wsc_help_realm_show, wsc_descr_realm_show);
QLVAdminRealmList g_realm_list_handler;
QLVAdminHelpTaskHandler g_realm_list_help_handler("help <qlv.instance> realm list", wsc_task_realm_list,
                                                  wsc_help_realm_list, wsc_descr_realm_list);
QLVAdminReplicaSetShow g_replica_set_show_handler;
QLVAdminHelpTaskHandler g_replica_set_show_help_handler("help <qlv.instance> replica set show <replica-set-name>",
                                                        wsc_task_rs_show, wsc_help_rs_show, wsc_descr_rs_show);
QLVAdminReplicaSetList g_replica_set_list_handler;
QLVAdminHelpTaskHandler g_replica_set_list_help_handler("help <qlv.instance> replica set list [-realm <realm>]",
                                                        wsc_task_rs_list, wsc_help_rs_list, wsc_descr_rs_list);
QLVAdminHelpCommandTaskHandler g_help_command;

}  // namespace
