// The junction migration commands: "export" and "import" hand junction
// definitions to and take them from another server through the task's
// attribute lists (hidden: management programs use them), "reload" reads
// the junction table again from the database.
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "admin/KVWStdCmdParser.h"
#include "admin/RootCommand.h"
#include "admin/cmd_output.h"
#include "admin/task_handler.h"
#include "dvweb/KVWFile.h"
#include "dvweb/readin_file.h"
#include "junctions/jct_interface.h"
#include "junctions/junctionDb.h"
#include "server/config/kx_config.h"
#include "wad_msgs.h"
#include "wwa_msgs.h"

namespace {

constexpr const char* kVersion = "version";
constexpr const char* kPoints = "junction points";
constexpr const char* kData = "junction data";
constexpr const char* kExportVersion = "KV6.1.0";
constexpr const char* kAcceptedVersions[] = {"KV3.7.0", "KV3.7.1", "KV3.7.2", "KV3.8.0", "KV3.9.0"};

// The i-th string value of the attribute; false when it has none.
bool valueAt(azn_attrlist_h_t list, const char* name, unsigned int index, std::string* value) {
    azn_string_t text = nullptr;
    if (list == 0 || azn_attrlist_get_entry_string_value(list, name, index, &text) != 0 || text == nullptr) return false;
    *value = text;
    azn_release_string(&text);
    return true;
}

void reportReload(unsigned long status, const char* locale, expbuf_s_t* buffer) {
    add_output_code(status, locale, buffer);
    add_output_string("\n", locale, buffer);
    add_output_line(QNFWA1224E, locale, buffer);
}

class JuncExportCmd : public RootCommand {
public:
    using RootCommand::RootCommand;
    unsigned long doHandleCommand(azn_creds_h_t, const char* locale, azn_attrlist_h_t, expbuf_s_t* buffer,
                                  azn_attrlist_h_t* outdata) override {
        const unsigned long status = run(outdata);
        if (status != 0) add_output_code(status, locale, buffer);
        return status;
    }

private:
    static unsigned long run(azn_attrlist_h_t* outdata) {
        if (outdata == nullptr) return QNFAD0333E;
        if (*outdata == 0 && azn_attrlist_create(outdata) != 0) return QNFAD0333E;
        if (azn_attrlist_add_entry(*outdata, kVersion, kExportVersion) != 0) return QNFAD0333E;
        junctionDb db(kxcfg.junction_junction_db != nullptr ? kxcfg.junction_junction_db : "");
        unsigned long st = 0;
        db.iter_start(&st);
        unsigned long status = st != 0 ? QNFAD0332E : 0;
        while (status == 0) {
            char* point = nullptr;
            db.iter_next_jct(&point, &st);
            if (st == JDB_NO_MORE) break;
            if (st != 0 || point == nullptr) {
                std::free(point);
                status = QNFAD0332E;
                break;
            }
            char* file = nullptr;
            db.get_file_name(point, &file, &st);
            unsigned long read = 0;
            char* data = st == 0 && file != nullptr ? read_in_file(file, 0, nullptr, 0, &read) : nullptr;
            if (data == nullptr || azn_attrlist_add_entry(*outdata, kPoints, point) != 0 ||
                azn_attrlist_add_entry(*outdata, kData, data) != 0)
                status = QNFAD0333E;
            free_readin_file(data);
            std::free(file);
            std::free(point);
        }
        db.iter_done(&st);
        return status;
    }
};

class JuncImportCmd : public RootCommand {
public:
    using RootCommand::RootCommand;
    unsigned long doHandleCommand(azn_creds_h_t, const char* locale, azn_attrlist_h_t indata, expbuf_s_t* buffer,
                                  azn_attrlist_h_t*) override {
        std::string version;
        bool accepted = false;
        if (valueAt(indata, kVersion, 0, &version))
            for (const char* v : kAcceptedVersions) accepted = accepted || version == v;
        if (!accepted) {
            add_output_code(QNFAD0329E, locale, buffer);
            return QNFAD0329E;
        }
        unsigned int count = 0;
        if (azn_attrlist_name_get_num(indata, kData, &count) != 0) {
            add_output_code(QNFAD0328E, locale, buffer);
            return QNFAD0328E;
        }
        junctionDb db(kxcfg.junction_junction_db != nullptr ? kxcfg.junction_junction_db : "");
        for (unsigned int i = 0; i < count; ++i) {
            const unsigned long status = store(db, indata, i);
            if (status != 0) {
                add_output_code(status, locale, buffer);
                return status;
            }
        }
        unsigned long status = 0;
        jct_reload(&status);
        if (status != 0) {
            reportReload(status, locale, buffer);
            return status;
        }
        return 0;
    }

private:
    static unsigned long store(junctionDb& db, azn_attrlist_h_t indata, unsigned int index) {
        std::string data;
        std::string point;
        if (!valueAt(indata, kData, index, &data) || !valueAt(indata, kPoints, index, &point)) return QNFAD0328E;
        char* name = nullptr;
        unsigned long st = 0;
        db.get_file_name(point.c_str(), &name, &st);
        if (st != 0 || name == nullptr) {
            std::free(name);
            return QNFAD0334E;
        }
        const std::string file = name;
        std::free(name);
        const std::string backup = file + ".bak";
        struct stat info {};
        const bool backedUp = lstat(file.c_str(), &info) == 0 && KVWFile(file.c_str()).moveFile(backup.c_str()) == 0;
        unsigned long status = 0;
        FILE* out = std::fopen(file.c_str(), "w");
        if (out == nullptr) {
            status = QNFAD0330E;
        } else {
            if (std::fwrite(data.data(), 1, data.size(), out) != data.size()) status = QNFAD0331E;
            if (std::fclose(out) != 0 && status == 0) status = QNFAD0331E;
        }
        if (status != 0 && backedUp) KVWFile(backup.c_str()).moveFile(file.c_str());
        return status;
    }
};

class JuncReloadCmd : public RootCommand {
public:
    using RootCommand::RootCommand;
    unsigned long doHandleCommand(azn_creds_h_t, const char* locale, azn_attrlist_h_t, expbuf_s_t* buffer,
                                  azn_attrlist_h_t*) override {
        unsigned long status = 0;
        jct_reload(&status);
        if (status != 0) reportReload(status, locale, buffer);
        return status;
    }
};

unsigned long juncMigCmdSetup(commandHandler* handler) {
    handler->addParser(std::make_unique<KVWStdCmdParser>("export", QNFAD0326I, QNFAD0327I,
                                                         std::make_unique<SimpleCommandFactory<JuncExportCmd>>(), true));
    handler->addParser(std::make_unique<KVWStdCmdParser>("import", QNFAD0322I, QNFAD0323I,
                                                         std::make_unique<SimpleCommandFactory<JuncImportCmd>>(), true));
    handler->addParser(std::make_unique<KVWStdCmdParser>("reload", QNFAD0324I, QNFAD0325I,
                                                         std::make_unique<SimpleCommandFactory<JuncReloadCmd>>(), false));
    return 0;
}

const CommandFamilyRegistration registration(kJuncMigCmdFamily, "junction migration", juncMigCmdSetup);

}  // namespace
