// vortaned: runs one instance of the reverse proxy.
//
//   vortaned [-config config-file] [-foreground] [-version] [-noenv]
//   vortaned -restart instance
//
// The configuration file name is relative to the instance directory. The
// variables of stanza [system-environment-variables] are put into the
// environment and the program starts itself again with "-noenv" appended,
// so that libraries that read their environment only once see them.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "dvweb/kvweb_installdir.h"
#include "dvweb/runtime_msg.h"
#include "kv/kv_base.h"
#include "kv/kv_svc.h"
#include "server/VortaneMgr.h"
#include "webcore/dvw_memory.h"
#include "webcore/envtools.h"
#include "webcore/kvw_config.h"
#include "kv/kv_stanza.h"
#include "webcore/webmsg.h"
#include "wwa_msgs.h"
#include "wwm_msgs.h"

#ifndef VORTANED_VERSION
#define VORTANED_VERSION "0.0.0"
#endif

namespace {

[[noreturn]] void usage() {
    std::fputs(kvw_i18n_msg(QNFWA0313I), stderr);
    std::fputs(" [-version]", stderr);
    std::fputs("\n\n", stderr);
    std::fflush(stderr);
    std::exit(1);
}

[[noreturn]] void restartInstance(const std::string& instance) {
    const char* script = kv_get_path("/opt/kvweb/bin/kvweb_start");
    if (script != nullptr) {
        char* const args[] = {const_cast<char*>(script), const_cast<char*>("restart"),
                              const_cast<char*>(instance.c_str()), nullptr};
        execv(script, args);
    }
    std::fprintf(stderr, "%s:%d Error: Server restart failed\n", __FILE__, __LINE__);
    std::fflush(stderr);
    std::exit(127);
}

void print_banner() {
    std::printf("vortaned %s (built %s %s)\n", VORTANED_VERSION, __DATE__, __TIME__);
    std::printf("%s\n", kvw_i18n_msg(QNFWM4026I));
    std::fflush(stdout);
}

// Applies [system-environment-variables] and starts the program again; only
// returns when the stanza is missing or empty.
void apply_environment_stanza(const std::string& path, int argc, char** argv) {
    config_stanza_t entries{};
    config_item_t row = {CONFIG_TYPE_STANZA, "system-environment-variables", nullptr, &entries, 1, 1};
    if (!config_item_load(path.c_str(), &row, 1)) std::exit(1);
    if (entries.count == 0) return;
    for (uint32_t i = 0; i < entries.count; ++i) {
        envtools_putenv(entries.entries[i].name, entries.entries[i].value);
        std::free(entries.entries[i].name);
        std::free(entries.entries[i].value);
    }
    std::free(entries.entries);
    char** again = static_cast<char**>(std::calloc(static_cast<size_t>(argc) + 2, sizeof(char*)));
    if (again == nullptr) {
        KV_SVC_MSG(trv_svc_handle, wwa_s_general, svc_c_sev_fatal, QNFWA0150E);
        std::exit(1);
    }
    for (int i = 0; i < argc; ++i) again[i] = argv[i];
    again[argc] = const_cast<char*>("-noenv");
    execvp(argv[0], again);
    std::perror("execvp");
    std::exit(1);
}

// A malformed line would otherwise show up later as a missing item, or not at
// all: stop at once and name the file, the line and its text.
void check_configuration_syntax(const std::string& path) {
    unsigned long line = 0;
    char text[256];
    const unsigned long code = stzCheckFile(path.c_str(), &line, text, sizeof text);
    // A file that cannot be read is reported where it is first loaded.
    if (code == STZ_ERR_NO_BRACKET || code == STZ_ERR_NO_SEPARATOR) {
        const std::string insert =
            path + ":" + std::to_string(line) + ": " + stzGetErrorDescription(code) + ": " + text;
        KV_SVC_MSG(trv_svc_handle, wwa_s_general, svc_c_sev_fatal | svc_c_action_exit_bad, QNFWA0306E,
                   insert.c_str());
        std::exit(1);
    }
    // Every reader takes the first of two stanzas of one name and passes
    // over the second: what the second says would silently not apply.
    unsigned long first = 0, second = 0;
    if (stzFindRepeatedStanza(path.c_str(), text, sizeof text, &first, &second) != 0) {
        KV_SVC_MSG(trv_svc_handle, wwa_s_general, svc_c_sev_fatal | svc_c_action_exit_bad, QNFWA0317E,
                   path.c_str(), text, static_cast<int>(first), static_cast<int>(second));
        std::exit(1);
    }
}

}  // namespace

int main(int argc, char** argv) {
    std::string configName = "etc/vortaned-default.conf";
    std::string restartName;
    uint32_t flags = VORTANE_FLAG_ALWAYS | VORTANE_FLAG_BACKGROUND;
    bool useEnvironment = true;
    enum class Pending { none, config, restart } pending = Pending::none;

    webmsg_init("vortaned");

    for (int i = 1; i < argc; ++i) {
        const char* word = argv[i];
        if (std::strcmp(word, "-config") == 0) {
            pending = Pending::config;
        } else if (std::strcmp(word, "-restart") == 0) {
            flags |= VORTANE_FLAG_RESTART;
            pending = Pending::restart;
        } else if (std::strcmp(word, "-foreground") == 0) {
            flags &= ~VORTANE_FLAG_BACKGROUND;
        } else if (std::strcmp(word, "-version") == 0) {
            flags |= VORTANE_FLAG_VERSION;
        } else if (std::strcmp(word, "-noenv") == 0) {
            useEnvironment = false;
        } else if (pending == Pending::config) {
            configName = word;
            pending = Pending::none;
        } else if (pending == Pending::restart) {
            restartName = word;
            pending = Pending::none;
        } else {
            usage();
        }
    }
    if (pending != Pending::none) usage();

    if ((flags & VORTANE_FLAG_RESTART) != 0) {
        if (restartName.empty()) usage();
        restartInstance(restartName);
    }

    set_kvweb_instance_dir(configName.c_str());
    const char* directory = get_kvweb_instance_dir();
    if (directory == nullptr || *directory == '\0') {
        std::fputs(kvw_i18n_msg(QNFWM0835I), stderr);
        std::fflush(stderr);
        return 1;
    }
    const std::string fullPath = std::string(directory) + configName;

    // The banner alone needs no configuration: without the file "-version"
    // skips what would read it.
    const bool versionOnly = (flags & VORTANE_FLAG_VERSION) != 0 && access(fullPath.c_str(), F_OK) != 0;
    if (!versionOnly) {
        check_configuration_syntax(fullPath);
        if (useEnvironment) apply_environment_stanza(fullPath, argc, argv);
    }

    config_file_path = xstrdup(fullPath.c_str());
    envtools_putenv("VORTANE_CONFIG_FILE", config_file_path);

    print_banner();
    if ((flags & VORTANE_FLAG_VERSION) != 0) return 0;

    auto* manager = new VortaneMgr(flags, fullPath.c_str());
    unsigned long status = 0;
    manager->init(argc, argv, status);
    // A failed start leaves threads of the parts started so far: end without
    // running the destructors under them.
    if (status != 0) {
        std::fflush(nullptr);
        _exit(1);
    }
    manager->run(status);
    manager->cleanup(status);
    const bool clean = status == 0;
    delete manager;
    return clean ? 0 : 1;
}
