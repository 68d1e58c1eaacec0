// policyctl: creates, edits and shows the local policy store, checks
// decisions against it, and makes and reads exported credentials.
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "kv/tool_options.h"
#include "policyctl.h"
#include "store_access.h"

#ifndef POLICYCTL_VERSION
// Used only when the build does not define the version itself; --version prints it.
#define POLICYCTL_VERSION "0.0.0"
#endif

namespace {

// One string made of adjacent literals, so each line has to end in its own \n. It is printed for
// --help and handed to kvtool::unknownOption. Nothing ties it to the parsers: a new option or
// command must be entered here by hand as well.
const char* kUsage =
    "usage: policyctl --store STORE [--key FILE] [DIRECTORY OPTIONS] COMMAND ...\n"
    "       policyctl --help | --version\n"
    "STORE is the directory of a stanza-file store, an authorization configuration\n"
    "file (the store it selects), or the URL of a policy directory:\n"
    "ldaps://HOST:PORT/SUFFIX (several, comma-separated, are tried in order; a\n"
    "plain ldap:// sends the bind password in clear unless --start-tls).\n"
    "DIRECTORY OPTIONS: --bind-dn DN --bind-pwd-file FILE (0600) --ca-file FILE\n"
    "--start-tls. Paths may be relative to the working directory. The key file is\n"
    "STORE/credential.key (beside the configuration file, in the working\n"
    "directory for a URL) unless --key names another.\n"
    "Commands:\n"
    "  create --admin NAME --password-file FILE\n"
    "  user add NAME [--password-file FILE] [--dn DN] [--description TEXT]\n"
    "  user remove NAME\n"
    "  user policy NAME POLICY [--] VALUE   (\"--\" before a VALUE beginning with \"-\")\n"
    "  user list | user show NAME\n"
    "  group add NAME [--dn DN] [--description TEXT]\n"
    "  group remove NAME\n"
    "  group member GROUP USER | group unmember GROUP USER\n"
    "  group list | group show NAME\n"
    "  acl create NAME [--description TEXT]\n"
    "  acl set NAME user USER PERMS | group GROUP PERMS | any-other PERMS | unauthenticated PERMS\n"
    "  acl unset NAME user USER | group GROUP | any-other | unauthenticated\n"
    "  acl attach OBJECT ACL | acl detach OBJECT\n"
    "  acl delete NAME [--force]       (refused while attached; --force detaches it first)\n"
    "  acl list | acl show NAME\n"
    "      PERMS: permission letters of \"TcmdbvarxlsBRgW\", then any number of\n"
    "      [GROUP]LETTERS parts of action groups (\"T[KVSarnik]Rr\"), or \"-\" for none\n"
    "  action-group create GROUP | action-group delete GROUP\n"
    "  action-group list | action-group show GROUP   (\"primary\" is the letters without brackets)\n"
    "  action create LETTER LABEL TYPE GROUP        (TYPE: one word, such as HTTP)\n"
    "  action delete LETTER GROUP\n"
    "      deleting a group or an action takes it out of every ACL entry\n"
    "  pop create NAME [--qop LEVEL] [--auth-level N] [--tod SPEC] [--warning] [--reauth-window SECONDS]\n"
    "                  [--attribute NAME=VALUE]... [--rule RULE] [--authzn-service NAME] [--description TEXT]\n"
    "  pop attach OBJECT POP | pop detach OBJECT\n"
    "  pop delete NAME [--force]       (refused while attached; --force detaches it first)\n"
    "  pop list | pop show NAME\n"
    "  attachment list                 every ACL and POP attachment\n"
    "  attachment show OBJECT          the ACL and POP that govern the object\n"
    "  rule create NAME [--require CONTAINER]... [--match NAME=VALUE]... [--reason TEXT]\n"
    "  object create OBJECT TYPE [DESCRIPTION]\n"
    "      TYPE: a number from 0 to 65535, or a name (any case): none (0), file (2),\n"
    "      program (3), directory (4), server (5), object-space (10), other (16)\n"
    "  object list | object show OBJECT   (the objects made with object create)\n"
    "  check USER|unauthenticated OBJECT PERMS [--level N] [--auth-time EPOCH] [--context NAME=VALUE]...\n"
    "      PERMS as for acl set (\"[KVSarnik]p\" asks for the action p of that group)\n"
    "  cred export USER [--level N]\n"
    "  cred import TEXT|-\n"
    "  key export FILE\n"
    "  key import FILE\n"
    "  account NAME [--disable|--enable] [--inactivate|--activate] [--expires TIME|never]\n"
    "               [--password-expires TIME|never] [--password-warning DURATION] [--tod SPEC|any]\n"
    "               [--attribute NAME=VALUE]... [--cert-subject DN]... [--clear-attributes]\n"
    "      TIME: YYYY-MM-DD, YYYY-MM-DDTHH:MM:SSZ, @SECONDS or +/-DURATION from now;\n"
    "      DURATION: 600, 30m, 12h, 7d; without options the account is shown\n"
    "  password-policy [--min-length N] [--min-alpha N] [--min-other N] [--max-repeated N]\n"
    "                  [--spaces yes|no] [--max-age DURATION]     (without options: shown)\n"
    "  registry [--type TYPE] [--adapter yes|no]                  (without options: shown)\n"
    "           [--adapter-library PATH] [--adapter-config PATH]\n"
    "           (with the adapter enabled, that registry adapter library answers the framework's calls)\n"
    "           [--ldap-uri URI]... --ldap-suffix DN [--ldap-bind-dn DN] [--ldap-bind-pwd-file FILE]\n"
    "           [--ldap-user-attribute NAME] [--ldap-ca-file FILE] [--ldap-start-tls yes|no]\n"
    "           [--ldap-timeout SECONDS] [--ldap-max-connections N] [--ldap-off]\n"
    "           (a directory answers the registry look-ups; its bind password file is 0600)\n"
    "  store export TO                 copies the whole store into a new store TO\n"
    "  store import FROM               fills this new store with the whole store FROM\n"
    "      (TO and FROM as STORE: a stanza-file directory or a directory's URL,\n"
    "      which the directory options are for; the way a site moves to a directory)\n"
    "  server list                     the servers that take administration tasks\n"
    "  server task [--admin NAME] [--password-file FILE] [--locale LOCALE]\n"
    "              [--input NAME=VALUE]... [--input-file NAME=FILE]... [TASK CERTIFICATE] SERVER TASK...\n"
    "  server tasklist [--admin NAME] [--password-file FILE] [--locale LOCALE] SERVER\n"
    "      (also \"server listtasks\")\n"
    "  server objects [--admin NAME] [--password-file FILE] [--locale LOCALE] SERVER PATH\n"
    "  server object [--admin NAME] [--password-file FILE] [--locale LOCALE] SERVER PATH\n"
    "      The administrator logs in at the server with the password read from\n"
    "      standard input, or from FILE (which only its owner may read); the\n"
    "      answer is printed, then for a task \"kx-admin-errcode\", its status;\n"
    "      \"objects\" lists the objects below PATH of the server's object space\n"
    "      (name, type, attachable or not, description), \"object\" shows PATH.\n"
    "      --input gives the task an input attribute, --input-file one whose\n"
    "      value is the file's contents (both may repeat, also for one name).\n"
    "      TASK CERTIFICATE, for a server of another host (mutual TLS; task,\n"
    "      tasklist, objects and object take it): --task-config CONFIG (the [task-channel]\n"
    "      of a server's configuration file on this host) or --task-keyfile FILE\n"
    "      --task-stash-file FILE [--task-label LABEL]; without one a task goes\n"
    "      to the server's local socket, which must be the caller's or the\n"
    "      caller root.\n"
    "Exit status: 0 done (check: permitted; server task: status 0), 1 check denied, credential\n"
    "refused, task failed, nothing there to detach, unset or unmember, or the policy directory\n"
    "unreachable (nothing changed), 2 error.\n";

}  // namespace

// A path as given, made absolute against the working directory.
std::string policyctl::absolutePath(const std::string& path) {
    // An empty path stays empty instead of becoming the working directory, so that "not given"
    // remains recognizable. The rest is joined as text only, without resolving links or dots:
    // "../s" seen from /srv/a becomes "/srv/a/../s".
    if (path.empty() || path[0] == '/') return path;
    std::vector<char> here(4096);
    // getcwd reports ERANGE when the buffer is too small, and the buffer then doubles, 4096 to
    // 8192 and on. Any other error, such as a working directory that was removed, would repeat for
    // ever and therefore ends the command.
    while (::getcwd(here.data(), here.size()) == nullptr) {
        if (errno != ERANGE) policyctl::fail(std::string("cannot read the working directory: ") + std::strerror(errno));
        here.resize(here.size() * 2);
    }
    std::string base = here.data();
    // In the root directory the separator is already there: "x" becomes "/x", not "//x".
    return base == "/" ? "/" + path : base + "/" + path;
}

namespace {

std::string absolute(const std::string& path) { return policyctl::absolutePath(path); }

int run(int argc, char** argv) {
    using namespace policyctl;
    // The last column is what getopt_long returns for the option and what the switch below selects
    // on. Those letters are not short options themselves; only h is one, through the option
    // string. The entry of zeros ends the table and must stay last.
    static const option options[] = {{"store", required_argument, nullptr, 's'},
                                     {"key", required_argument, nullptr, 'k'},
                                     {"bind-dn", required_argument, nullptr, 'b'},
                                     {"bind-pwd-file", required_argument, nullptr, 'p'},
                                     {"ca-file", required_argument, nullptr, 'c'},
                                     {"start-tls", no_argument, nullptr, 't'},
                                     {"help", no_argument, nullptr, 'h'},
                                     {"version", no_argument, nullptr, 'V'},
                                     {nullptr, 0, nullptr, 0}};
    Place place;
    // Keeps getopt_long from printing messages of its own; the ':' and default cases report
    // instead, in the form of this program.
    opterr = 0;
    // "+": the options before the command are policyctl's; the rest belongs
    // to the command.
    for (;;) {
        // The ':' after the plus sign makes a missing value come back as ':' instead of '?', which
        // lets the switch tell it from an unknown option. Without the plus sign, options such as
        // --admin after the command would be taken here and refused as unknown.
        const int c = getopt_long(argc, argv, "+:h", options, nullptr);
        if (c == -1) break;
        switch (c) {
            // A repeated --store or --key replaces the earlier one, while the directory options
            // are appended to a list in the order given.
            case 's': place.store = optarg; break;
            case 'k': place.keyFile = optarg; break;
            case 'b': place.storeOptions.emplace_back("bind-dn", optarg); break;
            // File names are made absolute as they are read, so what the store access gets no
            // longer depends on the working directory.
            case 'p': place.storeOptions.emplace_back("bind-pwd-file", absolute(optarg)); break;
            case 'c': place.storeOptions.emplace_back("ca-file", absolute(optarg)); break;
            case 't': place.storeOptions.emplace_back("start-tls", "yes"); break;
            // Help and version end the program at once, so they need neither a store nor a
            // command. Options after them are not looked at.
            case 'h': std::cout << kUsage; return 0;
            case 'V': std::cout << "policyctl " << POLICYCTL_VERSION << "\n"; return 0;
            // When a value is missing, optind has already moved past the option, so the word
            // before it is the option to name in the message.
            case ':': fail(std::string("option ") + argv[optind - 1] + " needs a value");
            default: return kvtool::unknownOption(argv, "policyctl", kUsage);
        }
    }
    // optind stands at the first word that is not one of the options above, which is the command.
    // Everything from there on, including words that begin with dashes, is left for the command to
    // parse.
    std::vector<std::string> words(argv + optind, argv + argc);
    if (words.empty()) fail("missing command (see policyctl --help)");
    if (place.store.empty()) fail("--store STORE is required");
    // "store" is excepted because it works on two stores: the directory options may be meant for
    // the one it copies to or from, while --store itself names a stanza-file directory.
    if (!place.storeOptions.empty() && place.store.rfind("ldap", 0) != 0 && words[0] != "store")
        fail("--bind-dn, --bind-pwd-file, --ca-file and --start-tls are for a directory's URL");
    const bool url = place.store.rfind("ldap://", 0) == 0 || place.store.rfind("ldaps://", 0) == 0;
    if (!url) {
        // Slashes at the end are dropped after the path is made absolute, so "stores//" given in
        // /srv becomes "/srv/stores". The size test keeps the root directory itself from shrinking
        // to an empty path.
        place.store = absolute(place.store);
        while (place.store.size() > 1 && place.store.back() == '/') place.store.pop_back();
    }
    // Has to come after the store's place is final, because the default key file is found from the
    // store's home directory. A home directory given as a relative path is made absolute as well,
    // like a file named with --key.
    place.keyFile = place.keyFile.empty() ? absolute(storeSource(place).homeDirectory() + "/credential.key")
                                          : absolute(place.keyFile);

    const std::string command = words[0];
    // The commands tested first take their arguments directly. They must be handled before the
    // sub-command check below, which would otherwise refuse them as unknown.
    if (command == "create") return createStore(place, {words.begin() + 1, words.end()});
    if (command == "check") return checkCommand(place, {words.begin() + 1, words.end()});
    if (isAccountCommand(command)) return accountCommand(place, command, {words.begin() + 1, words.end()});
    // The commands that need a second word. A name missing here is refused as unknown, even if a
    // handler for it is called further down.
    static const char* const grouped[] = {"user", "group", "acl", "action-group", "action", "pop", "attachment",
                                          "rule", "object", "cred", "key", "server", "store"};
    bool known = false;
    for (const char* g : grouped) known = known || command == g;
    // Tested before the number of words, so that a mistyped command without arguments is called
    // unknown instead of being told to add a sub-command.
    if (!known) fail("unknown command '" + command + "' (see policyctl --help)");
    if (words.size() < 2) fail("'" + command + "' needs a sub-command (see policyctl --help)");
    const std::string what = words[1];
    // Safe to form with exactly two words: the range is then empty, and the handlers get an empty
    // list.
    const std::vector<std::string> rest(words.begin() + 2, words.end());
    // These four have handlers of their own for all their sub-commands. They come before
    // isShowCommand so that, for example, "server list" goes to serverCommand and is not taken for
    // a listing of store objects.
    if (command == "cred") return credCommand(place, what, rest);
    if (command == "key") return keyCommand(place, what, rest);
    if (command == "server") return serverCommand(place, what, rest);
    if (command == "store") return storeCommand(place, what, rest);
    if (isShowCommand(what)) return showStore(place, command, what, rest);
    // Attachments can only be shown under this name; they are made and removed with "acl attach",
    // "pop detach" and the like. Any other sub-command must stop here and not reach editStore.
    if (command == "attachment") fail("unknown command 'attachment " + what + "' (see policyctl --help)");
    // What is left are the commands that change the store: user, group, acl, action-group, action,
    // pop, rule and object. editStore gets every sub-command that is not a show command, mistyped
    // ones included.
    return editStore(place, command, what, rest);
}

}  // namespace

int main(int argc, char** argv) {
    try {
        // Catching here guarantees that the stack is unwound before the message is printed, so
        // objects such as an edit's hold on the store are released when a command fails.
        return run(argc, argv);
    } catch (const policyctl::Failure& failure) {
        std::cerr << "policyctl: " << failure.message << "\n";
        // A Failure brings its own status, which lets a caller tell the cases the usage text lists
        // under 1 from plain errors. Its handler comes first so that this status is used and not
        // the fixed one below.
        return failure.status;
    } catch (const std::exception& e) {
        std::cerr << "policyctl: " << e.what() << "\n";
        // Exceptions from the standard library, such as a failed allocation, carry no status and
        // count as errors. 1 would be misread by scripts as a denied check.
        return 2;
    }
}
