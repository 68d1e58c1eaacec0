/*
 * Gathers the options of a configure or unconfigure action, checks them and keeps them by name in
 * the table that getOption() reads. loadOptions() settles whether questions may be asked and calls
 * the action's own getOptions(). For configuring, values pass through a console object that holds
 * each value beside its default: first the command line, then the defaults from configuration
 * files, then the prompts, and last the checks. An empty string means "not given" throughout.
 * Messages go through DVSCLIDisplay::theDisplay(), so a display must exist before any of this
 * runs.
 */
#include "DVSCLIOptions.h"

#include <stdio.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>

#include <openssl/crypto.h>

#include <new>
#include <string>
#include <vector>

#include "DVSCLIDisplay.h"
#include "dvs/dvs_services.h"
#include "tlk/tlk.h"
#include "tlk/tlk_keydb_file.h"
#include "wsc_msgs.h"
#include "wsd_msgs.h"

// These names, without the leading dash, serve both to look an option up on the command line and
// as its key in the options table.
const char* const DVSCLIConfigOptions::zelIntegrationOpt = "zel_integration";
const char* const DVSCLIConfigOptions::aznAppCfgFileOpt = "aznapi_app_config_file";
const char* const DVSCLIConfigOptions::webSvcLocationOpt = "webservice_location";
const char* const DVSCLIConfigOptions::instancesOpt = "instances";
const char* const DVSCLIConfigOptions::sslEnabledOpt = "ssl_enable";
const char* const DVSCLIConfigOptions::sslKeyFileOpt = "sslkeyfile";
const char* const DVSCLIConfigOptions::sslKeyFileStashOpt = "sslkeyfile_stash";
const char* const DVSCLIConfigOptions::sslKeyFileLabelOpt = "sslkeyfile_label";
// The instance used when neither the command line nor the configuration file gives one.
const char* const DVSCLIConfigOptions::m_defInstance = "VUruz";

namespace {

DVSCLIDisplay& out() { return *DVSCLIDisplay::theDisplay(); }

DVSString given(DVSCmdLine& line, const char* name) {
    DVSStringRef value;
    return line.findOption(DVSString(name), &value) == 0 ? DVSString(value) : DVSString();
}

bool yes(const DVSString& text) { return strcasecmp(text.getData(), "yes") == 0; }

// A refusal's message and a blank line; its status.
unsigned long refused(unsigned long message, const char* file, const char* other = nullptr) {
    if (other != nullptr)
        out().display(static_cast<int>(message), file, other);
    else
        out().display(static_cast<int>(message), file);
    out().displayBlankLine();
    return message;
}

// A stanza entry of a configuration file, read-only.
unsigned long readEntry(const char* path, const char* stanza, const char* key, DVSString* out) {
    // Emptied first, so a missing stanza or key gives status 0 and an empty text. Only a file that
    // cannot be opened is an error.
    out->set("");
    uint32_t status = 0;
    zknStanzaFile* file = zknStzFileOpen(path, ZKN_STZ_READ_ONLY, &status);
    if (file == nullptr) return status;
    if (zknStzMoveEntry(file, stanza, key) && file->value != nullptr) out->set(file->value);
    zknStzFileClose(file);
    return 0;
}

}  // namespace

// Whatever stat() can reach passes, a directory or a device too; keyDatabase() therefore tests for
// a regular file itself.
bool DVSCLIValidateOption::isFile(const char* path) {
    struct stat st;
    return path != nullptr && *path != '\0' && stat(path, &st) == 0;
}

// The stash comes first because its password is needed to open the database. Each failure has its
// own message: a stash with unsafe access, a stash that cannot be read, a password that does not
// fit, and a file that is no key database.
unsigned long DVSCLIValidateOption::keyDatabase(const char* keyFile, const char* stash) {
    std::string password;
    switch (tlk_keydb::readStash(stash, &password)) {
        case TLK_OK: break;
        case TLK_ERR_STASH_UNSAFE: return refused(WMPSD0455E, stash);
        default: return refused(WMPSD0457E, stash);
    }
    std::vector<tlk_keydb::Entry> entries;
    // This start value stands when the key file is missing or not a regular file, so such a name
    // is reported as no key database without being opened.
    int rc = TLK_ERR_KEYRING_FORMAT;
    // Only a regular file is read: a pipe or a device named here would
    // hold the program up, and is no key database anyway.
    struct stat st {};
    if (stat(keyFile, &st) == 0 && S_ISREG(st.st_mode)) rc = tlk_keydb::read(keyFile, password, &entries);
    // Only whether the database opens matters here, so its entries are released unused and the
    // password is wiped before the result is looked at.
    tlk_keydb::release(&entries);
    OPENSSL_cleanse(password.data(), password.size());
    if (rc == TLK_OK) return 0;
    return rc == TLK_ERR_KEYRING_PASSWORD ? refused(WMPSD0456E, stash, keyFile) : refused(WMPSD0454E, keyFile);
}

bool DVSCLIValidateOption::isBool(const char* text) {
    for (const char* word : {"y", "yes", "true", "n", "no", "false"})
        if (strcasecmp(text, word) == 0) return true;
    return false;
}

// No more answers will come: the input ended, or it cannot be read (closed).
bool DVSCLIOptionsConsole::inputEnded() { return feof(stdin) || ferror(stdin); }

// On end of input the value stays as it was, and the status is 0 as well, so a caller that repeats
// its question has to ask inputEnded() itself.
unsigned long DVSCLIOptionsConsole::retrieve(int message, DVSString& value) {
    out().display(message);
    if (value.getLen() > 0) out().display(" [%s]", value.getData());
    out().display(" : ");
    // The prompt has no newline and may still sit in a buffer; without the flush the program would
    // wait for an answer to a question nobody sees.
    out().flushOutputBuffer();
    char line[200];
    if (fgets(line, sizeof line, stdin) == nullptr) return 0;
    out().log("%s", line);
    // Line ends of either kind go: "h:1\r\n" has length 5 and is cut to the 3 characters "h:1". A
    // bare newline becomes length 0 and leaves the value alone.
    size_t length = strlen(line);
    while (length > 0 && (line[length - 1] == '\n' || line[length - 1] == '\r')) line[--length] = '\0';
    if (length > 0) value.set(line);
    return 0;
}

// A value already given is not asked for. Otherwise the fallback becomes the value, which makes
// retrieve() show it in brackets and keep it on an empty answer.
void DVSCLIOptionsConsole::askUntil(int message, DVSString& value, const DVSString& fallback, bool needFile) {
    if (value.getLen() > 0) return;
    value.set(fallback);
    for (;;) {
        retrieve(message, value);
        if (value.getLen() == 0) {
            out().display(WMPSD0313E);
            out().displayBlankLine();
            out().displayBlankLine();
            // Without this test an ended or closed input would repeat the question forever. The
            // value stays empty and getOptions() later lists the option as missing.
            if (inputEnded()) return;
            continue;
        }
        if (needFile && !DVSCLIValidateOption::isFile(value.getData())) {
            out().display(WMPSD0312E);
            out().displayBlankLine();
            out().displayBlankLine();
            // Leaving here keeps the bad name, which getOptions() then refuses. If there is more
            // input, the name is cleared so that it is not offered as the default of the next
            // question.
            if (inputEnded()) return;
            value.set("");
            continue;
        }
        return;
    }
}

// Asked once, with no check here: getOptions() tests the answer and ends the action when it is no
// boolean. useSSL() works the same way.
void DVSCLIOptionsConsole::getZELIntegration() {
    if (integration.getLen() > 0) return;
    integration.set(integrationDefault);
    retrieve(wsd_prompt_integration, integration);
}

void DVSCLIOptionsConsole::getAZNAppCfgFile() { askUntil(wsd_prompt_azn_cfg, aznFile, aznFileDefault, true); }
void DVSCLIOptionsConsole::getWSLocation() { askUntil(wsd_prompt_location, locations, locationsDefault, false); }
void DVSCLIOptionsConsole::getInstances() { askUntil(wsd_prompt_instances, instances, instancesDefault, false); }

void DVSCLIOptionsConsole::useSSL() {
    if (ssl.getLen() > 0) return;
    ssl.set("y");
    retrieve(wsd_prompt_ssl, ssl);
}

void DVSCLIOptionsConsole::getSSLKeyFile() { askUntil(wsd_prompt_keyfile, keyFile, keyFileDefault, true); }
void DVSCLIOptionsConsole::getSSLKeyFileStash() { askUntil(wsd_prompt_stash, stash, stashDefault, true); }

// The label may stay empty, so an empty answer is accepted and not asked again.
void DVSCLIOptionsConsole::getSSLKeyFileLabel() {
    if (label.getLen() > 0) return;
    label.set(labelDefault);
    retrieve(wsd_prompt_label, label);
}

// Questions are allowed unless the command line sets "interactive" to false.
unsigned long DVSCLIOptions::loadOptions(DVSCmdLine& line) {
    bool interactive = true;
    bool flag = true;
    if (line.findOption(DVSString("interactive"), &flag) == 0) interactive = flag;
    line.validated(DVSStringRef("interactive", -1));
    return getOptions(line, interactive);
}

// The table keeps both strings once add() succeeds. When an allocation or add() fails they are
// deleted here, and the caller gets a status rather than an exception.
unsigned long DVSCLIOptions::addOption(const DVSString& name, const DVSStringRef& value) {
    auto* key = new (std::nothrow) DVSString(name);
    auto* text = new (std::nothrow) DVSString(value);
    if (key == nullptr || text == nullptr || !options_.add(key, text)) {
        delete key;
        delete text;
        out().display(WMPSC0151E);
        return WMPSC0151E;
    }
    return 0;
}

// Null when the option was never entered, for example the key file when SSL is off.
const char* DVSCLIOptions::getOption(const DVSString& name) const {
    const DVSString* value = options_.find(name);
    return value != nullptr ? value->getData() : nullptr;
}

unsigned long DVSCLIConfigOptions::getOptions(DVSCmdLine& line, bool interactive) {
    DVSCLIOptionsConsole c;
    c.integration = given(line, zelIntegrationOpt);
    c.aznFile = given(line, aznAppCfgFileOpt);
    c.locations = given(line, webSvcLocationOpt);
    c.instances = given(line, instancesOpt);
    c.ssl = given(line, sslEnabledOpt);
    c.keyFile = given(line, sslKeyFileOpt);
    c.stash = given(line, sslKeyFileStashOpt);
    c.label = given(line, sslKeyFileLabelOpt);
    // Questions are needed only when a required value is absent. A location with "ssl_enable no"
    // is enough to ask nothing; "ssl_enable yes" with a key file but no stash starts the prompts.
    // Integration, instances and label have no part in this unless integration is "yes", which
    // requires the hosting file.
    const bool prompting = !(c.locations.getLen() > 0 && c.ssl.getLen() > 0 &&
                             (!yes(c.integration) || c.aznFile.getLen() > 0) &&
                             (!yes(c.ssl) || (c.keyFile.getLen() > 0 && c.stash.getLen() > 0)));

    // Defaults.
    DVSCLIConfigFile file;
    // Naming a hosting file implies integration: with no integration value given, the default is
    // "yes" if that file was given and "no" if not.
    c.integrationDefault.set(c.integration.getLen() > 0 ? c.integration.getData()
                                                         : c.aznFile.getLen() > 0 ? "yes" : "no");
    if (c.aznFile.getLen() > 0) {
        c.aznFileDefault.set(c.aznFile);
    } else {
        const char* kv = dvs_get_path(DVS_KV_DIR);
        const std::string candidate = std::string(kv != nullptr ? kv : "") + "etc/ytacld.conf";
        if (DVSCLIValidateOption::isFile(candidate.c_str())) c.aznFileDefault.set(candidate.c_str());
    }
    if (c.locations.getLen() > 0) c.locationsDefault.set(c.locations);
    else file.getLocation(&c.locationsDefault, true);
    if (c.instances.getLen() > 0) c.instancesDefault.set(c.instances);
    else if (file.getInstances(&c.instancesDefault, true) != 0) c.instancesDefault.set(m_defInstance);
    // Ties each key setting to its default, its getter in the configuration file and its entry in
    // the hosting file's "ssl" stanza. The members are references, so setting a fallback writes
    // into the console object.
    struct KeyDefault {
        DVSString& given;
        DVSString& fallback;
        unsigned long (DVSCLIConfigFile::*fromFile)(DVSString*, bool);
        const char* sslKey;
    } keys[] = {{c.keyFile, c.keyFileDefault, &DVSCLIConfigFile::getKeyFile, "ssl-keyfile"},
                {c.stash, c.stashDefault, &DVSCLIConfigFile::getKeyFileStash, "ssl-keyfile-stash"},
                {c.label, c.labelDefault, &DVSCLIConfigFile::getKeyFileLabel, "ssl-keyfile-label"}};
    for (KeyDefault& k : keys) {
        if (k.given.getLen() > 0) {
            k.fallback.set(k.given);
        } else if ((file.*k.fromFile)(&k.fallback, true) != 0 && c.aznFileDefault.getLen() > 0) {
            // The hosting file is asked only when the program's own file has no answer. Failing to
            // open it ends the gathering with that status; an absent entry just leaves the default
            // empty.
            if (const unsigned long st = readEntry(c.aznFileDefault.getData(), "ssl", k.sslKey, &k.fallback); st != 0)
                return st;
        }
    }

    auto refuse = [&](const char* option) {
        out().display(WMPSD0307E, option, "config");
        out().displayBlankLine();
        out().display(WMPSD0311E);
        out().displayBlankLine();
        return WMPSD0311E;
    };
    if (prompting && interactive) {
        c.getZELIntegration();
        if (!DVSCLIValidateOption::isBool(c.integration.getData())) return refuse(zelIntegrationOpt);
        if (DVSCLIValidateOption::selects(c.integration.getData())) {
            // An answer such as "y" or "true" selects the feature, but the tests below compare
            // with the whole word "yes", so it is rewritten.
            c.integration.set("yes");
            c.getAZNAppCfgFile();
        }
        c.getWSLocation();
        c.getInstances();
        c.useSSL();
        if (!DVSCLIValidateOption::isBool(c.ssl.getData())) return refuse(sslEnabledOpt);
        if (DVSCLIValidateOption::selects(c.ssl.getData())) {
            c.ssl.set("yes");
            c.getSSLKeyFile();
            c.getSSLKeyFileStash();
            c.getSSLKeyFileLabel();
        }
    }
    // Only these two take their defaults without a prompt. A location default from a file does not
    // fill the gap in a run that may not ask.
    if (c.integration.getLen() == 0) c.integration.set(c.integrationDefault);
    if (c.instances.getLen() == 0) c.instances.set(c.instancesDefault);

    unsigned long result = 0;
    std::string missing;
    // Checks one value, stores it and marks its name as validated. An empty value skips the check
    // and is noted as missing if it is required. Errors do not stop the sequence, so one run
    // reports all the options that are wrong or absent.
    auto enter = [&](const char* name, const DVSString& value, bool (*check)(const char*), bool mayBeEmpty) {
        if (value.getLen() > 0 && !check(value.getData())) {
            out().display(WMPSD0307E, name, "config");
            out().display(WMPSD0311E);
            result = WMPSD0311E;
        }
        if (value.getLen() == 0 && !mayBeEmpty) missing += (missing.empty() ? "" : ", ") + std::string(name);
        if (const unsigned long st = addOption(DVSString(name), DVSStringRef(value)); st != 0) result = st;
        line.validated(DVSStringRef(name, -1));
    };
    enter(zelIntegrationOpt, c.integration, DVSCLIValidateOption::isBool, false);
    if (yes(c.integration)) enter(aznAppCfgFileOpt, c.aznFile, DVSCLIValidateOption::isFile, false);
    enter(webSvcLocationOpt, c.locations, DVSCLIValidateOption::noValidation, false);
    enter(instancesOpt, c.instances, DVSCLIValidateOption::noValidation, false);
    enter(sslEnabledOpt, c.ssl, DVSCLIValidateOption::isBool, false);
    // With SSL off the key options are not entered, hence not marked as validated either.
    if (yes(c.ssl)) {
        enter(sslKeyFileOpt, c.keyFile, DVSCLIValidateOption::isFile, false);
        enter(sslKeyFileStashOpt, c.stash, DVSCLIValidateOption::isFile, false);
        if (c.label.getLen() > 0) enter(sslKeyFileLabelOpt, c.label, DVSCLIValidateOption::noValidation, true);
        // Whichever way they came (options, response file, prompts or the
        // files' defaults), what is written is a key database and a stash
        // the toolkit will open.
        if (result == 0 && DVSCLIValidateOption::isFile(c.keyFile.getData()) &&
            DVSCLIValidateOption::isFile(c.stash.getData()))
            result = DVSCLIValidateOption::keyDatabase(c.keyFile.getData(), c.stash.getData());
    }
    // Missing options decide the status even when another option was also refused: the names are
    // shown together, as in "webservice_location, ssl_enable".
    if (!missing.empty()) {
        out().display(WMPSD0309E, missing.c_str());
        return WMPSD0310E;
    }
    return result;
}

// Needs nothing from the command line: the hosting file's name comes from the configuration file.
// If none is recorded the status is still 0 and getOption() finds nothing.
unsigned long DVSCLIUnconfigOptions::getOptions(DVSCmdLine&, bool) {
    DVSCLIConfigFile file;
    DVSString name;
    if (file.getAppConfigFileName(&name, true) == 0) return addOption(DVSString("aznapi_app_config_file"), DVSStringRef(name));
    return 0;
}
