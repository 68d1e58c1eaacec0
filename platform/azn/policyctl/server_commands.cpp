// policyctl's "server" commands: the servers of the store's management
// domain, and administration tasks run on one of them.
#include <getopt.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>

#include "azn.h"
#include "kv/tool_options.h"
#include "kv/ytadmin_tls_channel.h"
#include "policyctl.h"
#include "store_access.h"
#include "ytadmin.h"

namespace policyctl {

namespace {

constexpr const char* kErrcodeAttribute = "kx-admin-errcode";

struct TaskOptions {
    std::string admin;
    std::string passwordFile;
    std::string locale;
    std::vector<std::pair<std::string, std::string>> inputs;  // the task's input attributes
    std::vector<std::string> words;  // the server's name, then the task
    // The certificate presented to servers of other hosts.
    std::string taskKeyfile, taskStash, taskLabel, taskConfig;
};

// "NAME=VALUE" (or "NAME=FILE" whose contents are the value).
std::pair<std::string, std::string> inputOf(const std::string& command, const std::string& text, bool fromFile) {
    const size_t equals = text.find('=');
    if (equals == std::string::npos || equals == 0)
        fail("the input '" + text + "' of '" + command + "' is not NAME=" + (fromFile ? "FILE" : "VALUE"));
    std::string value = text.substr(equals + 1);
    if (fromFile) {
        std::ifstream in(value, std::ios::binary);
        if (!in) fail("cannot read the input file " + value + ": " + std::strerror(errno));
        std::ostringstream contents;
        contents << in.rdbuf();
        value = contents.str();
    }
    return {text.substr(0, equals), value};
}

// Options before the server's name ("+": the task's own "-" words are
// never taken for policyctl's).
TaskOptions parseTaskWords(const std::string& command, const std::vector<std::string>& words) {
    std::vector<std::unique_ptr<char[]>> storage;
    std::vector<char*> argv;
    auto keep = [&](const std::string& text) {
        storage.push_back(std::make_unique<char[]>(text.size() + 1));
        std::memcpy(storage.back().get(), text.c_str(), text.size() + 1);
        argv.push_back(storage.back().get());
    };
    keep(command);
    for (const auto& w : words) keep(w);
    argv.push_back(nullptr);
    static const option table[] = {{"admin", required_argument, nullptr, 'a'},
                                   {"password-file", required_argument, nullptr, 'p'},
                                   {"locale", required_argument, nullptr, 'l'},
                                   {"input", required_argument, nullptr, 'i'},
                                   {"input-file", required_argument, nullptr, 'f'},
                                   {"task-keyfile", required_argument, nullptr, 'K'},
                                   {"task-stash-file", required_argument, nullptr, 'S'},
                                   {"task-label", required_argument, nullptr, 'L'},
                                   {"task-config", required_argument, nullptr, 'C'},
                                   {nullptr, 0, nullptr, 0}};
    TaskOptions out;
    const int argc = static_cast<int>(argv.size() - 1);
    optind = 0;
    opterr = 0;
    for (;;) {
        const int c = getopt_long(argc, argv.data(), "+:", table, nullptr);
        if (c == -1) break;
        switch (c) {
            case 'a': out.admin = optarg; break;
            case 'p': out.passwordFile = optarg; break;
            case 'l': out.locale = optarg; break;
            case 'i': out.inputs.push_back(inputOf(command, optarg, false)); break;
            case 'f': out.inputs.push_back(inputOf(command, optarg, true)); break;
            case 'K': out.taskKeyfile = absolutePath(optarg); break;
            case 'S': out.taskStash = absolutePath(optarg); break;
            case 'L': out.taskLabel = optarg; break;
            case 'C': out.taskConfig = absolutePath(optarg); break;
            case ':': fail("option " + std::string(argv[optind - 1]) + " of '" + command + "' needs a value");
            default:
                fail("unknown option " + kvtool::refusedOption(argv.data()) + " for '" + command +
                     "' (see policyctl --help)");
        }
    }
    for (int i = optind; i < argc; ++i) out.words.emplace_back(argv[static_cast<size_t>(i)]);
    return out;
}

std::string firstLine(std::istream& in) {
    std::string line;
    std::getline(in, line);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

// From a file that only its owner may read, or from standard input (without
// echo on a terminal); never from the command line.
std::string readPassword(const std::string& file) {
    std::string password;
    if (!file.empty()) {
        struct stat st {};
        if (::stat(file.c_str(), &st) != 0) fail("cannot read the password file " + file + ": " + std::strerror(errno));
        if ((st.st_mode & 077) != 0)
            fail("the password file " + file + " may be read by other users (make it mode 0600)");
        std::ifstream in(file);
        if (!in) fail("cannot read the password file " + file);
        password = firstLine(in);
    } else {
        const bool terminal = ::isatty(STDIN_FILENO) != 0;
        termios saved{};
        if (terminal) {
            std::cerr << "Password: " << std::flush;
            ::tcgetattr(STDIN_FILENO, &saved);
            termios quiet = saved;
            quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
            ::tcsetattr(STDIN_FILENO, TCSANOW, &quiet);
        }
        password = firstLine(std::cin);
        if (terminal) {
            ::tcsetattr(STDIN_FILENO, TCSANOW, &saved);
            std::cerr << "\n";
        }
    }
    if (password.empty()) fail("no password (give it on standard input or with --password-file FILE)");
    return password;
}

// One word is the task text as written; several are joined, each word that
// holds white space quoted, so that it stays one word of the task.
std::string taskText(const std::vector<std::string>& words) {
    if (words.size() == 1) return words.front();
    std::string text;
    for (const auto& w : words) {
        if (!text.empty()) text += ' ';
        if (w.find_first_of(" \t") != std::string::npos) {
            if (w.find('"') != std::string::npos) fail("a task word may not hold both blanks and '\"': " + w);
            text += '"' + w + '"';
        } else {
            text += w;
        }
    }
    return text;
}

// The administrator's context in the store; the password is wiped with it.
struct Context {
    ytadmin_context* context = nullptr;
    ~Context() {
        if (context != nullptr) {
            ytadmin_context_delete(context, nullptr);
            ytadmin_free(context);
        }
    }
};

[[noreturn]] void failWith(const char* what, ytadmin_response* response) {
    std::string text = what;
    if (const char* message = ytadmin_response_getmessage(response, 0)) text += std::string(": ") + message;
    ytadmin_free(response);
    fail(text);
}

// The certificate for servers of other hosts: named by the options, or the
// [task-channel] of a server's configuration file on this host.
void useTaskIdentity(const TaskOptions& options) {
    ytchannel::TlsIdentity identity{options.taskKeyfile, options.taskStash, options.taskLabel};
    if (!options.taskConfig.empty()) {
        ytchannel::TlsChannelSettings settings;
        std::string why;
        if (!ytchannel::readTlsChannelSettings(options.taskConfig, &settings, &why)) fail(why);
        if (!settings.identity.configured()) fail(options.taskConfig + " has no [task-channel] keyfile");
        identity = settings.identity;
    }
    if (!identity.configured()) return;
    if (identity.stashFile.empty()) fail("--task-keyfile needs --task-stash-file (the key database's password)");
    ytadmin_set_task_identity(identity.keyDatabase.c_str(), identity.stashFile.c_str(), identity.label.c_str());
}

void open(Context& c, const Place& place, const TaskOptions& options) {
    if (options.admin.empty()) fail("the administrator's name is missing (--admin NAME)");
    useTaskIdentity(options);
    std::string password = readPassword(options.passwordFile);
    ytadmin_response* response = nullptr;
    const int ok = ytadmin_context_createstore(storeLocationForOthers(place).c_str(), options.admin.c_str(), password.c_str(), nullptr,
                                               &c.context, &response);
    std::fill(password.begin(), password.end(), '\0');
    if (!ok) failWith("cannot make an administrator context", response);
    ytadmin_free(response);
}

int serverList(const Place& place, const std::vector<std::string>& words) {
    const Words w("server list", words, {}, 0, 0);
    // The list needs no login: a local read of the store.
    ytadmin_context* context = nullptr;
    ytadmin_response* response = nullptr;
    if (!ytadmin_context_createstore(storeLocationForOthers(place).c_str(), nullptr, nullptr, nullptr, &context,
                                     &response))
        failWith("cannot read the server list", response);
    unsigned long count = 0;
    char** names = nullptr;
    const int ok = ytadmin_server_list(context, &count, &names, &response);
    ytadmin_context_delete(context, nullptr);
    ytadmin_free(context);
    if (!ok) failWith("cannot read the server list", response);
    for (unsigned long i = 0; i < count; ++i) {
        std::cout << names[i] << "\n";
        ytadmin_free(names[i]);
    }
    ytadmin_free(names);
    return 0;
}

// The plug-in's administration service leaves marks in the answer so that
// a task asked of several of its instances runs once; they say nothing to
// the administrator.
bool internalMarker(const std::string& name) {
    return name == "kvsarnik-admin-service-result" || name == "kvsarnik-admin-service-has-seen-this";
}

int serverTask(const Place& place, const std::vector<std::string>& words, bool listOnly) {
    const std::string command = listOnly ? "server tasklist" : "server task";
    const TaskOptions options = parseTaskWords(command, words);
    if (options.words.empty()) fail("'" + command + "' needs the server's name (see policyctl --help)");
    if (listOnly && options.words.size() > 1)
        fail("unexpected word '" + options.words[1] + "' after '" + command + "' (see policyctl --help)");
    if (!listOnly && options.words.size() < 2) fail("'server task' needs a task (see policyctl --help)");
    const std::string& server = options.words.front();
    Context c;
    open(c, place, options);
    ytadmin_task_result* result = nullptr;
    ytadmin_response* response = nullptr;
    const char* locale = options.locale.empty() ? nullptr : options.locale.c_str();
    if (listOnly && !options.inputs.empty()) fail("'server tasklist' takes no inputs (see policyctl --help)");
    std::vector<const char*> names;
    std::vector<const char*> values;
    for (const auto& [name, value] : options.inputs) {
        names.push_back(name.c_str());
        values.push_back(value.c_str());
    }
    const int ok = listOnly ? ytadmin_server_gettasklist2(c.context, server.c_str(), locale, &result, &response)
                            : ytadmin_server_performtask3(c.context, server.c_str(), locale,
                                                          taskText({options.words.begin() + 1, options.words.end()})
                                                              .c_str(),
                                                          names.size(), names.data(), values.data(), &result,
                                                          &response);
    if (!ok) failWith(("the task could not be run on " + server).c_str(), response);
    ytadmin_free(response);
    std::unique_ptr<ytadmin_task_result, void (*)(void*)> hold(result, ytadmin_free);
    const unsigned long status = ytadmin_task_result_getstatus(result);
    const unsigned long count = ytadmin_task_result_getcount(result);
    // The answer text, the other values (a junction's document), and last
    // the task's own status.
    std::string errcode;
    for (unsigned long i = 0; i < count; ++i) {
        const std::string name = ytadmin_task_result_getname(result, i);
        const char* value = ytadmin_task_result_getvalue(result, i);
        if (name == azn_admin_svc_results || name == azn_admin_svc_task) {
            std::cout << value;
            if (*value != '\0') std::cout << "\n";
        }
    }
    bool haveErrcode = false;
    for (unsigned long i = 0; i < count; ++i) {
        const std::string name = ytadmin_task_result_getname(result, i);
        const char* value = ytadmin_task_result_getvalue(result, i);
        if (name == kErrcodeAttribute) {
            errcode = value;
            haveErrcode = true;
        } else if (name != azn_admin_svc_results && name != azn_admin_svc_task && !internalMarker(name)) {
            std::cout << name << ":\n" << value << (*value != '\0' && value[std::strlen(value) - 1] != '\n' ? "\n" : "");
        }
    }
    if (status != 0) {
        char text[32];
        std::snprintf(text, sizeof text, "0x%lx", status);
        if (azn_error_major(status) == AZN_S_ADMIN_SVC_TASK_NOT_FOUND)
            std::cerr << "policyctl: the server " << server << " knows no such task (status " << text << ")\n";
        else
            std::cerr << "policyctl: the server " << server << " could not run the task (status " << text << ")\n";
        return 1;
    }
    // A server that reports its command's status (vortaned) has it shown
    // last; one that reports none (kvsarnikd) leaves its answer alone.
    if (haveErrcode) std::cout << kErrcodeAttribute << " = " << errcode << "\n";
    return std::strtoul(errcode.c_str(), nullptr, 16) == 0 ? 0 : 1;
}

// The objects of the server's object space, one per line, then any text of
// the answer (a failure, or where the server's sources disagree).
int serverObjects(const Place& place, const std::vector<std::string>& words, bool listing) {
    const std::string command = listing ? "server objects" : "server object";
    const TaskOptions options = parseTaskWords(command, words);
    if (options.words.size() != 2) fail("'" + command + "' needs the server's name and a path (see policyctl --help)");
    const std::string& server = options.words[0];
    Context c;
    open(c, place, options);
    ytadmin_task_result* result = nullptr;
    ytadmin_response* response = nullptr;
    const char* locale = options.locale.empty() ? nullptr : options.locale.c_str();
    const int ok = listing ? ytadmin_server_getobjectlist2(c.context, server.c_str(), locale, options.words[1].c_str(),
                                                           &result, &response)
                           : ytadmin_server_getobject2(c.context, server.c_str(), locale, options.words[1].c_str(),
                                                       &result, &response);
    if (!ok) failWith(("the objects could not be read from " + server).c_str(), response);
    ytadmin_free(response);
    std::unique_ptr<ytadmin_task_result, void (*)(void*)> hold(result, ytadmin_free);
    const unsigned long count = ytadmin_task_result_getcount(result);
    for (unsigned long i = 0; i < count; ++i) {
        if (std::string(ytadmin_task_result_getname(result, i)) != azn_admin_svc_pobj) continue;
        // name, type, attachable flag, description
        std::string fields[4];
        std::string value = ytadmin_task_result_getvalue(result, i);
        for (int f = 0; f < 3; ++f) {
            const size_t tab = value.find('\t');
            fields[f] = value.substr(0, tab);
            value = tab == std::string::npos ? "" : value.substr(tab + 1);
        }
        fields[3] = value;
        std::cout << fields[0] << '\t' << fields[1] << '\t' << (fields[2] == "1" ? "attachable" : "not-attachable")
                  << '\t' << fields[3] << "\n";
    }
    for (unsigned long i = 0; i < count; ++i) {
        if (std::string(ytadmin_task_result_getname(result, i)) != azn_admin_svc_results) continue;
        const char* text = ytadmin_task_result_getvalue(result, i);
        std::cout << text << (*text != '\0' && text[std::strlen(text) - 1] != '\n' ? "\n" : "");
    }
    const unsigned long status = ytadmin_task_result_getstatus(result);
    if (status != 0) {
        char text[32];
        std::snprintf(text, sizeof text, "0x%lx", status);
        std::cerr << "policyctl: the server " << server << " could not show its objects (status " << text << ")\n";
        return 1;
    }
    return 0;
}

}  // namespace

int serverCommand(const Place& place, const std::string& what, const std::vector<std::string>& words) {
    if (what == "list") return serverList(place, words);
    if (what == "task") return serverTask(place, words, false);
    // "listtasks" is how the servers' own help names the list.
    if (what == "tasklist" || what == "listtasks") return serverTask(place, words, true);
    if (what == "objects") return serverObjects(place, words, true);
    if (what == "object") return serverObjects(place, words, false);
    fail("unknown command 'server " + what + "' (see policyctl --help)");
}

}  // namespace policyctl
