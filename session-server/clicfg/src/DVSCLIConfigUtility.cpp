#include "DVSCLIConfigUtility.h"

#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "DVSCLIConfigFile.h"
#include "DVSCLIOptions.h"
#include "dvs/DVSStringIter.h"
#include "dvs/dvs_services.h"
#include "dvs/dvs_version.h"
#include "wsd_msgs.h"

const char* const DVSCLIConfigUtility::actionOpt = "action";
const char* const DVSCLIConfigUtility::rspFileOpt = "rspfile";
const char* const DVSCLIConfigUtility::rspFileStanza = "kvqlvclicfg";
const char* const DVSCLIConfigUtility::helpOpt = "help";
const char* const DVSCLIConfigUtility::silentOpt = "silent";
const char* const DVSCLIConfigUtility::interactiveOpt = "interactive";

namespace {

// "--help", "-?" and "--version" as the command line reads them (a
// leading "-" is taken off the word).
const char* const kLongHelpOpt = "-help";
const char* const kQuestionOpt = "?";
const char* const kLongVersionOpt = "-version";

bool present(DVSCmdLine& line, const char* option) {
    DVSStringRef value;
    return line.findOption(DVSString(option), &value) == 0;
}

DVSString valueOf(DVSCmdLine& line, const char* option) {
    DVSStringRef value;
    return line.findOption(DVSString(option), &value) == 0 ? DVSString(value) : DVSString();
}

}  // namespace

const char* DVSCLIConfigUtility::command(DVSCmdLine& line) {
    DVSStringRef name;
    return line.getCmdName(&name) == 0 ? name.getNullTermData() : "kvqlvclicfg";
}

void DVSCLIConfigUtility::banner() {
    if (bannerShown_) return;
    display_.display(wsd_banner);
    display_.displayBlankLine();
    bannerShown_ = true;
}

bool DVSCLIConfigUtility::answerRequest(DVSCmdLine& line) {
    if (present(line, kLongVersionOpt)) {
        display_.display("%s %s\n", "kvqlvclicfg", DVS_TOOLS_VERSION);
        return true;
    }
    if (!present(line, helpOpt) && !present(line, kLongHelpOpt) && !present(line, kQuestionOpt)) return false;
    const DVSString action = valueOf(line, actionOpt);
    if (present(line, actionOpt) && strcmp(action.getData(), "config") != 0) {
        display_.display(wsd_usage_general, command(line));
        return true;
    }
    banner();
    display_.display(wsd_usage_config, command(line));
    display_.display(wsd_usage_config_descr1);
    display_.display(wsd_usage_config_descr2);
    return true;
}

unsigned long DVSCLIConfigUtility::run(int argc, const char** argv) {
    DVSCmdLine line;
    if (const unsigned long st = line.initialize(argc, argv); st != 0) return st;
    // A request for help or for the version needs neither root nor a
    // configuration, and asks nothing.
    if (answerRequest(line)) return 0;
    if (getuid() != 0) {
        display_.display(WMPSD0306E);
        return WMPSD0306E;
    }
    DVSString action = valueOf(line, actionOpt);
    if (!present(line, actionOpt)) {
        if (const unsigned long st = determineDefaultAction(&action); st != 0) return st;
    }
    line.validated(DVSStringRef(actionOpt, -1));
    unsigned long result = 0;
    const std::string a = action.getData();
    if (a == "config") {
        result = configure(line);
        if (result == WMPSD0322I) {
            result = 0;
        } else if (result != 0) {
            display_.display(WMPSD0318I);
        }
    } else if (a == "unconfig") {
        result = unconfigure(line);
        if (result != 0) display_.display(WMPSD0320I);
    } else if (a == "upgrade") {
        result = upgrade(line);
        if (result != 0) {
            display_.displayBlankLine();
            display_.display(WMPSD0409E);
        }
    } else if (a == "name") {
        result = name(line);
    } else if (a == "status") {
        result = status(line, true);
    } else if (a == "version") {
        result = version(line);
    } else {
        display_.display(wsd_usage_general, command(line));
        return WMPSD0453E;
    }
    if (result == 0) {
        display_.log("Action: %s (OK)\n", a.c_str());
    } else {
        char* text = dvs_msg_get_msg(result, nullptr);
        display_.log("Action: %s (%s)\n", a.c_str(), text != nullptr ? text : "");
        free(text);
    }
    return result;
}

unsigned long DVSCLIConfigUtility::determineDefaultAction(DVSString* action) {
    DVSCLIConfigFile file;
    if (!file.fileExists()) {
        action->set("config");
        return 0;
    }
    display_.display(wsd_banner);
    display_.displayBlankLine();
    display_.displayBlankLine();
    bannerShown_ = true;
    DVSString answer;
    DVSCLIOptionsConsole::retrieve(wsd_prompt_unconfigure, answer);
    if (answer.getData()[0] == 'y' || answer.getData()[0] == 'Y') {
        action->set("unconfig");
        return 0;
    }
    return WMPSD0322I;
}

unsigned long DVSCLIConfigUtility::validateCommandLine(DVSCmdLine& line, const char* action, int usage) {
    unsigned long result = 0;
    DVSCmdLine::Table& invalid = line.invalidOptions();
    if (invalid.count() > 0) {
        display_.display(usage, command(line));
        invalid.forEach([&](const DVSString& option, const DVSCmdLine::Option&) {
            display_.display(WMPSD0307E, option.getData(), action);
            display_.displayBlankLine();
        });
        result = WMPSD0453E;
    }
    DVSCmdLine::Table& duplicates = line.duplicateOptions();
    if (duplicates.count() > 0) {
        if (result == 0) display_.display(usage, command(line));
        duplicates.forEach([&](const DVSString& option, const DVSCmdLine::Option& repeated) {
            DVSStringRef first;
            line.findOption(option, &first);
            display_.display(WMPSD0308E, repeated.value.getData(), option.getData(), first.getNullTermData());
            display_.displayBlankLine();
        });
        result = WMPSD0453E;
    }
    return result;
}

unsigned long DVSCLIConfigUtility::configure(DVSCmdLine& line) {
    banner();
    display_.flushOutputBuffer();
    DVSCLIConfigFile file;
    if (file.fileExists()) {
        display_.display(WMPSD0321E);
        return WMPSD0321E;
    }
    const DVSString rsp = valueOf(line, rspFileOpt);
    if (rsp.getLen() > 0) {
        line.validated(DVSStringRef(rspFileOpt, -1));
        if (const unsigned long st = line.loadRspFile(DVSStringRef(rsp), DVSStringRef(rspFileStanza, -1)); st != 0)
            return st;
    }
    display_.display(WMPSD0303I);
    DVSCLIConfigOptions options;
    unsigned long st = options.loadOptions(line);
    const unsigned long checked = validateCommandLine(line, "config", wsd_usage_config);
    if (st == 0) st = checked;
    if (st != 0) return st;
    display_.display(WMPSD0314I);
    const char* integration = options.getOption(DVSString(DVSCLIConfigOptions::zelIntegrationOpt));
    const bool integrate = integration == nullptr || DVSCLIValidateOption::selects(integration);
    const char* aznFile = options.getOption(DVSString(DVSCLIConfigOptions::aznAppCfgFileOpt));
    if (integrate) {
        uint32_t status = 0;
        zknStanzaFile* azn = zknStzFileOpen(aznFile != nullptr ? aznFile : "", ZKN_STZ_READ_WRITE, &status);
        if (azn == nullptr) return status;
        dvsStzAddStanza(azn, "aznapi-admin-services");
        if (azn->status == 0) zknStzAddEntry(azn, "dvqlv_admsvc", "dvqlv_admsvc");
        const uint32_t added = azn->status;
        zknStzFileClose(azn);
        if (added != 0) {
            display_.display(static_cast<int>(added));
            return added;
        }
    }
    file.deleteFile();
    const char* ssl = options.getOption(DVSString(DVSCLIConfigOptions::sslEnabledOpt));
    const bool tls = ssl == nullptr || DVSCLIValidateOption::selects(ssl);
    struct Write {
        bool when;
        unsigned long (DVSCLIConfigFile::*set)(const char*);
        const char* value;
    } writes[] = {
        {integrate, &DVSCLIConfigFile::setAppConfigFileName, aznFile},
        {true, &DVSCLIConfigFile::setPoolSize, "20"},
        {true, &DVSCLIConfigFile::setTimeout, "45"},
        {tls, &DVSCLIConfigFile::setKeyFile, options.getOption(DVSString(DVSCLIConfigOptions::sslKeyFileOpt))},
        {tls, &DVSCLIConfigFile::setKeyFileStash, options.getOption(DVSString(DVSCLIConfigOptions::sslKeyFileStashOpt))},
        {tls, &DVSCLIConfigFile::setKeyFileLabel, options.getOption(DVSString(DVSCLIConfigOptions::sslKeyFileLabelOpt))},
        {true, &DVSCLIConfigFile::setLocation, options.getOption(DVSString(DVSCLIConfigOptions::webSvcLocationOpt))},
        {true, &DVSCLIConfigFile::setInstances, options.getOption(DVSString(DVSCLIConfigOptions::instancesOpt))},
    };
    for (const Write& w : writes) {
        if (!w.when || w.value == nullptr) continue;
        if (const unsigned long written = (file.*w.set)(w.value); written != 0) return written;
    }
    if (integrate) display_.display(WMPSD0316I);
    display_.display(WMPSD0317I);
    return 0;
}

unsigned long DVSCLIConfigUtility::unconfigure(DVSCmdLine& line) {
    banner();
    display_.display(WMPSD0303I);
    DVSCLIUnconfigOptions options;
    unsigned long st = options.loadOptions(line);
    const unsigned long checked = validateCommandLine(line, "unconfig", wsd_usage_general);
    if (st == 0) st = checked;
    if (st != 0) return st;
    display_.display(WMPSD0315I);
    const char* aznFile = options.getOption(DVSString("aznapi_app_config_file"));
    if (aznFile != nullptr) {
        uint32_t status = 0;
        zknStanzaFile* azn = zknStzFileOpen(aznFile, ZKN_STZ_READ_WRITE, &status);
        if (azn == nullptr) return status;
        zknStzDeleteEntry(azn, "aznapi-admin-services", "dvqlv_admsvc");
        // The configuration appended the stanza when it was missing; left
        // without entries it goes too, so that the file reads as before.
        dvsStzDeleteEmptyStanza(azn, "aznapi-admin-services");
        zknStzFileClose(azn);
    }
    DVSCLIConfigFile().deleteFile();
    if (aznFile != nullptr) display_.display(WMPSD0316I);
    display_.display(WMPSD0319I);
    return 0;
}

unsigned long DVSCLIConfigUtility::upgrade(DVSCmdLine& line) {
    if (present(line, silentOpt)) {
        display_.setQuiet(true);
        line.validated(DVSStringRef(silentOpt, -1));
    }
    banner();
    display_.display(WMPSD0303I);
    DVSCLIUnconfigOptions options;
    unsigned long st = options.loadOptions(line);
    const unsigned long checked = validateCommandLine(line, "upgrade", wsd_usage_general);
    if (st == 0) st = checked;
    if (st != 0) return st;
    display_.display(WMPSD0410I);
    const char* aznFile = options.getOption(DVSString("aznapi_app_config_file"));
    if (aznFile == nullptr) return WMPSD0323I;
    uint32_t status = 0;
    zknStanzaFile* azn = zknStzFileOpen(aznFile, ZKN_STZ_READ_WRITE, &status);
    if (azn == nullptr) return status;
    DVSCLIConfigFile file;
    std::string locations;
    const char* copied[] = {"pool-size", "timeout", "ssl-keyfile", "ssl-keyfile-stash", "ssl-keyfile-label"};
    std::string values[5];
    if (zknStzMoveStanza(azn, "qlv-admin-service")) {
        for (int more = zknStzMoveFirstEntry(azn); more && azn->key != nullptr; more = zknStzMoveNextEntry(azn)) {
            const std::string value = azn->value != nullptr ? azn->value : "";
            if (strcmp(azn->key, "url") == 0) {
                size_t at = 0;
                for (;;) {
                    const size_t comma = value.find(',', at);
                    const std::string url = value.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
                    // The host and port follow the scheme's two slashes.
                    const size_t start = url.find("//");
                    if (start != std::string::npos) {
                        const std::string rest = url.substr(start + 2);
                        locations += (locations.empty() ? "" : ",") + rest.substr(0, rest.find('/'));
                    }
                    if (comma == std::string::npos) break;
                    at = comma + 1;
                }
            }
            for (int i = 0; i < 5; ++i)
                if (strcmp(azn->key, copied[i]) == 0) values[i] = value;
        }
    }
    azn->status = 0;
    // The older configuration's key database is taken over only when the
    // toolkit will open it; nothing is changed otherwise.
    if (!values[2].empty() && !values[3].empty()) {
        if (const unsigned long refused = DVSCLIValidateOption::keyDatabase(values[2].c_str(), values[3].c_str());
            refused != 0) {
            zknStzFileClose(azn);
            return refused;
        }
    }
    st = file.setLocation(locations.c_str());
    if (st == 0) st = file.setInstances(DVSCLIConfigOptions::m_defInstance);
    unsigned long (DVSCLIConfigFile::*setters[])(const char*) = {
        &DVSCLIConfigFile::setPoolSize, &DVSCLIConfigFile::setTimeout, &DVSCLIConfigFile::setKeyFile,
        &DVSCLIConfigFile::setKeyFileStash, &DVSCLIConfigFile::setKeyFileLabel};
    for (int i = 0; i < 5 && st == 0; ++i)
        if (!values[i].empty()) st = (file.*setters[i])(values[i].c_str());
    dvsStzDeleteStanza(azn, "qlv-admin-service");
    zknStzFileClose(azn);
    if (st != 0) return st;
    display_.display(WMPSD0411I);
    return 0;
}

unsigned long DVSCLIConfigUtility::status(DVSCmdLine& line, bool validate) {
    if (validate) {
        if (const unsigned long st = validateCommandLine(line, "status", wsd_usage_general); st != 0) return st;
    }
    return DVSCLIConfigFile().fileExists() ? wsd_configured : wsd_not_configured;
}

unsigned long DVSCLIConfigUtility::name(DVSCmdLine& line) {
    if (const unsigned long st = validateCommandLine(line, "name", wsd_usage_general); st != 0) return st;
    display_.display(wsd_ext_name);
    return 0;
}

unsigned long DVSCLIConfigUtility::version(DVSCmdLine& line) {
    if (const unsigned long st = validateCommandLine(line, "version", wsd_usage_general); st != 0) return st;
    display_.display("%s", DVS_TOOLS_VERSION);
    display_.displayBlankLine();
    return 0;
}
