// vaultctl: adds, removes and lists the credentials of the credential vault
// of a policy store. Passwords are read from the first line of standard
// input, never from the command line (where other users could see them),
// stored sealed with the store's vault key, and never shown.
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "kv/kv_ldap_directory.h"
#include "kv/kv_vault_key.h"
#include "kv/kv_vault_lock.h"
#include "kv/kv_vault_store.h"
#include "kv/tool_options.h"

#ifndef VAULTCTL_VERSION
// Stands in when the build defines no version.
#define VAULTCTL_VERSION "0.0.0"
#endif

namespace {

const char* kUsage =
    "usage: vaultctl --store DIR COMMAND ...\n"
    "       vaultctl --help | --version\n"
    "DIR is the policy store (policyctl create makes one). Commands:\n"
    "  set USER RESOURCE RESOURCE-USER   the password is the first line of standard input\n"
    "  remove USER RESOURCE\n"
    "  list                              USER RESOURCE RESOURCE-USER, one a line (no passwords)\n"
    "  seal                              rewrites passwords an older vault file kept in clear\n"
    "  ldif USER USER-DN RESOURCE RESOURCE-USER\n"
    "                                    prints the directory entries of a credential (the user's\n"
    "                                    vault entry cn=USER,USER-DN and the credential below it, its\n"
    "                                    password from standard input sealed with the store's key)\n"
    "                                    for ldapadd, when the store's registry is a directory\n"
    "RESOURCE is written with its kind: r:NAME for a resource, g:NAME for a resource group.\n"
    "Passwords are sealed with the store's key, DIR/vault.key (made at the first set).\n";

// Carries an error message up to main. Throwing, where exit() would end the process on the spot,
// lets locals such as the vault lock be destroyed on the way.
struct Failure {
    std::string message;
};

[[noreturn]] void fail(const std::string& message) { throw Failure{message}; }

// users.conf is the mark of a policy store: without this check, a mistyped but existing directory
// would get a vault and a key of its own.
void checkStore(const std::string& dir) {
    struct stat st {};
    if (::stat(dir.c_str(), &st) != 0) fail("no policy store in " + dir + ": " + std::strerror(errno));
    if (!S_ISDIR(st.st_mode)) fail(dir + " is not a directory");
    if (::stat((dir + "/users.conf").c_str(), &st) != 0)
        fail("no policy store in " + dir + " (policyctl --store " + dir + " create ... makes one)");
}

void checkResource(const std::string& resource) {
    // The shortest resource is three characters, such as r:x; a bare "r:" names nothing and is
    // refused.
    if (resource.size() < 3 || (resource.compare(0, 2, "r:") != 0 && resource.compare(0, 2, "g:") != 0))
        fail("the resource '" + resource + "' needs its kind: r:" + resource + " (a resource) or g:" + resource +
             " (a resource group)");
}

// A missing key is no error here: the vault may not exist yet or may hold clear passwords only.
// The store is then loaded with a null key, and key stays unloaded until save makes one. A key
// file that is there but cannot be used ends the command.
kvvault::VaultStore load(const std::string& dir, kvvault::VaultKey& key) {
    std::string error;
    if (!key.load(kvvault::vaultKeyPath(dir), error) && !key.missing()) fail(error);
    kvvault::VaultStore store;
    unsigned line = 0;
    // A line of 0 means the error concerns the file as a whole, so no line is named.
    if (!store.load(kvvault::vaultPath(dir), key.loaded() ? &key : nullptr, error, line))
        fail(error + (line != 0 ? " (line " + std::to_string(line) + ")" : ""));
    return store;
}

// Makes the key if load found none, and does so before the vault is written, so no sealed password
// reaches the disk ahead of its key. wasClear is the count taken at load; the note about it goes
// to standard error, apart from a command's output.
void save(const std::string& dir, kvvault::VaultKey& key, const kvvault::VaultStore& store, size_t wasClear) {
    std::string error;
    if (!key.loaded() && !key.loadOrCreate(kvvault::vaultKeyPath(dir), error)) fail(error);
    if (!store.save(kvvault::vaultPath(dir), key, error)) fail(error);
    if (wasClear > 0)
        std::cerr << "vaultctl: " << wasClear << " password" << (wasClear == 1 ? " kept in clear was" : "s kept in clear were")
                  << " sealed\n";
}

int run(int argc, char** argv) {
    static const option options[] = {{"store", required_argument, nullptr, 's'},
                                     {"help", no_argument, nullptr, 'h'},
                                     {"version", no_argument, nullptr, 'V'},
                                     {nullptr, 0, nullptr, 0}};
    std::string dir;
    // Keeps getopt_long from printing messages of its own; the cases below report the errors.
    opterr = 0;
    for (;;) {
        // The "+" stops at the first word that is no option, so the command's own words keep their
        // order. The ":" makes a missing value come back as ':' and not as '?'. Just h is a short
        // option: 's' and 'V' are reached by their long names.
        const int c = getopt_long(argc, argv, "+:h", options, nullptr);
        if (c == -1) break;
        switch (c) {
            case 's': dir = optarg; break;
            case 'h': std::cout << kUsage; return 0;
            case 'V': std::cout << "vaultctl " << VAULTCTL_VERSION << "\n"; return 0;
            // optind has already moved past the option, so the one before it is the option that
            // lacks its value.
            case ':': fail(std::string("option ") + argv[optind - 1] + " needs a value");
            default: return kvtool::unknownOption(argv, "vaultctl", kUsage);
        }
    }
    const std::vector<std::string> args(argv + optind, argv + argc);
    if (args.empty()) fail("missing command (see vaultctl --help)");
    if (dir.empty()) fail("--store DIR is required");
    const std::string& command = args[0];
    // words leaves out the command itself: "set" expects 3, which makes 4 in args.
    auto expect = [&](size_t words, const char* form) {
        if (args.size() != words + 1) fail(std::string("'") + command + "' is written: vaultctl --store DIR " + form);
    };
    // Has to come before the work below, where the last branch takes whatever is not list, seal or
    // set as "remove".
    if (command != "set" && command != "remove" && command != "list" && command != "seal" && command != "ldif")
        fail("unknown command '" + command + "' (see vaultctl --help)");
    checkStore(dir);
    // Prints entries and neither reads nor writes the vault file, so it is done before the lock is
    // taken. It does make the store's key if there is none.
    if (command == "ldif") {
        expect(4, "ldif USER USER-DN r:RESOURCE|g:GROUP RESOURCE-USER < password");
        checkResource(args[3]);
        // In LDIF a line break ends the value, so one inside an argument would begin a line of its
        // own in the output.
        for (const std::string& a : args)
            if (a.find_first_of("\r\n") != std::string::npos) fail("values must be single lines");
        kvvault::VaultKey key;
        std::string error;
        if (!key.loadOrCreate(kvvault::vaultKeyPath(dir), error)) fail(error);
        std::string password;
        if (!std::getline(std::cin, password)) fail("no password on standard input");
        // Input with CR LF line ends leaves the CR on the line, and it would become part of the
        // password.
        if (!password.empty() && password.back() == '\r') password.pop_back();
        std::string sealed;
        // User and resource go into the seal, the pair that names a credential in the vault file
        // too; the sealed text belongs to this pair alone.
        if (!key.seal(args[1], args[3], password, sealed, error)) fail(error);
        std::fill(password.begin(), password.end(), '\0');
        // USER is one value and is escaped; USER-DN is a whole name whose commas separate its
        // parts, so it is used as given. User alice with cn=alice,o=local gives
        // cn=alice,cn=alice,o=local.
        const std::string entry = "cn=" + kvreg::escapeDnValue(args[1]) + "," + args[2];
        // The user's entry comes first, as a directory adds an entry only below an existing
        // parent. The empty line separates the two records.
        std::cout << "dn: " << entry << "\nobjectClass: kvVault\ncn: " << args[1] << "\n\n"
                  << "dn: cn=" << kvreg::escapeDnValue(args[3]) << "," << entry
                  << "\nobjectClass: kvVaultCredential\ncn: " << args[3] << "\nkvResourceUser: " << args[4]
                  << "\nkvResourcePassword: " << sealed << "\nkvResourceType: "
                  << (args[3][0] == 'g' ? "group" : "resource") << "\n";
        return 0;
    }
    // A change holds the writers' lock from its read to its write: another
    // writer at the same time (a password update) must not be lost.
    kvvault::VaultLock lock;
    std::string lockError;
    // list changes nothing and goes without the lock. For the others it lives until run returns,
    // which is after the save.
    if (command != "list" && !lock.acquire(kvvault::vaultPath(dir), lockError)) fail(lockError);
    kvvault::VaultKey key;
    kvvault::VaultStore store = load(dir, key);
    // Taken before any change, because remove puts a newly built store in this one's place.
    const size_t wasClear = store.clearPasswords();
    std::string error;

    if (command == "list") {
        expect(0, "list");
        for (const auto& c : store.credentials()) std::cout << c.user << " " << c.resource << " " << c.resourceUser << "\n";
        return 0;
    }
    if (command == "seal") {
        expect(0, "seal");
        // Loading and saving is all it takes, since save seals what was read in clear. The 0 keeps
        // save from reporting the count as well.
        save(dir, key, store, 0);
        std::cout << "sealed " << wasClear << " password" << (wasClear == 1 ? "" : "s") << " kept in clear\n";
        return 0;
    }
    if (command == "set") {
        expect(3, "set USER r:RESOURCE|g:GROUP RESOURCE-USER < password");
        checkResource(args[2]);
        std::string password;
        // Fails only when the input ends before any character; an empty first line passes and
        // gives an empty password.
        if (!std::getline(std::cin, password)) fail("no password on standard input");
        if (!password.empty() && password.back() == '\r') password.pop_back();
        if (!store.set({args[1], args[2], args[3], password}, error)) fail(error);
        std::fill(password.begin(), password.end(), '\0');
    } else {
        expect(2, "remove USER r:RESOURCE|g:GROUP");
        checkResource(args[2]);
        // Removal builds a second store from all credentials but the named one.
        kvvault::VaultStore kept;
        bool found = false;
        for (const auto& c : store.credentials()) {
            if (c.user == args[1] && c.resource == args[2]) {
                found = true;
                continue;
            }
            kept.set(c, error);
        }
        // Stops before the save, so the vault file stays as it was.
        if (!found) fail("no credential of '" + args[1] + "' for '" + args[2] + "'");
        store = std::move(kept);
    }
    save(dir, key, store, wasClear);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        return run(argc, argv);
    } catch (const Failure& failure) {
        // Every failure raised through fail ends here, with status 2.
        std::cerr << "vaultctl: " << failure.message << "\n";
        return 2;
    }
}
