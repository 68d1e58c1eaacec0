// The six hidden configuration file commands: management programs read and
// replace the dynamic-URL map, the junction mapping table and the forms
// single sign-on file of a junction through the task's attribute lists.
#include <cstring>
#include <string>

#include "ConfigFileUpdate.h"
#include "admin/KVWStdCmdParser.h"
#include "admin/RootCommand.h"
#include "admin/cmd_output.h"
#include "admin/task_handler.h"
#include "azn/dynurl.h"
#include "junctions/jct_interface.h"
#include "kv/kv_svc.h"
#include "remap/JuncMapTable.h"
#include "server/config/kx_config.h"
#include "wad_msgs.h"
#include "webcore/webmsg.h"
#include "wwm_msgs.h"
#include "wyt_msgs.h"

namespace {

constexpr const char* kJunction = "junction";
constexpr const char* kContents = "file_contents";

// Building a std::string from a null pointer is undefined, and the paths in kxcfg and in the
// junction record are plain C strings. A null path becomes "", which the write procedure can
// carry: lstat of "" fails with ENOENT, so nothing is backed up, fopen then fails and the rewrite
// reports it.
std::string orEmpty(const char* text) { return text != nullptr ? text : ""; }

void writeFailure(unsigned long heading, const std::string& insert, unsigned long status, const char* locale,
                  expbuf_s_t* buffer) {
    add_output_line(heading, locale, buffer, insert.c_str());
    add_output_code(status, locale, buffer);
    add_output_newline(buffer);
}

void writeFailure(unsigned long heading, const std::string& insert, const std::string& failure, const char* locale,
                  expbuf_s_t* buffer) {
    add_output_line(heading, locale, buffer, insert.c_str());
    add_output_string(failure, locale, buffer);
    add_output_newline(buffer);
}

// Tests only the number of entries, not their text. A zero handle, a failing call and a count of 0
// all give false, so the caller can't tell a broken list from a missing attribute.
bool hasContents(azn_attrlist_h_t indata) {
    unsigned int count = 0;
    return indata != 0 && azn_attrlist_name_get_num(indata, kContents, &count) == 0 && count > 0;
}

// The junction a "junction" attribute names, and its forms single sign-on
// file; 0 or the status after its text was written.
unsigned long fssoJunction(const char* locale, azn_attrlist_h_t indata, expbuf_s_t* buffer, std::string* junction,
                           std::string* file) {
    azn_string_t value = nullptr;
    if (indata == 0 || azn_attrlist_get_entry_string_value(indata, kJunction, 0, &value) != 0 || value == nullptr) {
        add_output_line(QNFAD0364E, locale, buffer);
        return QNFAD0364E;
    }
    *junction = value;
    azn_release_string(&value);
    // Zero-initialised because jct_destroy runs on the record even when the fetch has failed.
    tarv_jct_s_t record{};
    unsigned long status = 0;
    // A name without "/" is a virtual-host junction's label.
    jct_fetch(junction->c_str(), (*junction)[0] == '/' ? 0 : 1, &record, &status);
    if (status != 0) {
        jct_destroy(&record);
        add_output_code(status, locale, buffer);
        add_output_newline(buffer);
        add_output_line(QNFAD0365E, locale, buffer, junction->c_str());
        return QNFAD0365E;
    }
    *file = JCT_EXTERN(static_cast<int>(record.type)) ? orEmpty(record.ext.fsso_conf_file) : "";
    jct_destroy(&record);
    // Two cases end here: a junction type for which JCT_EXTERN is false, and one that passes but
    // has no fsso_conf_file. The path was copied into *file, so it outlives the destroyed record.
    if (file->empty()) {
        add_output_line(QNFAD0366E, locale, buffer, junction->c_str());
        return QNFAD0366E;
    }
    return 0;
}

// Keeps no state: the path comes from kxcfg, and the first reload and the one after a restore are
// the same dynurl_update call, so restoredFileExists is ignored.
class DynConfUpdate : public ConfigFileUpdate {
public:
    unsigned long getConfigFileName(const char*, azn_attrlist_h_t, expbuf_s_t*, azn_attrlist_h_t*,
                                    std::string* name) override {
        *name = orEmpty(kxcfg.server_dynurl_map);
        return 0;
    }
    unsigned long rewriteConfigFile(const std::string& name, const char* locale, azn_attrlist_h_t indata,
                                    expbuf_s_t* buffer, azn_attrlist_h_t*) override {
        std::string failure;
        const unsigned long status = parse_attrs_to_kv(name.c_str(), indata, &failure);
        if (status == 0) return 0;
        writeFailure(QNFAD0368E, name, failure, locale, buffer);
        return QNFAD0368E;
    }
    unsigned long reloadConfigFile(bool, const char* locale, azn_attrlist_h_t, expbuf_s_t* buffer,
                                   azn_attrlist_h_t*) override {
        const unsigned long status = dynurl_update();
        // QNFWM1490E is the status parse_kv_to_attrs uses for a file that isn't there. That is a
        // valid state once a first write has been undone, so it counts as success; otherwise the
        // undo itself would be reported as failed.
        if (status == 0 || status == QNFWM1490E) return 0;
        add_output_line(QNFAD0369E, locale, buffer);
        add_output_code(status, locale, buffer);
        add_output_newline(buffer);
        return QNFAD0369E;
    }
};

// Unlike the dynamic-URL variant this one needs a memory, because loading and emptying the table
// are separate calls and the choice depends on which reload is running. One object serves one
// update, since restoring_ is not set back to false.
class JMTConfUpdate : public ConfigFileUpdate {
public:
    unsigned long getConfigFileName(const char*, azn_attrlist_h_t, expbuf_s_t*, azn_attrlist_h_t*,
                                    std::string* name) override {
        *name = orEmpty(kxcfg.junction_jmt_map);
        return 0;
    }
    unsigned long rewriteConfigFile(const std::string& name, const char* locale, azn_attrlist_h_t indata,
                                    expbuf_s_t* buffer, azn_attrlist_h_t*) override {
        std::string failure;
        const unsigned long status = parse_attrs_to_kv(name.c_str(), indata, &failure);
        if (status == 0) return 0;
        writeFailure(QNFAD0370E, name, failure, locale, buffer);
        return QNFAD0370E;
    }
    // The first reload comes with false while restoring_ is false, so the new file is loaded. If
    // that fails, the second comes with true when an old file is back, which is loaded, or with
    // false when there was none, and then the table is cleared because the file has been removed.
    unsigned long reloadConfigFile(bool restoredFileExists, const char* locale, azn_attrlist_h_t, expbuf_s_t* buffer,
                                   azn_attrlist_h_t*) override {
        unsigned long status = 0;
        // After a restore without an old file the table is emptied.
        if (restoredFileExists || !restoring_) {
            jct_jmt_load(&status);
        } else {
            jct_jmt_clear(&status);
        }
        // Set even when the load failed, because a failed first reload is exactly what leads to
        // the second call.
        restoring_ = true;
        if (status == 0) return 0;
        add_output_line(QNFAD0371E, locale, buffer);
        add_output_code(status, locale, buffer);
        add_output_newline(buffer);
        return QNFAD0371E;
    }

private:
    bool restoring_ = false;  // the second reload is the one after a restore
};

// The junction name must last from the first step to the reload: getConfigFileName stores it in
// junction_ and removes it from the list, so reloadConfigFile could no longer read it from indata.
class FSSOConfUpdate : public ConfigFileUpdate {
public:
    unsigned long getConfigFileName(const char* locale, azn_attrlist_h_t indata, expbuf_s_t* buffer,
                                    azn_attrlist_h_t*, std::string* name) override {
        std::string file;
        const unsigned long status = fssoJunction(locale, indata, buffer, &junction_, &file);
        if (status != 0) return status;
        // What stays in the list is taken as file contents, one stanza per attribute. The file
        // name is handed out only after the deletion has worked, so a failure here ends the update
        // before the old file is moved aside.
        const azn_status_t rc = azn_attrlist_delete_entry(indata, kJunction);
        if (rc != 0) {
            add_output_line(QNFYT0201E, locale, buffer, "azn_attrlist_delete_entry", static_cast<unsigned long>(rc));
            return QNFYT0202E;
        }
        *name = file;
        return 0;
    }
    unsigned long rewriteConfigFile(const std::string& name, const char* locale, azn_attrlist_h_t indata,
                                    expbuf_s_t* buffer, azn_attrlist_h_t*) override {
        const unsigned long status = parse_attrs_to_stanza(name.c_str(), indata);
        if (status == 0) return 0;
        writeFailure(QNFAD0373E, name, status, locale, buffer);
        return QNFAD0373E;
    }
    unsigned long reloadConfigFile(bool, const char* locale, azn_attrlist_h_t, expbuf_s_t* buffer,
                                   azn_attrlist_h_t*) override {
        // The same test as in fssoJunction: "/web" passes 0, a label such as "web" passes 1. The
        // two places must agree, or the reload would look for another kind of junction than the
        // one whose file was rewritten.
        const unsigned long status = jct_reload_by_name(junction_.c_str(), junction_[0] == '/' ? 0 : 1);
        if (status == 0) return 0;
        add_output_line(QNFAD0375E, locale, buffer, junction_.c_str());
        add_output_code(status, locale, buffer);
        add_output_newline(buffer);
        return QNFAD0375E;
    }

private:
    std::string junction_;
};

// "file dynurl read" and "file jmt read".
template <unsigned long Failure>
class FileGetCmd : public RootCommand {
public:
    using RootCommand::RootCommand;
    unsigned long doHandleCommand(azn_creds_h_t, const char* locale, azn_attrlist_h_t, expbuf_s_t* buffer,
                                  azn_attrlist_h_t* outdata) override {
        // The template argument does two jobs: it selects the path here, and it is the heading and
        // returned status of a failure below. A value other than QNFAD0362E selects the junction
        // map.
        const std::string path = orEmpty(Failure == QNFAD0362E ? kxcfg.server_dynurl_map : kxcfg.junction_jmt_map);
        const unsigned long status = outdata != nullptr ? parse_kv_to_attrs(path.c_str(), outdata) : QNFYT0202E;
        if (status == 0) return 0;
        writeFailure(Failure, path, status, locale, buffer);
        return Failure;
    }
};

template <typename Update>
class FilePutCmd : public RootCommand {
public:
    using RootCommand::RootCommand;
    unsigned long doHandleCommand(azn_creds_h_t, const char* locale, azn_attrlist_h_t indata, expbuf_s_t* buffer,
                                  azn_attrlist_h_t* outdata) override {
        // Nothing is touched without new contents.
        if (!hasContents(indata)) {
            add_output_line(QNFAD0372E, locale, buffer);
            return QNFAD0372E;
        }
        // A new object for each run. JMTConfUpdate relies on this: with restoring_ left true from
        // an earlier run, its first reload would clear the table instead of loading the new file.
        Update update;
        return update.updateConfigFile(locale, indata, buffer, outdata);
    }
};

class FssoConfGetCmd : public RootCommand {
public:
    using RootCommand::RootCommand;
    unsigned long doHandleCommand(azn_creds_h_t, const char* locale, azn_attrlist_h_t indata, expbuf_s_t* buffer,
                                  azn_attrlist_h_t* outdata) override {
        std::string junction;
        std::string file;
        unsigned long status = fssoJunction(locale, indata, buffer, &junction, &file);
        if (status != 0) return status;
        status = outdata != nullptr ? parse_stanza_to_attrs(file.c_str(), outdata) : QNFYT0202E;
        if (status == 0) return 0;
        add_output_code(status, locale, buffer);
        add_output_newline(buffer);
        add_output_line(QNFAD0367E, locale, buffer, file.c_str());
        return QNFAD0367E;
    }
};

// Has no hasContents test, because these contents arrive as one attribute per stanza and not as
// file_contents. A missing junction is refused in getConfigFileName, before the old file is moved.
class FssoConfPutCmd : public RootCommand {
public:
    using RootCommand::RootCommand;
    unsigned long doHandleCommand(azn_creds_h_t, const char* locale, azn_attrlist_h_t indata, expbuf_s_t* buffer,
                                  azn_attrlist_h_t* outdata) override {
        FSSOConfUpdate update;
        return update.updateConfigFile(locale, indata, buffer, outdata);
    }
};

using DynConfGetCmd = FileGetCmd<QNFAD0362E>;
using JmtConfGetCmd = FileGetCmd<QNFAD0363E>;
using DynConfPutCmd = FilePutCmd<DynConfUpdate>;
using JmtConfPutCmd = FilePutCmd<JMTConfUpdate>;

// Command can't be deduced from the arguments, so each call names it. It selects the factory that
// is passed to the parser together with the syntax and the message numbers.
template <typename Command>
void add(commandHandler* handler, const char* syntax, unsigned long usage, unsigned long description) {
    handler->addParser(std::make_unique<KVWStdCmdParser>(syntax, usage, description,
                                                         std::make_unique<SimpleCommandFactory<Command>>(), true));
}

unsigned long confMgmtCmdSetup(commandHandler* handler) {
    add<DynConfGetCmd>(handler, "file dynurl read", QNFAD0346I, QNFAD0347I);
    add<DynConfPutCmd>(handler, "file dynurl write", QNFAD0348I, QNFAD0349I);
    add<JmtConfGetCmd>(handler, "file jmt read", QNFAD0350I, QNFAD0351I);
    add<JmtConfPutCmd>(handler, "file jmt write", QNFAD0352I, QNFAD0353I);
    add<FssoConfGetCmd>(handler, "file fsso read", QNFAD0354I, QNFAD0355I);
    add<FssoConfPutCmd>(handler, "file fsso write", QNFAD0356I, QNFAD0357I);
    return 0;
}

// A namespace-scope object, so its constructor receives the setup function without a call from
// this code. The setup function is only passed on here; the parsers are added when it is called
// with a handler.
const CommandFamilyRegistration registration(kConfMgmtCmdFamily, "configuration files", confMgmtCmdSetup);

}  // namespace
