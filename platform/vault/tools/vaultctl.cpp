// Edits the credential vault of a policy store:
//   vaultctl --store <dir> set <user> <r:resource|g:group> <resource user>
//       (the password is read from the first line of standard input, never
//       from the command line, where other users could see it)
//   vaultctl --store <dir> remove <user> <r:resource|g:group>
//   vaultctl --store <dir> list      (passwords are not shown)
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "kv/kv_vault_store.h"

namespace {

int usage() {
    std::cerr << "usage: vaultctl --store <dir> set <user> <resource> <resource user>  (password on stdin)\n"
                 "       vaultctl --store <dir> remove <user> <resource>\n"
                 "       vaultctl --store <dir> list\n";
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() < 3 || args[0] != "--store") return usage();
    const std::string path = kvvault::vaultPath(args[1]);
    const std::string command = args[2];
    kvvault::VaultStore store;
    std::string error;
    unsigned line = 0;
    if (!store.load(path, error, line)) {
        std::cerr << "vaultctl: " << error << (line != 0 ? " (line " + std::to_string(line) + ")" : "") << "\n";
        return 1;
    }
    if (command == "list" && args.size() == 3) {
        for (const auto& c : store.credentials()) std::cout << c.user << " " << c.resource << " " << c.resourceUser << "\n";
        return 0;
    }
    if (command == "set" && args.size() == 6) {
        std::string password;
        if (!std::getline(std::cin, password)) {
            std::cerr << "vaultctl: no password on standard input\n";
            return 1;
        }
        if (!password.empty() && password.back() == '\r') password.pop_back();
        if (!store.set({args[3], args[4], args[5], password}, error)) {
            std::cerr << "vaultctl: " << error << "\n";
            return 1;
        }
    } else if (command == "remove" && args.size() == 5) {
        kvvault::VaultStore kept;
        bool found = false;
        for (const auto& c : store.credentials()) {
            if (c.user == args[3] && c.resource == args[4]) {
                found = true;
                continue;
            }
            kept.set(c, error);
        }
        if (!found) {
            std::cerr << "vaultctl: no credential of '" << args[3] << "' for '" << args[4] << "'\n";
            return 1;
        }
        store = std::move(kept);
    } else {
        return usage();
    }
    if (!store.save(path, error)) {
        std::cerr << "vaultctl: " << error << "\n";
        return 1;
    }
    return 0;
}
