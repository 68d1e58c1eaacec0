#include "QLVAdminUtility.h"

#include <ctype.h>
#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>

#include <new>
#include <string>

#include "dvs/DVSCmdLine.h"
#include "dvs/DVSString.h"
#include "dvs/dvs_services.h"
#include "dvs/dvs_version.h"
#include "kv_readline.h"
#include "wsc_msgs.h"
#include "wsd_msgs.h"

const char* const QLVAdminUtility::m_commandOption = "command";
const char* const QLVAdminUtility::m_fileOption = "file";
const char* const QLVAdminUtility::m_interactiveOption = "interactive";
const char* const QLVAdminUtility::m_helpOption = "help";
const char* const QLVAdminUtility::m_prompt = "kvqlvadmin> ";
const char* const QLVAdminUtility::m_debugEnvName = "KVQLVADMIN_DEBUG";

namespace {

// The stop signal of "exit" and "quit".
constexpr unsigned long kStop = WMPSC0152E;

void print(FILE* stream, unsigned long code, ...) {
    va_list args;
    va_start(args, code);
    char* text = dvs_vsprintf(code, args);
    va_end(args);
    if (text != nullptr) {
        fputs(text, stream);
        free(text);
    }
}

// A status's message text on a stream, then a line feed. The text is
// shown, never used as a format: a status comes without inserts (a server
// may answer any number), so a conversion in its text is left out rather
// than read from arguments that were never passed.
void printStatus(FILE* stream, unsigned long code) {
    unsigned long st = 0;
    char* text = dvs_msg_get_msg(code, &st);
    if (text != nullptr) {
        std::string shown;
        for (const char* c = text; *c != '\0'; ++c) {
            if (*c != '%') {
                shown += *c;
                continue;
            }
            if (c[1] == '%') {
                shown += '%';
                ++c;
                continue;
            }
            // Argument number, flags, width, precision and length, then
            // the conversion letter.
            ++c;
            while (*c != '\0' && strchr("0123456789$-+ #'*.hlLqjzt", *c) != nullptr) ++c;
            if (*c == '\0') break;
        }
        fputs(shown.c_str(), stream);
        free(text);
    }
    fputc('\n', stream);
}

// Whether a command file holds a line with a password (a login line with
// more than the user name). The file is read from its start and left at
// its start.
bool holdsPassword(FILE* file) {
    char line[4096];
    bool found = false;
    while (!found && fgets(line, sizeof line, file) != nullptr) {
        QLVAdminCmdTokens tokens;
        found = tokens.set(line) == 0 && tokens.holdsSecret();
    }
    rewind(file);
    return found;
}

// A command that the registry does not own (set instance lives with the
// program) is registered through a forwarding command.
class Forward : public QLVAdminCmd {
public:
    explicit Forward(QLVAdminCmd& target) : QLVAdminCmd(target.format()), target_(target) {}
    unsigned long executeCmd(void*& handle, const dv_vuruz_admin_sec_info_t& who, const QLVAdminCmdTokens& line) override {
        return target_.executeCmd(handle, who, line);
    }

private:
    QLVAdminCmd& target_;
};

}  // namespace

void QLVAdminUtility::shutdown() {
    registry_.clear();
    login_ = nullptr;
}

unsigned long QLVAdminUtility::initialize() {
    shutdown();
    const char* etc = dvs_get_path(DVS_ETC_DIR);
    const std::string path = std::string(etc != nullptr ? etc : "") + "kvqlvclicfg.conf";
    if (const unsigned long st = config_.initialize(path.c_str(), true); st != 0) return st;
    if (const char* debug = getenv(m_debugEnvName)) {
        long level = 0;
        if (dvs_strtol(debug, 10, &level) != 0) {
            print(stderr, wsd_invalid_non_negative, debug, m_debugEnvName, m_debugEnvName);
            return WMPSC0160E;
        }
        g_debugLevel = level;
    }
    login_ = new (std::nothrow) QLVAdminLogin();
    auto* forward = new (std::nothrow) Forward(setInstance_);
    unsigned long st = login_ != nullptr && forward != nullptr ? registerQLVAdminCommands(registry_, config_) : WMPSC0151E;
    if (st == 0) st = registry_.registerCmd(login_);
    if (st == 0) st = registry_.registerCmd(forward);
    if (st != 0) {
        print(stderr, WMPSC0151E);
        return st;
    }
    return setInstance_.connect(nullptr);
}

bool QLVAdminUtility::answerOptions(int argc, const char** argv, unsigned long* status) {
    DVSCmdLine line;
    if (const unsigned long st = line.initialize(argc, argv); st != 0) {
        printStatus(stderr, st);
        *status = st;
        return true;
    }
    DVSStringRef program;
    const char* name = line.getCmdName(&program) == 0 ? program.getNullTermData() : "kvqlvadmin";
    DVSStringRef value;
    *status = 0;
    // "--version" and "--help" are the options "-version" and "-help" of
    // the command line, "-?" the option "?".
    if (line.findOption(DVSString("-version"), &value) == 0) {
        printf("kvqlvadmin %s\n", DVS_TOOLS_VERSION);
        return true;
    }
    for (const char* help : {m_helpOption, "-help", "?"}) {
        if (line.findOption(DVSString(help), &value) != 0) continue;
        print(stdout, wsd_admin_usage, name);
        print(stdout, wsd_admin_params);
        return true;
    }
    for (const char* option : {m_commandOption, m_fileOption, m_interactiveOption})
        line.validated(DVSStringRef(option, -1));
    DVSCmdLine::Table& invalid = line.invalidOptions();
    if (invalid.count() == 0) return false;
    print(stdout, wsd_admin_usage, name);
    invalid.forEach([](const DVSString& option, const DVSCmdLine::Option&) {
        print(stdout, WMPSD0412E, option.getData());
        fputc('\n', stdout);
    });
    *status = WMPSD0453E;
    return true;
}

unsigned long QLVAdminUtility::run(int argc, const char** argv) {
    DVSCmdLine line;
    if (const unsigned long st = line.initialize(argc, argv); st != 0) {
        printStatus(stderr, st);
        return st;
    }
    DVSStringRef value;
    bool ran = false;
    for (int i = 1; i < argc; ++i) {
        const char* argument = argv[i];
        if (argument[0] != '-' || i + 1 >= argc) continue;
        unsigned long st = 0;
        if (strcmp(argument + 1, m_fileOption) == 0) {
            st = processCmdFile(argv[++i]);
            ran = true;
        } else if (strcmp(argument + 1, m_commandOption) == 0) {
            st = processCmd(argv[++i]);
            ran = true;
        }
        if (st != 0) return st;
    }
    if (line.findOption(DVSString(m_interactiveOption), &value) == 0) {
        const char first = static_cast<char>(toupper(static_cast<unsigned char>(value.getNullTermData()[0])));
        if (first == 'Y') return processInteractiveMode();
        if (first == 'N') return 0;
        print(stderr, WMPSC0318W, m_interactiveOption);
        fputc('\n', stderr);
        return WMPSC0326W;
    }
    return ran ? 0 : processInteractiveMode();
}

unsigned long QLVAdminUtility::processCmd(const char* text) {
    DVSString converted(text, -1, DVSString::FROM_UTF8);
    QLVAdminCmdTokens tokens;
    const unsigned long split = tokens.set(converted.getData());
    // The trace shows the line as its echo would: a line that cannot be
    // read may hold a password anywhere after its first word.
    const int visible = split == 0 ? registry_.visibleWords(tokens) : 0;
    if (split == 0 && visible >= tokens.tokens()) {
        dvdsess_admin_client_trace(3, "Processing the command: %s\n", text);
    } else {
        std::string shown = split == 0 ? tokens.shownLine(visible) : std::string();
        if (!shown.empty()) shown.pop_back();
        dvdsess_admin_client_trace(3, "Processing the command: %s\n", shown.c_str());
    }
    if (split != 0) {
        printStatus(stderr, split);
        return split;
    }
    QLVAdminCmd* command = registry_.locateCmd(tokens);
    if (command == nullptr) return WMPSC0153E;
    const unsigned long st = command->executeCmd(setInstance_.handle(), login_->identity(), tokens);
    if (st != 0) printStatus(stderr, st);
    return st;
}

unsigned long QLVAdminUtility::processLine(char* line) {
    if (line == nullptr || line[0] == '\0' || line[0] == '#') return 0;
    size_t length = strlen(line);
    while (length > 0 && (line[length - 1] == '\r' || line[length - 1] == '\n')) line[--length] = '\0';
    if (strcasecmp(line, "exit") == 0 || strcasecmp(line, "quit") == 0) return kStop;
    if (length == 0) return 0;
    return processCmd(line);
}

unsigned long QLVAdminUtility::processCmdFile(const char* path) {
    FILE* file = fopen(path, "re");
    if (file == nullptr) {
        print(stderr, WMPSC0162E, path, errno);
        fputc('\n', stderr);
        return WMPSC0168E;
    }
    // A password in a file others may read is refused before any of its
    // lines runs, as the other tools refuse such files.
    struct stat st {};
    if (fstat(fileno(file), &st) == 0 && (st.st_mode & 077) != 0 && holdsPassword(file)) {
        fclose(file);
        print(stderr, WMPSC0331E, path);
        fputc('\n', stderr);
        return WMPSC0331E;
    }
    char line[4096];
    unsigned long result = 0;
    while (result == 0 && fgets(line, sizeof line, file) != nullptr) result = processLine(line);
    fclose(file);
    return result == kStop ? 0 : result;
}

unsigned long QLVAdminUtility::processInteractiveMode() {
    for (;;) {
        char* line = kv_readline(m_prompt);
        if (line == nullptr) {
            fputc('\n', stdout);
            fflush(stdout);
            return 0;
        }
        const unsigned long st = processLine(line);
        kv_add_history(line);
        free(line);
        if (st == kStop) return 0;
    }
}
