// The main flow of the configuration program.
#include "zkncfg_flow.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "kv/kv_base.h"
#include "zkn/zkn_cmd_line.h"
#include "zkn/zkn_file.h"
#include "zkn/zkn_msg_init.h"
#include "zkn/zkn_path.h"
#include "zkn/zkn_stanza_file.h"
#include "zkn/config/zkn_upgrade_mgr.h"
#include "zkn_config_io.h"
#include "zkn_config_options.h"
#include "zkn_owner_changes.h"
#include "zkn_proxy_config.h"
#include "zkn_server_control.h"
#include "zkn_web_config.h"
#include "kv/kv_safe_path.h"

namespace {

// "--help" as the command line reads it.
constexpr const char* kLongHelpOpt = "-help";
// "-h", which the program takes for no option of its own: the request for
// help that other tools know it by, answered rather than asked about once
// the questions have begun.
constexpr const char* kShortHelpOpt = "h";

// Holds references to objects that live in zkncfg_main, so it must not outlive that call. The
// stages share the chosen action through it.
struct Run {
    ZKNConfigIO& io;
    ZKNCmdLine& cmd;
    ZKNProxyConfig& proxy;
    ZKNWebConfig& web;
    std::string program;
    int configure = -1;  // -1 none yet, 1 configure, 0 unconfigure
};

// Follows links, and any failure of stat counts as absent: a dangling link or a path that may not
// be searched gives false.
bool fileExists(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0;
}

// The product's account gets the file or directory. Its directories are
// its own, so a link it planted there is not followed to give away what the
// link leads to; the owner changes on the open file.
void giveToProduct(ZKNConfigIO& io, const std::string& path) {
    // Handing over is done as far as possible: a missing account or group, or a file that does not
    // open, leaves the owner as it is and reports nothing to the caller.
    if (!zkncfg_owner_changes_possible(io)) return;
    const passwd* pw = getpwnam("kvsarnik");
    const group* gr = getgrnam("kvsarnik");
    KvSafeFd fd;
    struct stat st {};
    if (pw == nullptr || gr == nullptr || kv_safe_open_file(path, O_PATH, 0, &fd) != 0 || fstat(fd.get(), &st) != 0 ||
        S_ISLNK(st.st_mode))
        return;
    (void)fchownat(fd.get(), "", pw->pw_uid, gr->gr_gid, AT_EMPTY_PATH);
}

// The response file holds a password: readable by its owner only.
unsigned long checkResponseFile(ZKNConfigIO& io, ZKNCmdLine& cmd, const std::string& file) {
    for (const char* secret : {zknAdminPwdOpt, zknKeyPwdOpt}) {
        ZKNStringRef source;
        // Only a secret with a recorded source leads to the check of the file, so a response file
        // without these options may have any mode.
        if (cmd.findOptionSource(ZKNString(secret, -1), source) != 0 || source.getLen() == 0) continue;
        struct stat st {};
        // No bit for group or others may be set: 0600 & 077 is 0 and passes, 0640 & 077 is 040 and
        // is refused. A file whose state cannot be read is refused as well.
        if (stat(zkncfg_to_lcp(file).c_str(), &st) == 0 && (st.st_mode & 077) == 0) continue;
        io.display(zkncfg_secret_file_readable, file.c_str());
        return zkncfg_secret_file_readable;
    }
    return 0;
}

// A stage that ended the run says why, unless its last message did.
unsigned long ended(ZKNConfigIO& io, unsigned long status) {
    // Usage and a step back are not failures to explain, and a status equal to the last one shown
    // would only repeat the message. The status itself is passed on unchanged.
    if (status != 0 && status != ZKNCFG_USAGE && status != ZKNCFG_BACK && status != io.lastShown() &&
        !zkncfg_message(status).empty())
        io.display(status);
    return status;
}

// Leaves run.configure at -1 when no action was given, which makes zkncfg_main ask for it. The
// action is read first because the force option depends on it.
unsigned long parseConfigure(Run& run, int& force) {
    std::string value;
    if (zkncfg_option(run.cmd, zknActionOpt, &value)) {
        if (value == "config")
            run.configure = 1;
        else if (value == "unconfig")
            run.configure = 0;
        else
            return ZKNCFG_USAGE;
        zkncfg_validated(run.cmd, zknActionOpt);
    }
    force = 0;
    if (zkncfg_option(run.cmd, zknForceOpt, &value)) {
        // Force is accepted only together with an explicit "unconfig"; with "config", or with the
        // action still open at -1, it is a usage error.
        if (run.configure != 0) return ZKNCFG_USAGE;
        if (zkncfg_iequals(value, "yes"))
            force = 1;
        else if (zkncfg_iequals(value, "no"))
            force = 0;
        else
            return ZKNCFG_USAGE;
        zkncfg_validated(run.cmd, zknForceOpt);
    }
    return 0;
}

unsigned long requestConfigure(Run& run) {
    // Static, so the former answer is still in the string when a step back leads to this prompt
    // again.
    static std::string answer;
    for (;;) {
        if (unsigned long st = run.io.retrieve(zkncfg_action_prompt, &answer, false)) return st;
        if (answer == "c" || answer == "u") {
            run.configure = answer == "c" ? 1 : 0;
            run.io.displayBlankLine();
            return 0;
        }
        run.io.display(ZKNCFG_INVALID_RESPONSE);
    }
}

// Lets both elements parse the command line, rejects options that neither took, then asks each for
// what is still missing. Returns ZKNCFG_BACK when the user steps back past the first element.
unsigned long getConfigInfo(Run& run) {
    const bool configure = run.configure == 1;
    const bool firstTime = !fileExists(zkncfg_paths().configFile);
    run.io.display(DVZCO0129I);
    std::string value;
    bool interactive = true;
    if (zkncfg_option(run.cmd, zknInteractiveOpt, &value)) {
        interactive = zkncfg_iequals(value, "yes");
        zkncfg_validated(run.cmd, zknInteractiveOpt);
    }
    // Must precede the parsing below: the web server's parseCmdLine looks at the interaction flag
    // to decide whether missing hosts mean "all".
    ZKNConfig::setInteractive(interactive);
    ZKNStringRef name;
    std::string command = run.program;
    if (run.cmd.getCmdName(name) == 0) command.assign(name.getData(), static_cast<size_t>(name.getLen()));
    // The order matters: the web element is parsed and asked first, and a step back from the proxy
    // leads to it.
    ZKNConfig* elements[] = {&run.web, &run.proxy};
    for (ZKNConfig* element : elements) {
        const unsigned long st = element->parseCmdLine(configure, firstTime, run.cmd);
        if (st == ZKNCFG_USAGE) zkncfg_show_usage(run.io, run.configure, command);
        if (st != 0) return st;
    }
    // Runs after both elements, as each reports the options it accepts through zkncfg_validated.
    // Duplicates are looked for only when no invalid option was reported.
    if (zkncfg_report_invalid_options(run.io, run.cmd, run.web.webServerConfig() == nullptr) ||
        zkncfg_report_duplicate_options(run.io, run.cmd)) {
        run.io.displayBlankLine();
        zkncfg_show_usage(run.io, run.configure, command);
        return ZKNCFG_USAGE;
    }
    bool asked[2] = {false, false};
    int i = 0;
    // Kept across passes on purpose. If the proxy returns ZKNCFG_BACK and the web element has
    // nothing to ask, r still says back on the next pass, so i goes from 1 to 0 to -1 and the step
    // back reaches the caller. Going forward, r is 0 whenever the next element is reached.
    unsigned long r = 0;
    while (i < 2) {
        // Stepping back is offered if the previous element asked something or could itself be left
        // backwards, so the permission passes through an element that asks nothing.
        if (i > 0 && (asked[i - 1] || elements[i - 1]->m_backAllowed)) elements[i]->m_backAllowed = true;
        if (elements[i]->needsInteraction(configure, firstTime)) {
            asked[i] = true;
            if (i > 0) elements[i]->m_backAllowed = true;
            run.io.debug("Requesting information for element %d.\n", i);
            r = elements[i]->requestInfo(configure, firstTime);
        }
        if (r == 0) {
            run.io.debug("Successfully requested information for element %d\n", i);
            ++i;
        } else if (r == ZKNCFG_BACK) {
            if (--i < 0) return r;
        } else {
            run.io.debug("Failed to request information for element %d: %s (error: %#lx)\n", i,
                         zkncfg_status_text(r).c_str(), r);
            return r;
        }
    }
    return 0;
}

// Called last in the configure sequence, so the version is recorded only after both elements
// succeeded.
unsigned long saveVersion(ZKNConfigIO& io) {
    const ZKNConfigPaths& paths = zkncfg_paths();
    unsigned long failure = 0;
    zknStanzaFile* f = zkncfg_open_config(io, failure);
    if (f == nullptr) return failure;
    if (zknStzAddStanza(f, "zknconfig") != 1 || f->status != 0) {
        io.display(DVZCO0234E, "zknconfig", paths.uConfigFile.c_str());
        zknStzFileClose(f);
        return DVZCO0236E;
    }
    if (zknStzAddEntry(f, "version", ZKN_UPGRADE_CURRENT_VERSION) != 1 || f->status != 0) {
        io.display(DVZCO0235E, "version", "zknconfig", paths.uConfigFile.c_str());
        zknStzFileClose(f);
        return DVZCO0236E;
    }
    zknStzFileClose(f);
    return 0;
}

// Results of the copies are not checked; the run continues without a backup if one fails.
void backUp(ZKNConfigIO& io, const std::string& file) {
    const std::string backup = file + ".bak";
    zkn_file_remove(backup.c_str());
    zkn_file_copy(file.c_str(), backup.c_str());
    giveToProduct(io, backup);
    // The protected values go with their file.
    const std::string secrets = file + ".secrets";
    // Removed even when the file has no secrets now, or the new backup would stand beside the
    // secrets of an older one.
    zkn_file_remove((backup + ".secrets").c_str());
    if (fileExists(secrets)) {
        zkn_file_copy(secrets.c_str(), (backup + ".secrets").c_str());
        // The mode is narrowed before the copy changes its owner.
        chmod((backup + ".secrets").c_str(), 0600);
        giveToProduct(io, backup + ".secrets");
    }
}

// Takes away the live pair only; the copies made by backUp have other names and remain.
void removeWithSecrets(const std::string& file) {
    zkn_file_remove(file.c_str());
    zkn_file_remove((file + ".secrets").c_str());
}

// Prepares the files, runs both elements, then starts the proxy server and the web server again.
// The caller needs firstTime to decide whether a failure is rolled back.
unsigned long doConfigure(Run& run, bool& firstTime) {
    const ZKNConfigPaths& paths = zkncfg_paths();
    // Has to be settled before the templates are copied, since from then on the configuration file
    // exists.
    firstTime = !fileExists(paths.configFile);
    // Output is held back from here, so each way out of this function has to switch buffering off
    // and flush; a new return without both would leave messages unseen.
    run.io.setOutputBuffered(true);
    run.io.display(DVZCO0130I);
    if (firstTime) {
        zkn_file_copy(paths.configFileTmp.c_str(), paths.configFile.c_str());
        giveToProduct(run.io, paths.configFile);
        zkn_file_copy(paths.mgrConfigFileTmp.c_str(), paths.mgrConfigFile.c_str());
        giveToProduct(run.io, paths.mgrConfigFile);
        const char* logs = zkn_get_kv_path_by_key("#kv_undefined_kv_qcd_logs");
        if (logs != nullptr && zkn_directory_exists(logs)) {
            const char* base = zkn_get_kv_path_by_key("#kv_undefined_kv_qcd_base");
            if (base != nullptr) giveToProduct(run.io, base);
            giveToProduct(run.io, logs);
        }
    } else {
        // An existing configuration is saved and the server stopped before the elements change
        // anything. No roll-back follows in this case, so the .bak file is what remains of the
        // former state.
        zkn_file_remove((paths.configFile + ".bak").c_str());
        zkn_file_copy(paths.configFile.c_str(), (paths.configFile + ".bak").c_str());
        giveToProduct(run.io, paths.configFile + ".bak");
        manageServer(SERVER_STOP, run.io);
    }
    unsigned long st = run.web.configure(firstTime);
    // Each step runs only if the one before gave 0, so st holds the first failure.
    if (st == 0) st = run.proxy.configure(firstTime);
    if (st == 0) st = saveVersion(run.io);
    if (st != 0) {
        run.io.display(DVZCO0242E);
        run.io.setOutputBuffered(false);
        run.io.flushOutputBuffer();
        return st;
    }
    run.io.display(DVZCO0074I);
    // A first configuration has no running server to replace, hence start; otherwise restart. The
    // DVZCO0075E returned below tells zkncfg_main that the configuration itself is complete, so it
    // is kept and not taken back.
    if (manageServer(firstTime ? SERVER_START : SERVER_RESTART, run.io) != 0) {
        run.io.display(DVZCO0080E);
        run.io.setOutputBuffered(false);
        run.io.flushOutputBuffer();
        return DVZCO0075E;
    }
    // The configuration stands whatever comes back here. DVZIC0001E adds the message DVZCO0157I
    // before the closing one, any other failure is shown with its text, and the result is 0 in
    // each case.
    const unsigned long restarted = run.web.restart();
    if (restarted == 0) {
        run.io.displayBlankLine();
        run.io.display(DVZCO0153I);
    } else if (restarted == DVZIC0001E) {
        run.io.displayBlankLine();
        run.io.display(DVZCO0157I);
        run.io.displayBlankLine();
        run.io.display(DVZCO0153I);
    } else {
        run.io.display(DVZCO0398E, zkncfg_status_text(restarted).c_str(), restarted);
    }
    run.io.setOutputBuffered(false);
    run.io.flushOutputBuffer();
    return 0;
}

// Also serves as the roll-back of a failed first configuration, so it has to cope with a state
// that was only partly set up.
unsigned long doUnconfigure(Run& run) {
    const ZKNConfigPaths& paths = zkncfg_paths();
    run.io.setOutputBuffered(true);
    run.io.display(DVZCO0129I);
    run.io.display(DVZCO0131I);
    run.io.display(DVZCO0076I);
    manageServer(SERVER_STOP, run.io);
    // Both backups are made after the server stops and before the elements alter the files.
    backUp(run.io, paths.configFile);
    backUp(run.io, paths.mgrConfigFile);
    // Asked once, before web.unconfigure can change the host lists, so that both elements and the
    // file removal below act on the same answer.
    const bool all = run.web.areAllVHostsSelected();
    const unsigned long webResult = run.web.unconfigure(all);
    // Runs even if the web element failed, so that as much as possible is undone; either failure
    // is reported further down.
    const unsigned long proxyResult = run.proxy.unconfigure(all);
    // Removing the files makes the next configuration a first one. If some hosts stay protected,
    // the files are still needed and the server is started again.
    if (all) {
        removeWithSecrets(paths.configFile);
        removeWithSecrets(paths.mgrConfigFile);
    } else {
        run.io.display(DVZCO0074I);
        manageServer(SERVER_START, run.io);
    }
    const unsigned long restarted = run.web.restart();
    unsigned long result = 0;
    if (webResult != 0 || proxyResult != 0) {
        run.io.display(DVZCO0244E);
        result = DVZCO0244E;
    } else {
        // A web server that was not restarted only adds a message; the unconfiguration still
        // counts as done.
        if (restarted != 0) {
            run.io.displayBlankLine();
            run.io.display(DVZCO0157I);
        }
        run.io.displayBlankLine();
        run.io.display(DVZCO0154I);
    }
    run.io.setOutputBuffered(false);
    run.io.flushOutputBuffer();
    return result;
}

}  // namespace

// Settles everything that can end the run early, from the response file to the root check, before
// the elements are created. After that it repeats the action prompt and the questions until one
// configure or unconfigure step is carried out.
unsigned long zkncfg_main(ZKNConfigIO& io, int argc, char** argv) {
    const char* path = argc > 0 && argv[0] != nullptr ? argv[0] : "kvzkncfg";
    const char* slash = strrchr(path, '/');
    // The name without its directories: "/opt/bin/kvzkncfg" gives "kvzkncfg".
    const std::string program = slash != nullptr ? slash + 1 : path;
    zknmsg_init(program.c_str(), 0);

    ZKNCmdLine cmd;
    if (unsigned long st = cmd.initialize(argc, argv)) return st;
    std::string value;
    if (zkncfg_option(cmd, zknRspFileOpt, &value)) {
        zkncfg_validated(cmd, zknRspFileOpt);
        const unsigned long st = cmd.loadRspFile(ZKNStringRef(value.c_str()), ZKNStringRef("kvzkncfg"));
        if (st != 0) {
            io.display(DVZCO0412E, value.c_str(), zkncfg_status_text(st).c_str(), st);
            return st;
        }
        // Possible only after loading, since the check looks up which source each secret option
        // came from.
        if (unsigned long refused = checkResponseFile(io, cmd, value)) return refused;
    }
    bool debug = false;
    if (zkncfg_option(cmd, zknDebugOpt, &value)) {
        debug = zkncfg_iequals(value, "yes");
        zkncfg_validated(cmd, zknDebugOpt);
    }
    io.setDebug(debug);
    // Read here so that usage and help can fit the action; parseConfigure reads the option again
    // into the Run. A wrong word ends the run here.
    int action = -1;
    if (zkncfg_option(cmd, zknActionOpt, &value)) {
        if (value == "config") {
            action = 1;
        } else if (value == "unconfig") {
            action = 0;
        } else {
            io.display(DVZCO0422E, value.c_str());
            zkncfg_show_usage(io, -1, program);
            return DVZCO0423E;
        }
        zkncfg_validated(cmd, zknActionOpt);
    }
    // Requests for help are answered before the root rule: they change
    // nothing and ask nothing. "--help" (the option "-help" of the command
    // line) and "-h" are the request as the other tools take it.
    if (zkncfg_option(cmd, zknUsageOpt) || zkncfg_option(cmd, zknQuestionOpt)) {
        zkncfg_show_usage(io, action, program);
        return 0;
    }
    if (zkncfg_option(cmd, zknOperationsOpt)) {
        zkncfg_show_operations(io, action, program);
        return 0;
    }
    if (zkncfg_option(cmd, zknHelpOpt, &value) || zkncfg_option(cmd, kLongHelpOpt, &value) ||
        zkncfg_option(cmd, kShortHelpOpt, &value)) {
        zkncfg_show_help(io, action, true, value);
        return 0;
    }
    // Below an installation root of one's own the program needs no root
    // rights (and gives nothing away).
    const char* root = kv_get_install_root();
    // An empty installation root counts as none, so root rights are needed then too.
    if (getuid() != 0 && (root == nullptr || *root == '\0')) {
        io.display(DVZCO0402E);
        return DVZCO0430E;
    }

    ZKNProxyConfig proxy;
    ZKNWebConfig web;
    proxy.setIO(&io);
    web.setIO(&io);
    proxy.initialize(&web);
    Run run{io, cmd, proxy, web, program};
    int force = 0;
    if (unsigned long st = parseConfigure(run, force)) {
        if (st == ZKNCFG_USAGE) zkncfg_show_usage(io, run.configure, program);
        return st;
    }
    ZKNConfig::setForce(force == 1);
    io.display(zkncfg_banner);
    const ZKNConfigPaths& paths = zkncfg_paths();
    for (;;) {
        // Remembers whether the action was still open at the start of this pass. Only then does a
        // step back reopen the action prompt; an action from the command line stays fixed and the
        // questions start over.
        const int entered = run.configure;
        if (entered == -1) {
            // Gives the first element a place to step back to, namely the action prompt.
            web.m_backAllowed = true;
            if (unsigned long st = requestConfigure(run)) return ended(io, st);
        }
        // Checked on each pass, as the action may just have been chosen at the prompt.
        if (run.configure == 0 && !fileExists(paths.configFile)) {
            io.display(DVZCO0241E);
            return DVZCO0420E;
        }
        const unsigned long info = getConfigInfo(run);
        if (info == ZKNCFG_BACK) {
            if (entered == -1) run.configure = -1;
            continue;
        }
        if (info != 0) return ended(io, info);
        if (run.configure == 1) {
            bool firstTime = false;
            const unsigned long st = doConfigure(run, firstTime);
            // Only a failed first configuration goes on to the roll-back. An existing one is left
            // with its backup, and usage errors, DVZCO0240E and a server that did not start are
            // exempt. For example, DVZCO0075E on a first run keeps the files and ends as
            // DVZCO0080E.
            if (!firstTime || st == 0 || st == ZKNCFG_USAGE || st == DVZCO0240E || st == DVZCO0075E)
                return st == 0 ? 0 : st == DVZCO0075E ? DVZCO0080E : DVZCO0242E;
            // A first configuration that failed is taken back whole.
            web.selectAllVHosts();
            // With every configured host selected, this takes the branch that removes the
            // configuration files. Its own result is ignored, because the failed configuration is
            // what the run reports.
            doUnconfigure(run);
            return DVZCO0242E;
        }
        return doUnconfigure(run);
    }
}
