#include "ConfigDBCmd.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <memory>
#include <set>
#include <vector>

#include "admin/admin_archive.h"
#include "admin/admin_files.h"
#include "admin/cmd_output.h"
#include "admin/task_handler.h"
#include "cfgdb_cipher.h"
#include "dvweb/KVWFile.h"
#include "dvweb/kvweb_installdir.h"
#include "hashTable.h"
#include "kv/kv_svc.h"
#include "server/VortaneMgr.h"
#include "server/config/kx_config.h"
#include "wad_msgs.h"
#include "webcore/dvw_base64.h"
#include "kv/kv_stanza.h"
#include "webcore/webmsg.h"
#include "wwa_msgs.h"
#include "wwm_msgs.h"
#include "wyt_msgs.h"
#include "zfc/ZStanzaFileProperties.h"
#include "zfc/ZUTF8String.h"

namespace {

constexpr size_t kChunkSize = 1024;
constexpr size_t kPathBuffer = 512;

std::string text(const char* value) { return value != nullptr ? value : ""; }

bool isPassPhrase(const std::string& stanza, const std::string& key) {
    return stanza == cfgdb::kPassPhraseStanza && key == cfgdb::kPassPhraseKey;
}

// The line (from 1) that a reader position lies on.
unsigned long lineAt(const char* path, int64_t position) {
    FILE* f = std::fopen(path, "rb");
    if (f == nullptr) return 0;
    unsigned long line = 1;
    for (int64_t i = 0; i < position; ++i) {
        const int c = std::fgetc(f);
        if (c == EOF) break;
        if (c == '\n') ++line;
    }
    std::fclose(f);
    return line;
}

// The pass phrase, read once per command when a protected value needs it.
class PassPhrase {
public:
    explicit PassPhrase(std::string configFile) : configFile_(std::move(configFile)) {}
    ~PassPhrase() { std::fill(phrase_.begin(), phrase_.end(), '\0'); }
    const std::string& get() {
        if (!read_) {
            phrase_ = cfgdb::passPhrase(configFile_);
            read_ = true;
        }
        return phrase_;
    }

private:
    std::string configFile_;
    std::string phrase_;
    bool read_ = false;
};

void writeMissingPassPhrase(const char* locale, expbuf_s_t* buffer) {
    add_output_line(QNFAD0451E, locale, buffer, cfgdb::kPassPhraseKey, cfgdb::kPassPhraseStanza);
}

// Writes the database for the data's selection; the file appears only when
// complete.
unsigned long exportTo(const ConfigDBData& data, const std::string& dbPath, bool exclusive, const char* locale,
                       expbuf_s_t* buffer) {
    AdminOutputFile out;
    if (const int err = out.open(dbPath)) {
        KV_SVC_MSG(webcore_svc_handle, wyt_s_file, svc_c_sev_error, QNFYT0752E, dbPath.c_str(), err);
        add_output_line(QNFYT0752E, locale, buffer, dbPath.c_str(), err);
        return QNFYT0752E;
    }
    FILE* f = out.stream();
    ZStanzaFileProperties_7_0_0 config;
    config.load(data.configFile(), ZStanzaFileProperties_7_0_0::kRefuseMalformedLines);
    PassPhrase phrase(data.configFile());
    for (const std::string& stanza : config.stanzaNames()) {
        std::vector<ZStanzaEntry_7_0_0> included;
        for (ZStanzaEntry_7_0_0& entry : config.entries(stanza))
            if (!isPassPhrase(stanza, entry.name) && data.includeEntry(stanza, entry.name))
                included.push_back(std::move(entry));
        if (included.empty()) continue;
        std::fprintf(f, "\n[%s]\n", stanza.c_str());
        for (ZStanzaEntry_7_0_0& entry : included) {
            if (!entry.comment.empty()) std::fprintf(f, "\n%s", entry.comment.c_str());
            for (std::string& value : entry.values) {
                if (!entry.obfuscated) {
                    std::fprintf(f, "\n%s = %s\n", entry.name.c_str(), value.c_str());
                    continue;
                }
                if (phrase.get().empty()) {
                    writeMissingPassPhrase(locale, buffer);
                    return QNFAD0451E;
                }
                std::string sealed;
                const unsigned long st = cfgdb::encryptValue(phrase.get(), value, &sealed);
                std::fill(value.begin(), value.end(), '\0');
                if (st != 0) return st;
                std::fprintf(f, "\n%s = %s%s\n", entry.name.c_str(), ConfigDBCmd::obfDesignator_, sealed.c_str());
            }
        }
    }
    for (const ConfigDBData::FileItem& item : data.files()) {
        std::string fullName;
        FILE* in = ConfigDBCmd::openFile(item.path, "rb", &fullName);
        if (in == nullptr) continue;
        std::fprintf(f, "\n[%s%s]\n", ConfigDBCmd::filePrefix_, item.name.c_str());
        std::fprintf(f, "\n# Data chunks for %s\n\n", item.path.c_str());
        unsigned char block[kChunkSize];
        char coded[DVW_BASE64_ENCODED_LEN(kChunkSize) + 1];
        int number = 0;
        for (;;) {
            const size_t n = std::fread(block, 1, sizeof block, in);
            if (n == 0) break;
            base64_std_encode2(block, n, coded, nullptr);
            std::fprintf(f, "chunk_%d = %s\n", number++, coded);
        }
        std::fclose(in);
    }
    std::fputc('\n', f);
    if (std::ferror(f) != 0) {
        const int err = errno != 0 ? errno : EIO;
        KV_SVC_MSG(webcore_svc_handle, wyt_s_file, svc_c_sev_error, QNFYT0752E, dbPath.c_str(), err);
        add_output_line(QNFYT0752E, locale, buffer, dbPath.c_str(), err);
        return QNFYT0752E;
    }
    if (const int err = out.commit(exclusive)) {
        if (err == EEXIST) {
            KV_SVC_MSG(webcore_svc_handle, wyt_s_file, svc_c_sev_warning, QNFYT0760W, dbPath.c_str());
            return QNFYT0760W;
        }
        KV_SVC_MSG(webcore_svc_handle, wyt_s_file, svc_c_sev_error, QNFYT0752E, dbPath.c_str(), err);
        add_output_line(QNFYT0752E, locale, buffer, dbPath.c_str(), err);
        return QNFYT0752E;
    }
    return 0;
}

// Writes the decoded chunks of one file stanza (the reader stands on its
// first entry) to the target; a chunk that is too long or a short write
// ends that file.
void importFile(stanzaFile* reader, FILE* target, const std::string& fullName, const char* locale,
                expbuf_s_t* buffer) {
    bool failed = false;
    for (; reader->key != nullptr;) {
        if (!failed) {
            const std::string value = text(reader->value);
            // A chunk never decodes to more than three bytes per four
            // characters: refuse the long ones before decoding.
            std::vector<unsigned char> bytes(value.size() + 1);
            size_t n = 0;
            base64_std_decode2(value.data(), value.size(), bytes.data(), &n);
            int err = 0;
            if (n > kChunkSize) {
                err = EFBIG;
            } else if (n > 0 && std::fwrite(bytes.data(), 1, n, target) != n) {
                err = errno != 0 ? errno : EIO;
            }
            if (err != 0) {
                add_output_line(QNFYT0766W, locale, buffer, fullName.c_str(), err);
                failed = true;
            }
        }
        if (!stzMoveNextEntry(reader)) break;
    }
}


}  // namespace

FILE* ConfigDBCmd::openFile(const std::string& path, const char* mode, std::string* fullName) {
    if (path.empty()) return nullptr;
    std::vector<std::string> candidates;
    if (path[0] != '/') {
        if (kxcfg.server_server_root != nullptr) candidates.push_back(std::string(kxcfg.server_server_root) + "/" + path);
        if (const char* install = get_kvweb_install_dir()) candidates.push_back(std::string(install) + path);
        if (const char* instance = get_kvweb_instance_dir()) candidates.push_back(std::string(instance) + path);
    }
    candidates.push_back(path);
    for (const std::string& candidate : candidates) {
        FILE* f = std::fopen(candidate.c_str(), mode);
        if (f == nullptr) continue;
        if (fullName != nullptr) *fullName = candidate;
        return f;
    }
    return nullptr;
}

unsigned long ConfigDBCmd::parseCmdLineOptions(const char* locale, expbuf_s_t* buffer) {
    const std::string option = arguments_.size() > 3 ? arguments_[3].text() : "";
    const size_t prefix = std::strlen(pathOption_);
    if (option.size() <= prefix || option.compare(0, prefix, pathOption_) != 0) {
        add_output_code(STZ_E_INVALID_ARGUMENT, locale, buffer);
        add_output_string(":\n\t", locale, buffer);
        add_output_code(usageCode_, locale, buffer);
        add_output_newline(buffer);
        return STZ_E_INVALID_ARGUMENT;
    }
    const std::string name = option.substr(prefix);
    if (kxcfg.server_cfgdb_base_path != nullptr && *kxcfg.server_cfgdb_base_path != '\0') {
        if (name.find('/') != std::string::npos) {
            add_output_line(QNFAD1050E, locale, buffer);
            return QNFAD1050E;
        }
        path_ = std::string(kxcfg.server_cfgdb_base_path) + "/" + name;
    } else {
        KVWCommand::normalizeFileName(name, path_, false);
    }
    if (const unsigned long refused = admin_check_path(path_)) {
        add_output_line(refused, locale, buffer, path_.c_str());
        return refused;
    }
    return 0;
}

unsigned long ConfigDBCmd::doHandleCommand(azn_creds_h_t, const char* locale, azn_attrlist_h_t, expbuf_s_t* buffer,
                                           azn_attrlist_h_t*) {
    unsigned long status = parseCmdLineOptions(locale, buffer);
    if (status != 0) return status;
    try {
        status = processDBFile(locale, buffer);
    } catch (const ZInvalidDataException_7_0_0& e) {
        add_output_line(QNFYT0197E, locale, buffer, data_->configFile().c_str(), static_cast<int>(e.line()),
                        e.data().c_str());
        return QNFYT0198E;
    } catch (const ZIOException_7_0_0& e) {
        add_output_line(QNFYT0154E, locale, buffer, path_.c_str(), e.errnum());
        return STZ_E_OPEN_FAILED;
    } catch (const ZException_7_0_0& e) {
        add_output_line(QNFYT0199E, locale, buffer, __FILE__, __LINE__);
        return e.status() != 0 ? e.status() : QNFYT0200E;
    }
    if (status != 0) return status;
    std::string shown = path_;
    const char* base = kxcfg.server_cfgdb_base_path;
    if (base != nullptr && *base != '\0' && shown.size() > std::strlen(base) + 1 &&
        shown.compare(0, std::strlen(base), base) == 0)
        shown = shown.substr(std::strlen(base) + 1);
    add_output_line(successCode_, locale, buffer, shown.c_str());
    return 0;
}

unsigned long ConfigDBExportCmd::processDBFile(const char* locale, expbuf_s_t* buffer) {
    return exportTo(*data_, path_, false, locale, buffer);
}

unsigned long ConfigDBExportCmd::doHandleCommand(const std::string& path, const char* locale, expbuf_s_t* buffer,
                                                 bool exclusive) {
    path_ = path;
    try {
        return exportTo(*data_, path_, exclusive, locale, buffer);
    } catch (const ZInvalidDataException_7_0_0& e) {
        add_output_line(QNFYT0197E, locale, buffer, data_->configFile().c_str(), static_cast<int>(e.line()),
                        e.data().c_str());
        return QNFYT0198E;
    } catch (const ZIOException_7_0_0& e) {
        add_output_line(QNFYT0154E, locale, buffer, data_->configFile().c_str(), e.errnum());
        return STZ_E_OPEN_FAILED;
    } catch (const ZException_7_0_0& e) {
        add_output_line(QNFYT0199E, locale, buffer, __FILE__, __LINE__);
        return e.status() != 0 ? e.status() : QNFYT0200E;
    }
}

unsigned long ConfigDBImportCmd::archiveCurrentCfg(const char* locale) {
    if (kxcfg.server_cfgdb_archive == 0) return 0;
    std::string path;
    const unsigned long named = admin_archive_path("config", &path);
    if (named != 0) return named;
    const unsigned int made = KVWFile(path.c_str()).makeParent();
    if (made != 0) {
        std::printf("%s\n", webmsg_get_msg_oslocale(locale, made));
        std::fflush(stdout);
        return made;
    }
    // The import's own selection: "meta-info" stays out of the archive.
    ConfigDBExportCmd exporter({}, {}, parser_, data_, usageCode_, QNFAD0399I);
    expbuf_s_t scratch{};
    expbuf_new(&scratch, kPathBuffer);
    const unsigned long status = exporter.doHandleCommand(path, locale, &scratch, true);
    if (status != 0 && scratch.length > 0) {
        std::printf("%.*s\n", static_cast<int>(scratch.length), scratch.data);
        std::fflush(stdout);
    }
    expbuf_free(&scratch);
    return status;
}

unsigned long ConfigDBImportCmd::processDBFile(const char* locale, expbuf_s_t* buffer) {
    unsigned long status = archiveCurrentCfg(locale);
    if (status != 0) {
        add_output_line(QNFAD0401I, locale, buffer);
        return status;
    }
    unsigned long openStatus = 0;
    errno = 0;
    stanzaFile* reader = stzFileOpen(path_.c_str(), STZ_FLAG_READ | STZ_FLAG_LITERAL, &openStatus);
    if (reader == nullptr) {
        add_output_line(QNFYT0752E, locale, buffer, path_.c_str(), errno != 0 ? errno : EIO);
        return QNFYT0752E;
    }
    std::unique_ptr<stanzaFile, void (*)(stanzaFile*)> hold(reader, stzFileClose);
    if (stzMoveEntry(reader, "meta-info", "version") == 1 && reader->key != nullptr) {
        const char* mine = kxcfg.meta_info_version;
        if (mine == nullptr || text(reader->value) != mine) {
            add_output_line(QNFAD1057I, locale, buffer);
            return QNFAD1057I;
        }
    }
    if (stzMoveEntry(reader, "meta-info", "server-type") == 1 && reader->key != nullptr) {
        const char* mine = kxcfg.meta_info_server_type;
        if (text(reader->value) != (mine != nullptr && *mine != '\0' ? mine : "software")) {
            add_output_line(QNFAD1058I, locale, buffer);
            return QNFAD1058I;
        }
    }

    ZStanzaFileProperties_7_0_0 config;
    config.load(data_->configFile(), ZStanzaFileProperties_7_0_0::kRefuseMalformedLines);
    PassPhrase phrase(data_->configFile());
    const size_t prefix = std::strlen(filePrefix_);
    for (stzMoveFirstStanza(reader); reader->stanza != nullptr && reader->error == nullptr;) {
        const std::string stanza = reader->stanza;
        if (stanza.compare(0, prefix, filePrefix_) == 0) {
            const ConfigDBData::FileItem* item = data_->findFile(stanza.substr(prefix));
            std::string fullName;
            FILE* target = item != nullptr ? openFile(item->path, "wb", &fullName) : nullptr;
            if (target != nullptr) {
                importFile(reader, target, fullName, locale, buffer);
                std::fclose(target);
            }
        } else {
            // The keys seen in this stanza: the first occurrence replaces
            // the server's values, each further one adds a value.
            hashTable<ZUTF8String_7_0_0, bool> seen(true, 1);
            for (; reader->key != nullptr;) {
                const std::string key = reader->key;
                if (!isPassPhrase(stanza, key) && data_->includeEntry(stanza, key)) {
                    std::string value = reader->value != nullptr && *reader->value != '\0' ? reader->value : " ";
                    bool obfuscated = false;
                    const size_t designator = std::strlen(obfDesignator_);
                    if (value.compare(0, designator, obfDesignator_) == 0) {
                        if (phrase.get().empty()) {
                            writeMissingPassPhrase(locale, buffer);
                            return QNFAD0451E;
                        }
                        std::string clear;
                        status = cfgdb::decryptValue(phrase.get(), value.substr(designator), &clear);
                        if (status != 0) {
                            add_output_code(status, locale, buffer);
                            add_output_newline(buffer);
                            return status;
                        }
                        value.swap(clear);
                        std::fill(clear.begin(), clear.end(), '\0');
                        obfuscated = true;
                    } else {
                        obfuscated = config.exists(stanza, key) && config.isObfuscated(stanza, key);
                    }
                    const ZUTF8String_7_0_0 name(key.c_str());
                    if (seen.find(name) == nullptr) {
                        config.setValue(stanza, key, value, obfuscated);
                        seen.put(name, new bool(true));
                    } else {
                        config.addValue(stanza, key, value, obfuscated);
                    }
                    std::fill(value.begin(), value.end(), '\0');
                }
                if (!stzMoveNextEntry(reader)) break;
            }
        }
        if (reader->error != nullptr || !stzMoveNextStanza(reader)) break;
    }
    if (reader->error != nullptr) {
        add_output_line(QNFYT0197E, locale, buffer, path_.c_str(), static_cast<int>(lineAt(path_.c_str(), reader->linePos)),
                        reader->error);
        return QNFYT0198E;
    }
    config.store(data_->configFile());
    return 0;
}

int ConfigDBCmdParser::checkCommand(const KVWTokenList& tokens, std::unique_ptr<KVWCommand>* command) const {
    if (tokens.size() == 4 && tokens[3].lower() == ConfigDBCmd::pathOption_) {
        // An empty word stands for any word: the command sees the empty
        // name and refuses it with its usage.
        KVWTokenList adjusted(tokens.begin(), tokens.end() - 1);
        adjusted.emplace_back("");
        return KVWStdCmdParser::checkCommand(adjusted, command);
    }
    return KVWStdCmdParser::checkCommand(tokens, command);
}

namespace {

template <typename Command>
class ConfigDBCmdFactory : public CommandFactory {
public:
    ConfigDBCmdFactory(const char* configFile, bool withMetaInfo, unsigned long usage, unsigned long success)
        : data_(configFile != nullptr ? configFile : "", withMetaInfo), usage_(usage), success_(success) {}
    std::unique_ptr<KVWCommand> makeCommand(const KVWCommandParser* parser, KVWTokenList arguments,
                                            KVWFoundOptionList options) override {
        return std::make_unique<Command>(std::move(arguments), std::move(options), parser, &data_, usage_, success_);
    }

private:
    ConfigDBData data_;
    unsigned long usage_;
    unsigned long success_;
};

unsigned long cfgdbCmdSetup(commandHandler* handler) {
    handler->addParser(std::make_unique<ConfigDBCmdParser>(
        "cfgdb export file path=<file>", QNFAD0395I, QNFAD0396I,
        std::make_unique<ConfigDBCmdFactory<ConfigDBExportCmd>>(config_file_path, true, QNFAD0395I, QNFAD0399I),
        false));
    handler->addParser(std::make_unique<ConfigDBCmdParser>(
        "cfgdb import file path=<file>", QNFAD0397I, QNFAD0398I,
        std::make_unique<ConfigDBCmdFactory<ConfigDBImportCmd>>(config_file_path, false, QNFAD0397I, QNFAD0400I),
        false));
    return 0;
}

const CommandFamilyRegistration registration(kCfgdbCmdFamily, "cfgdb", cfgdbCmdSetup);

}  // namespace

bool cfgdb_read_database(const char* path, std::string* summary) {
    unsigned long status = 0;
    stanzaFile* reader = stzFileOpen(path, STZ_FLAG_READ | STZ_FLAG_LITERAL, &status);
    if (reader == nullptr) return false;
    bool ok = true;
    for (stzMoveFirstStanza(reader); ok && reader->stanza != nullptr && reader->error == nullptr;) {
        const std::string stanza = reader->stanza;
        *summary += "[" + stanza + "]\n";
        const bool files = stanza.compare(0, std::strlen(ConfigDBCmd::filePrefix_), ConfigDBCmd::filePrefix_) == 0;
        for (; reader->key != nullptr;) {
            const std::string value = text(reader->value);
            if (files) {
                std::vector<unsigned char> bytes(value.size() + 1);
                size_t n = 0;
                base64_std_decode2(value.data(), value.size(), bytes.data(), &n);
                if (n > bytes.size()) std::abort();  // the decoder wrote past its buffer
                *summary += std::to_string(n) + "\n";
            } else {
                *summary += std::string(reader->key) + "=" + value + "\n";
            }
            if (!stzMoveNextEntry(reader)) break;
        }
        if (reader->error != nullptr || !stzMoveNextStanza(reader)) break;
    }
    ok = reader->error == nullptr;
    stzFileClose(reader);
    return ok;
}
