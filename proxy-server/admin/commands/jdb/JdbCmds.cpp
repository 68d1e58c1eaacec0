// "jdb export file path=<file>" and "jdb import file path=<file>": every
// junction of the server in one archive file, and the junctions of such a
// file stored into this server's database, values rewritten on the way in
// by the stanza "jdb-cmd:replace".
#include <cerrno>
#include <cstring>

#include "admin/KVWStdCmdParser.h"
#include "admin/RootCommand.h"
#include "admin/admin_files.h"
#include "admin/cmd_output.h"
#include "admin/task_handler.h"
#include "dvweb/runtime_msg.h"
#include "junctions/jct_interface.h"
#include "kv/kv_svc.h"
#include "server/VortaneMgr.h"
#include "server/config/kx_config.h"
#include "wad_msgs.h"
#include "kv/kv_stanza.h"
#include "webcore/webmsg.h"
#include "wwm_msgs.h"
#include "wyt_msgs.h"

namespace {

constexpr const char* kReplaceStanza = "jdb-cmd:replace";

// The archive path of the command's fourth word; 0, or the status after
// its text was written.
unsigned long extractFileName(const char* locale, expbuf_s_t* buffer, const KVWCommand& command,
                              std::string* path) {
    const std::string token = command.arguments().size() > 3 ? command.arguments()[3].text() : "";
    const size_t equals = token.find('=');
    if (equals == std::string::npos || equals + 1 == token.size()) {
        add_output_code(QNFWM0429E, locale, buffer);
        add_output_string("\n", locale, buffer);
        add_output_code(QNFAD0316I, locale, buffer);
        if (command.parser() != nullptr) add_output_string(command.parser()->getUsage(locale), locale, buffer);
        add_output_newline(buffer);
        return QNFWM0429E;
    }
    std::string name = token.substr(equals + 1);
    const char* base = kxcfg.server_jctdb_base_path;
    if (base != nullptr && *base != '\0') {
        if (name.find('/') != std::string::npos) {
            add_output_line(QNFAD1050E, locale, buffer);
            return QNFAD1050E;
        }
        name = std::string(base) + "/" + name;
    }
    KVWCommand::normalizeFileName(name, *path, false);
    if (const unsigned long refused = admin_check_path(*path)) {
        add_output_line(refused, locale, buffer, path->c_str());
        return refused;
    }
    return 0;
}

class JDBExportCmd : public RootCommand {
public:
    using RootCommand::RootCommand;
    unsigned long doHandleCommand(azn_creds_h_t, const char* locale, azn_attrlist_h_t, expbuf_s_t* buffer,
                                  azn_attrlist_h_t*) override {
        std::string path;
        unsigned long status = extractFileName(locale, buffer, *this, &path);
        if (status != 0) return status;
        // The archive is written under a new 0600 name and appears whole.
        AdminOutputFile out;
        if (const int err = out.open(path)) {
            add_output_line(QNFAD0386E, locale, buffer);
            (void)err;
            return QNFAD0386E;
        }
        jct_export_archive(out.temporaryPath().c_str(), &status);
        if (status == 0 && out.commit() != 0) status = QNFAD0386E;
        if (status != 0) {
            // A status's own text, as it stands (its inserts are not known here).
            add_output_code(status, locale, buffer);
            add_output_newline(buffer);
            return status;
        }
        add_output_code(QNFAD0385I, locale, buffer);
        return 0;
    }
};

class JDBImportCmd : public RootCommand {
public:
    JDBImportCmd(KVWTokenList arguments, KVWFoundOptionList options, const KVWCommandParser* parser,
                 jctRemapTable* remap)
        : RootCommand(std::move(arguments), std::move(options), parser), remap_(remap) {}
    unsigned long doHandleCommand(azn_creds_h_t, const char* locale, azn_attrlist_h_t, expbuf_s_t* buffer,
                                  azn_attrlist_h_t*) override {
        std::string path;
        unsigned long status = extractFileName(locale, buffer, *this, &path);
        if (status != 0) return status;
        jct_import_archive(path.c_str(), remap_, &status);
        if (status != 0) {
            // A status's own text, as it stands (its inserts are not known here).
            add_output_code(status, locale, buffer);
            add_output_newline(buffer);
            return status;
        }
        add_output_code(QNFAD0384I, locale, buffer);
        return 0;
    }

private:
    jctRemapTable* remap_;
};

class JDBExportCmdFactory : public SimpleCommandFactory<JDBExportCmd> {};

// Holds the replacement table for its whole life: junction point -> (old
// element text -> new text), from the server's configuration.
class JDBImportCmdFactory : public CommandFactory {
public:
    explicit JDBImportCmdFactory(const char* configFile) : remap_(true, 51) { load(configFile); }
    std::unique_ptr<KVWCommand> makeCommand(const KVWCommandParser* parser, KVWTokenList arguments,
                                            KVWFoundOptionList options) override {
        return std::make_unique<JDBImportCmd>(std::move(arguments), std::move(options), parser, &remap_);
    }

private:
    void load(const char* configFile) {
        if (configFile == nullptr) return;
        unsigned long status = 0;
        errno = 0;
        stanzaFile* reader = stzFileOpen(configFile, STZ_FLAG_READ | STZ_FLAG_LITERAL, &status);
        if (reader == nullptr) {
            KV_SVC_MSG(webcore_svc_handle, wyt_s_file, svc_c_sev_error, QNFYT0752E, configFile,
                       errno != 0 ? errno : EIO);
            return;
        }
        if (stzMoveStanza(reader, kReplaceStanza)) {
            for (stzMoveFirstEntry(reader); reader->key != nullptr;) {
                const ZUTF8String_7_0_0 junction(reader->key);
                auto* inner = remap_.find(junction);
                if (inner == nullptr) {
                    inner = new hashTable<ZUTF8String_7_0_0, ZUTF8String_7_0_0>(true, 1);
                    remap_.put(junction, inner);
                }
                const std::string value = reader->value != nullptr ? reader->value : "";
                const size_t bar = value.find('|');
                if (bar == std::string::npos) {
                    KV_SVC_MSG(adm_svc_handle, wad_s_config, svc_c_sev_warning, QNFAD0412E, kReplaceStanza,
                               reader->key, value.c_str());
                } else {
                    inner->put(ZUTF8String_7_0_0(value.substr(0, bar).c_str()),
                               new ZUTF8String_7_0_0(value.substr(bar + 1).c_str()));
                }
                if (!stzMoveNextEntry(reader)) break;
            }
        }
        stzFileClose(reader);
    }

    jctRemapTable remap_;
};

unsigned long jdbCmdSetup(commandHandler* handler) {
    // The archive's header names this server's version and class.
    junctionDbArchive::setServerMetaInfo(kxcfg.meta_info_version, kxcfg.meta_info_server_type);
    handler->addParser(std::make_unique<KVWStdCmdParser>("jdb export file path=<file>", QNFAD0380I, QNFAD0381I,
                                                         std::make_unique<JDBExportCmdFactory>(), false));
    handler->addParser(std::make_unique<KVWStdCmdParser>("jdb import file path=<file>", QNFAD0382I, QNFAD0383I,
                                                         std::make_unique<JDBImportCmdFactory>(config_file_path),
                                                         false));
    return 0;
}

const CommandFamilyRegistration registration(kJdbCmdFamily, "jdb", jdbCmdSetup);

}  // namespace
