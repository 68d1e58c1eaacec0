#include "ServerSyncCmd.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>

#include "admin/KVWStdCmdParser.h"
#include "admin/RootCommand.h"
#include "admin/admin_archive.h"
#include "admin/admin_files.h"
#include "admin/cmd_output.h"
#include "admin/task_handler.h"
#include "admin/webadmin.h"
#include "admin/webadmin_channel.h"
#include "dvweb/KVWFile.h"
#include "dvweb/kvweb_installdir.h"
#include "dvweb/runtime_msg.h"
#include "kv/kv_svc.h"
#include "server/VortaneMgr.h"
#include "server/config/kx_config.h"
#include "wad_msgs.h"
#include "webcore/dvw_base64.h"
#include "webcore/webmsg.h"
#include "wwa_msgs.h"
#include "wyt_msgs.h"
#include "ytadmin.h"

namespace {

constexpr const char* kEchoPrefix = "d::";
constexpr const char* kEndOfFile = "RLXPZ0053E";
constexpr const char* kErrcodeAttribute = "kx-admin-errcode";
constexpr size_t kCommandBuffer = 1024;
constexpr size_t kPathBuffer = 512;

std::string orEmpty(const char* text) { return text != nullptr ? text : ""; }

bool configured(const char* value) { return value != nullptr && *value != '\0'; }

void wipe(std::string& text) {
    volatile char* p = text.data();
    for (size_t i = 0; i < text.size(); ++i) p[i] = 0;
    text.clear();
}


// What every synchronisation of this server uses; filled once when the
// command is registered.
class ServerSyncData {
public:
    ServerSyncData() { initStatus_ = initialize(); }
    ~ServerSyncData() { wipe(password_); }

    unsigned long initStatus() const { return initStatus_; }
    std::mutex* mutex() const { return mutex_.get(); }

    std::string localName;
    std::string user;
    std::string domain;
    std::string peerExportName;
    std::string localImportName;
    std::string localCfgDBFile;
    std::string localJDBFile;
    std::string store;
    const std::string& password() const { return password_; }

private:
    unsigned long initialize() {
        // Known whatever else fails: naming this server itself is refused.
        localName = orEmpty(kxcfg.aznapi_configuration_azn_server_name);
        ytadmin_context* context = nullptr;
        ytadmin_response* response = nullptr;
        if (!ytadmin_context_createlocal(nullptr, nullptr, nullptr, "local", &context, &response)) {
            KV_SVC_MSG(adm_svc_handle, wad_s_general, svc_c_sev_error, QNFAD0404E);
            for (unsigned long i = 0; i < ytadmin_response_getcount(response); ++i)
                std::printf("ytadmin_context_createlocal : %s\n", ytadmin_response_getmessage(response, i));
            ytadmin_free(response);
            return QNFAD0404E;
        }
        ytadmin_free(response);
        response = nullptr;
        unsigned long count = 0;
        char** values = nullptr;
        const char* config = config_file_path != nullptr ? config_file_path : "";
        const char* stanza = BEXA_configured != 0 ? "bexa-registry" : "ldap";
        const int ok = ytadmin_cfg_getvalue(context, config, stanza, "bind-pwd", &count, &values, &response);
        if (ok && count == 1) password_ = values[0];
        for (unsigned long i = 0; i < count; ++i) {
            std::memset(values[i], 0, std::strlen(values[i]));
            ytadmin_free(values[i]);
        }
        ytadmin_free(values);
        ytadmin_free(response);
        ytadmin_context_delete(context, nullptr);
        ytadmin_free(context);
        // A server that is not set up for synchronisation starts quietly:
        // the command says why it cannot run when it is asked to.
        if (!ok || count != 1) return QNFAD0404E;
        user = orEmpty(kxcfg.aznapi_configuration_kv_user_name);
        mutex_ = std::make_unique<std::mutex>();
        domain = orEmpty(kxcfg.ssl_ssl_local_domain);
        peerExportName = localName + ".sync";
        localImportName = localName + ".lsync";
        const auto dir = [](const char* base) { return configured(base) ? std::string(base) + "/" : std::string("/tmp/"); };
        localCfgDBFile = dir(kxcfg.server_cfgdb_base_path) + localImportName;
        localJDBFile = dir(kxcfg.server_jctdb_base_path) + localImportName;
        store = webadmin_channel_store_directory(config);
        return 0;
    }

    unsigned long initStatus_ = 0;
    std::string password_;
    std::unique_ptr<std::mutex> mutex_;
};

// The administration context in which the peer's tasks run.
class AdminContext {
public:
    ~AdminContext() {
        if (context_ != nullptr) {
            ytadmin_context_delete(context_, nullptr);
            ytadmin_free(context_);
        }
    }
    // Logs the administrator in: the context, then a harmless request to
    // the peer that checks the password before any task is sent.
    bool login(const ServerSyncData& data, const std::string& peer, std::vector<std::string>* messages) {
        ytadmin_response* response = nullptr;
        const int ok = data.store.empty()
                           ? ytadmin_context_createdefault2(data.user.c_str(), data.password().c_str(),
                                                            data.domain.empty() ? nullptr : data.domain.c_str(),
                                                            &context_, &response)
                           : ytadmin_context_createstore(data.store.c_str(), data.user.c_str(), data.password().c_str(),
                                                         data.domain.empty() ? nullptr : data.domain.c_str(),
                                                         &context_, &response);
        collect(response, messages);
        if (!ok) return false;
        unsigned long count = 0;
        char** tasks = nullptr;
        response = nullptr;
        const int listed = ytadmin_server_gettasklist(context_, peer.c_str(), nullptr, &count, &tasks, &response);
        for (unsigned long i = 0; i < count; ++i) ytadmin_free(tasks[i]);
        ytadmin_free(tasks);
        collect(response, messages);
        return listed == 1;
    }
    ytadmin_context* get() const { return context_; }

    static void collect(ytadmin_response* response, std::vector<std::string>* messages) {
        for (unsigned long i = 0; i < ytadmin_response_getcount(response); ++i)
            messages->emplace_back(ytadmin_response_getmessage(response, i));
        ytadmin_free(response);
    }

private:
    ytadmin_context* context_ = nullptr;
};

class ServerSyncCmd : public RootCommand {
public:
    ServerSyncCmd(KVWTokenList arguments, KVWFoundOptionList options, const KVWCommandParser* parser,
                  const ServerSyncData* data)
        : RootCommand(std::move(arguments), std::move(options), parser), data_(data) {}

    unsigned long doHandleCommand(azn_creds_h_t creds, const char* locale, azn_attrlist_h_t, expbuf_s_t* buffer,
                                  azn_attrlist_h_t*) override {
        const std::string peer = arguments_.size() > 2 ? arguments_[2].text() : "";
        if (peer.empty() || peer == data_->localName) {
            KV_SVC_MSG(adm_svc_handle, wad_s_general, svc_c_sev_error, QNFAD0406E);
            add_output_line(QNFAD0406E, locale, buffer);
            return QNFAD0406E;
        }
        // Without its password the command cannot log in anywhere.
        if (data_->initStatus() != 0 || data_->mutex() == nullptr) {
            KV_SVC_MSG(adm_svc_handle, wad_s_general, svc_c_sev_error, QNFAD0404E);
            add_output_line(QNFAD0404E, locale, buffer);
            return QNFAD0404E;
        }
        std::lock_guard<std::mutex> hold(*data_->mutex());
        unsigned long status = 0;
        AdminContext context;
        std::vector<std::string> messages;
        if (!context.login(*data_, peer, &messages)) {
            KV_SVC_MSG(adm_svc_handle, wad_s_general, svc_c_sev_error, QNFAD0405E);
            add_output_line(QNFAD0405E, locale, buffer);
            for (const std::string& m : messages) {
                add_output_string(m, locale, buffer);
                add_output_newline(buffer);
            }
            status = QNFAD0405E;
        } else {
            status = syncJDB(context, peer, creds, locale, buffer);
            if (status == 0) status = syncCfgDB(context, peer, creds, locale, buffer);
            const char* jdb = configured(kxcfg.server_jctdb_base_path) ? "[jdb]" : "";
            const char* cfgdb = configured(kxcfg.server_cfgdb_base_path) ? "[cfgdb]" : "";
            executeRemote(context, locale, peer, "file delete " + std::string(jdb) + data_->peerExportName, buffer);
            executeRemote(context, locale, peer, "file delete " + std::string(cfgdb) + data_->peerExportName, buffer);
        }
        unlink(data_->localCfgDBFile.c_str());
        unlink(data_->localJDBFile.c_str());
        if (status == 0)
            add_output_line(QNFAD0407I, locale, buffer, peer.c_str(), data_->localName.c_str());
        return status;
    }

private:
    // The peer's task; without lines a failure is reported here. 0 or
    // 0x38983195.
    static unsigned long executeRemote(AdminContext& context, const char* locale, const std::string& server,
                                       const std::string& command, expbuf_s_t* buffer,
                                       std::vector<std::string>* lines = nullptr) {
        unsigned long count = 0;
        char** result = nullptr;
        ytadmin_response* response = nullptr;
        const int ok = ytadmin_server_performtask(context.get(), server.c_str(), command.c_str(), nullptr, nullptr,
                                                  &count, &result, &response);
        std::vector<std::string> got;
        for (unsigned long i = 0; i < count; ++i) {
            got.emplace_back(result[i]);
            ytadmin_free(result[i]);
        }
        ytadmin_free(result);
        std::vector<std::string> messages;
        AdminContext::collect(response, &messages);
        if (lines != nullptr) {
            *lines = std::move(got);
            return ok == 1 ? 0 : QNFAD0405E;
        }
        if (ok == 1) return 0;
        KV_SVC_MSG(adm_svc_handle, wad_s_general, svc_c_sev_error, QNFAD0405E);
        add_output_line(QNFAD0405E, locale, buffer);
        for (const std::string& line : got) {
            add_output_string(line, locale, buffer);
            add_output_newline(buffer);
        }
        for (const std::string& m : messages) {
            add_output_string(m, locale, buffer);
            add_output_newline(buffer);
        }
        return QNFAD0405E;
    }

    // The command on this server as the administrator who asked for the
    // synchronisation; its status.
    static unsigned long executeLocal(azn_creds_h_t creds, const char* locale, const std::string& command,
                                      expbuf_s_t* buffer) {
        azn_attrlist_h_t in = 0;
        azn_attrlist_h_t out = 0;
        azn_attrlist_create(&in);
        azn_attrlist_create(&out);
        const azn_status_t called = webadmin_azn_admin_perform_task(creds, locale, command.c_str(), in, &out);
        unsigned long status = called;
        azn_string_t value = nullptr;
        if (called == 0 && azn_attrlist_get_entry_string_value(out, kErrcodeAttribute, 0, &value) == 0 &&
            value != nullptr) {
            status = std::strtoul(value, nullptr, 16);
            azn_release_string(&value);
        }
        if (status != 0) {
            KV_SVC_MSG(adm_svc_handle, wad_s_general, svc_c_sev_error, QNFAD0405E);
            if (azn_attrlist_get_entry_string_value(out, azn_admin_svc_results, 0, &value) == 0 && value != nullptr) {
                add_output_string(value, locale, buffer);
                if (*value != '\0') add_output_newline(buffer);
                azn_release_string(&value);
            }
        }
        azn_attrlist_delete(&out);
        azn_attrlist_delete(&in);
        return status;
    }

    unsigned long archiveJunctionDB(azn_creds_h_t creds, const char* locale, expbuf_s_t* buffer) {
        if (kxcfg.server_cfgdb_archive == 0) return 0;
        const std::string when = admin_archive_time();
        char name[kPathBuffer];
        if (configured(kxcfg.server_jctdb_base_path)) {
            const int n = std::snprintf(name, sizeof name, "junction_%s.db", when.c_str());
            if (when.empty() || n < 0 || static_cast<size_t>(n) >= sizeof name) {
                KV_SVC_MSG(trv_svc_handle, wwa_s_general, svc_c_sev_error, QNFWA0151E);
                return QNFWA0151E;
            }
            return executeLocal(creds, locale, std::string("jdb export file path=") + name, buffer);
        }
        std::string path;
        const unsigned long named = admin_archive_path("junction", &path);
        if (named != 0) return named;
        const unsigned int made = KVWFile(path.c_str()).makeParent();
        if (made != 0) {
            KV_SVC_MSG(webcore_svc_handle, wyt_s_file, svc_c_sev_warning, QNFYT0760W, path.c_str());
            return made;
        }
        return executeLocal(creds, locale, "jdb export file path=" + path, buffer);
    }

    unsigned long retrieveRemoteFile(AdminContext& context, const char* locale, const std::string& peer,
                                     const std::string& peerFile, const std::string& localPath, expbuf_s_t* buffer) {
        AdminOutputFile out;
        if (const int err = out.open(localPath)) {
            add_output_line(QNFYT0752E, locale, buffer, localPath.c_str(), err);
            return QNFAD0405E;
        }
        long offset = 0;
        for (;;) {
            char command[kCommandBuffer];
            const int n = std::snprintf(command, sizeof command, "file cat %s %ld:%s -encode", peerFile.c_str(), offset,
                                        kEchoPrefix);
            if (n < 0 || static_cast<size_t>(n) >= sizeof command) return QNFAD0405E;
            std::vector<std::string> lines;
            // The answer decides, whatever the task's status: the end of the
            // file comes as a failed read.
            executeRemote(context, locale, peer, command, buffer, &lines);
            std::string data;
            bool complete = false;
            const unsigned long status = sync_read_cat_answer(lines, &data, &complete);
            if (status != 0) {
                KV_SVC_MSG(adm_svc_handle, wad_s_general, svc_c_sev_error, QNFAD0405E);
                add_output_line(QNFAD0405E, locale, buffer);
                for (const std::string& line : lines) {
                    add_output_string(line, locale, buffer);
                    add_output_newline(buffer);
                }
                return QNFAD0405E;
            }
            if (complete) break;
            if (std::fwrite(data.data(), 1, data.size(), out.stream()) != data.size()) {
                add_output_line(QNFYT0752E, locale, buffer, localPath.c_str(), errno);
                return QNFAD0405E;
            }
            offset += static_cast<long>(data.size());
        }
        if (const int err = out.commit()) {
            add_output_line(QNFYT0752E, locale, buffer, localPath.c_str(), err);
            return QNFAD0405E;
        }
        return 0;
    }

    // One database: the peer exports, this server fetches and imports.
    unsigned long syncOne(AdminContext& context, const std::string& peer, azn_creds_h_t creds, const char* locale,
                          expbuf_s_t* buffer, const char* kind, const char* base, const std::string& localFile) {
        const std::string marker = std::string("[") + kind + "]";
        unsigned long status = executeRemote(context, locale, peer,
                                             std::string(kind) + " export file path=" + data_->peerExportName, buffer);
        if (status != 0) return status;
        const std::string peerFile = (configured(base) ? marker : std::string()) + data_->peerExportName;
        status = retrieveRemoteFile(context, locale, peer, peerFile, localFile, buffer);
        if (status != 0) return status;
        status = executeLocal(creds, locale, std::string(kind) + " import file path=" + data_->localImportName, buffer);
        if (status == 0) unlink(localFile.c_str());
        return status;
    }

    unsigned long syncJDB(AdminContext& context, const std::string& peer, azn_creds_h_t creds, const char* locale,
                          expbuf_s_t* buffer) {
        if (archiveJunctionDB(creds, locale, buffer) != 0) {
            add_output_line(QNFYT0752E, locale, buffer, data_->localJDBFile.c_str(), errno);
            return QNFAD0405E;
        }
        return syncOne(context, peer, creds, locale, buffer, "jdb", kxcfg.server_jctdb_base_path, data_->localJDBFile);
    }

    unsigned long syncCfgDB(AdminContext& context, const std::string& peer, azn_creds_h_t creds, const char* locale,
                            expbuf_s_t* buffer) {
        return syncOne(context, peer, creds, locale, buffer, "cfgdb", kxcfg.server_cfgdb_base_path,
                       data_->localCfgDBFile);
    }

    const ServerSyncData* data_;
};

class ServerSyncCmdFactory : public CommandFactory {
public:
    std::unique_ptr<KVWCommand> makeCommand(const KVWCommandParser* parser, KVWTokenList arguments,
                                            KVWFoundOptionList options) override {
        return std::make_unique<ServerSyncCmd>(std::move(arguments), std::move(options), parser, &data_);
    }

private:
    ServerSyncData data_;
};

unsigned long serverSyncCmdSetup(commandHandler* handler) {
    // Registered also when the data could not be made: the command then
    // says why it cannot run.
    handler->addParser(std::make_unique<KVWStdCmdParser>("server sync <azn-server-name>", QNFAD0402I, QNFAD0403I,
                                                         std::make_unique<ServerSyncCmdFactory>(), false));
    return 0;
}

const CommandFamilyRegistration registration(kServerSyncCmdFamily, "server sync", serverSyncCmdSetup);

}  // namespace

unsigned long sync_read_cat_answer(const std::vector<std::string>& lines, std::string* data, bool* complete) {
    *complete = false;
    data->clear();
    if (lines.size() != 1) return QNFAD0405E;
    const std::string& line = lines.front();
    const size_t prefix = std::strlen(kEchoPrefix);
    if (line.compare(0, prefix, kEchoPrefix) == 0) {
        if (line.size() == prefix) {
            *complete = true;
            return 0;
        }
        // Standard base64 of at most the peer's segment: the decoded bytes
        // never need more room than the text.
        std::string bytes(line.size() - prefix + 1, '\0');
        size_t n = 0;
        base64_std_decode2(line.data() + prefix, line.size() - prefix, bytes.data(), &n);
        if (n == 0) return QNFAD0405E;
        bytes.resize(n);
        *data = std::move(bytes);
        return 0;
    }
    if (line.find(kEndOfFile) != std::string::npos) {
        *complete = true;
        return 0;
    }
    return QNFAD0405E;
}
