// The option names, their tables and help, and the option reports.
#include "zkn_config_options.h"

#include "zkn/zkn_cmd_line.h"
#include "zkn_config.h"
#include "zkn_config_io.h"

const char* const zknActionOpt = "action";
const char* const zknAdminIDOpt = "admin_id";
const char* const zknAdminPwdOpt = "admin_pwd";
const char* const zknHostNameOpt = "host";
const char* const zknAuthPortOpt = "auth_port";
const char* const zknWebServerOpt = "web_server";
const char* const zknIISFilterOpt = "iis_filter";
const char* const zknIISExtRequestURIOpt = "iis_ext_request_uri";
const char* const zknWebDirectoryOpt = "web_directory";
const char* const zknVHostsOpt = "vhosts";
const char* const zknRspFileOpt = "rspfile";
const char* const zknSSLEnableOpt = "ssl_enable";
const char* const zknKeyfileOpt = "keyfile";
const char* const zknKeyPwdOpt = "key_pwd";
const char* const zknKeyLabelOpt = "key_label";
const char* const zknSSLPortOpt = "ssl_port";
const char* const zknUsageOpt = "usage";
const char* const zknQuestionOpt = "?";
const char* const zknOperationsOpt = "operations";
const char* const zknHelpOpt = "help";
const char* const zknForceOpt = "force";
const char* const zknRemoveOpt = "remove";
const char* const zknInteractiveOpt = "interactive";
const char* const zknVersionOpt = "version";
const char* const zknDebugOpt = "debug";

namespace {

struct OptionRow {
    unsigned int help;
    const char* const* name;
};

const OptionRow zknConfigOptionsTable[] = {
    {zkncfg_help_admin_id, &zknAdminIDOpt},     {zkncfg_help_admin_pwd, &zknAdminPwdOpt},
    {zkncfg_help_host, &zknHostNameOpt},        {zkncfg_help_auth_port, &zknAuthPortOpt},
    {zkncfg_help_web_server, &zknWebServerOpt}, {zkncfg_help_iis_filter, &zknIISFilterOpt},
    {0, &zknIISExtRequestURIOpt},               {zkncfg_help_web_directory, &zknWebDirectoryOpt},
    {zkncfg_help_vhosts, &zknVHostsOpt},        {zkncfg_help_rspfile, &zknRspFileOpt},
    {zkncfg_help_ssl_enable, &zknSSLEnableOpt}, {zkncfg_help_keyfile, &zknKeyfileOpt},
    {zkncfg_help_key_pwd, &zknKeyPwdOpt},       {zkncfg_help_key_label, &zknKeyLabelOpt},
    {zkncfg_help_ssl_port, &zknSSLPortOpt},     {zkncfg_help_usage, &zknUsageOpt},
    {zkncfg_help_question, &zknQuestionOpt},    {zkncfg_help_operations, &zknOperationsOpt},
    {zkncfg_help_help, &zknHelpOpt},            {zkncfg_help_interactive, &zknInteractiveOpt},
    {zkncfg_help_version, &zknVersionOpt},      {0, &zknDebugOpt},
};

const OptionRow zknUnconfigOptionsTable[] = {
    {zkncfg_help_admin_id, &zknAdminIDOpt},   {zkncfg_help_admin_pwd, &zknAdminPwdOpt},
    {zkncfg_help_force, &zknForceOpt},        {zkncfg_help_remove, &zknRemoveOpt},
    {zkncfg_help_vhosts, &zknVHostsOpt},      {zkncfg_help_rspfile, &zknRspFileOpt},
    {zkncfg_help_usage, &zknUsageOpt},        {zkncfg_help_question, &zknQuestionOpt},
    {zkncfg_help_operations, &zknOperationsOpt}, {zkncfg_help_help, &zknHelpOpt},
    {zkncfg_help_interactive, &zknInteractiveOpt}, {0, &zknDebugOpt},
};

template <size_t N>
ZKNConfigOptionsHashTable* build(const OptionRow (&rows)[N]) {
    auto* table = new ZKNConfigOptionsHashTable(nullptr, 19, true);
    for (const OptionRow& row : rows)
        table->add(new (nullptr) ZKNString(*row.name, -1), new ZKNHashKeyT<unsigned int>(row.help));
    return table;
}

// The help id of a name in a table, 0 when it has none.
unsigned int helpOf(ZKNConfigOptionsHashTable* table, const std::string& name) {
    const ZKNHashKeyT<unsigned int>* id = table->find(ZKNString(name.c_str(), static_cast<int>(name.size())));
    return id != nullptr ? id->getValue() : 0;
}

}  // namespace

// The tables live until the process ends.
ZKNConfigOptionsHashTable* zkn_config_options() {
    static ZKNConfigOptionsHashTable* table = build(zknConfigOptionsTable);
    return table;
}

ZKNConfigOptionsHashTable* zkn_unconfig_options() {
    static ZKNConfigOptionsHashTable* table = build(zknUnconfigOptionsTable);
    return table;
}

bool zkncfg_option(const ZKNCmdLine& cmd, const char* name, std::string* value) {
    ZKNStringRef ref;
    if (cmd.findOption(ZKNString(name, -1), ref) != 0) return false;
    if (value != nullptr) value->assign(ref.getData(), static_cast<size_t>(ref.getLen()));
    return true;
}

void zkncfg_validated(ZKNCmdLine& cmd, const char* name) { cmd.validated(ZKNString(name, -1)); }

void zkncfg_show_help(ZKNConfigIO& io, int action, bool hasValue, const std::string& value) {
    std::vector<std::pair<ZKNConfigOptionsHashTable*, unsigned long>> tables;
    if (action != 0) tables.push_back({zkn_config_options(), zkncfg_config_options_heading});
    if (action != 1) tables.push_back({zkn_unconfig_options(), zkncfg_unconfig_options_heading});
    if (!hasValue || value.empty()) {
        for (const auto& [table, heading] : tables) {
            io.display(heading);
            table->forEach([&io](const ZKNString&, const ZKNHashKeyT<unsigned int>* help) {
                if (help->getValue() != 0) io.display(help->getValue());
            });
            io.displayBlankLine();
        }
        return;
    }
    // Items split at commas; blanks before an item are skipped, blanks after
    // it belong to it.
    size_t at = 0;
    while (at <= value.size()) {
        while (at < value.size() && value[at] == ' ') ++at;
        const size_t comma = value.find(',', at);
        const std::string item = value.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
        for (const auto& entry : tables) {
            const unsigned int help = helpOf(entry.first, item);
            if (help != 0) {
                io.display(help);
                break;
            }
        }
        if (comma == std::string::npos) break;
        at = comma + 1;
    }
    io.displayBlankLine();
}

void zkncfg_show_usage(ZKNConfigIO& io, int action, const std::string& name) {
    io.display(action == 1 ? zkncfg_usage_config : action == 0 ? zkncfg_usage_unconfig : zkncfg_usage_none,
               name.c_str());
}

void zkncfg_show_operations(ZKNConfigIO& io, int action, const std::string& name) {
    io.display(action == 1   ? zkncfg_operations_config
               : action == 0 ? zkncfg_operations_unconfig
                             : zkncfg_usage_none,
               name.c_str());
}

bool zkncfg_report_invalid_options(ZKNConfigIO& io, ZKNCmdLine& cmd, bool noWebServerConfigurator) {
    // Both tables are built now, after every component marked its options.
    cmd.invalidOptions();
    const ZKNCmdLine::OptionTableUTF8& invalid = cmd.invalidOptionsUTF8();
    if (invalid.getCount() == 0) return false;
    if (noWebServerConfigurator) io.display(DVZCO0438W);
    invalid.forEach([&io](const ZKNString& name, const ZKNCmdLine::OptionUTF8* o) {
        const std::string n(name.getData(), static_cast<size_t>(name.getLen()));
        if (o->sourceFile.isEmpty())
            io.display(DVZCO0432E, n.c_str());
        else
            io.display(DVZCO0433E, n.c_str(), o->sourceStanza.getNullTermData(), o->sourceFile.getNullTermData());
        io.displayBlankLine();
    });
    return true;
}

bool zkncfg_report_duplicate_options(ZKNConfigIO& io, ZKNCmdLine& cmd) {
    const ZKNCmdLine::OptionTableUTF8& duplicates = cmd.duplicateOptionsUTF8();
    if (duplicates.getCount() == 0) return false;
    duplicates.forEach([&io, &cmd](const ZKNString& name, const ZKNCmdLine::OptionUTF8* o) {
        std::string retained;
        const std::string n(name.getData(), static_cast<size_t>(name.getLen()));
        zkncfg_option(cmd, n.c_str(), &retained);
        if (o->sourceFile.isEmpty())
            io.display(DVZCO0434E, o->value.getNullTermData(), n.c_str(), retained.c_str());
        else
            io.display(DVZCO0435E, o->value.getNullTermData(), n.c_str(), o->sourceStanza.getNullTermData(),
                       o->sourceFile.getNullTermData(), retained.c_str());
        io.displayBlankLine();
    });
    return true;
}
