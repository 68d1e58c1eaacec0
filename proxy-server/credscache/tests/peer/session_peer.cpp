// A second server for the stored-form tests: writes a session to a file as
// the session server would carry it, or reads one back and reports what
// the entry holds. The tests run it twice, so that the reading process
// knows nothing but the file and the shared credential key.
//
//   credscache_session_peer write AZN_CONF USER PASSWORD_FILE OUT
//   credscache_session_peer read AZN_CONF IN [--dirty]
//
// The file form is that of session_file.h.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "authn/authn_type.h"
#include "azn.h"
#include "credscache/KXCredsCacheEntry.h"
#include "dvweb/runtime_msg.h"
#include "dvweb/session/KXSerializedCacheEntry.h"
#include "session_file.h"

namespace {

using session_file::hex;
using session_file::unhex;

// The configuration path reaches azn_initialize as an entry of an attribute list. Both lists are
// deleted whatever the result, the output list only if the call set it.
bool startAzn(const char* config) {
    azn_attrlist_h_t init = 0, out = 0;
    azn_attrlist_create(&init);
    azn_attrlist_add_entry(init, azn_init_cfg_file, config);
    const azn_status_t st = azn_initialize(init, &out);
    azn_attrlist_delete(&init);
    if (out != 0) azn_attrlist_delete(&out);
    return st == 0;
}

// The return value becomes the exit code of the process: 2 when the password login gives no
// credential, 3 when serializeAll reports a status, 0 once the file has been written.
int write(const char* user, const char* passwordFile, const char* path) {
    std::ifstream pw(passwordFile);
    std::string password;
    // Takes the first line only, so the newline that ends the password file is not part of the
    // password.
    std::getline(pw, password);
    azn_creds_h_t creds = 0;
    if (azn_util_password_authenticate2(user, password.c_str(), 0, nullptr, &creds) != 0) {
        std::cerr << "no credential for " << user << "\n";
        return 2;
    }
    auto* entry = new KXCredsCacheEntry();
    entry->setCredsNoCopy(creds);
    // The reading process prints these three back, so a faithful round trip shows authType=0x10,
    // mpaType=26 and lifetimeExtended=1.
    entry->setAuthTypeUsed(0x10);
    entry->setMpaType(26);
    entry->setLifetimeExtended(1);
    ZUTF8String_7_0_0 owner;
    entry->getSessOwner(&owner);
    KXSerializedCacheEntry stored;
    unsigned long st = 0;
    entry->serializeAll(&stored, &st);
    if (st != 0) return 3;
    std::ofstream out(path);
    const dv_vuruz_data_t* data = stored.getAllData();
    for (int i = 0; i < data->count; ++i) {
        const dv_vuruz_data_item_t& item = data->items[i];
        // The prefix keeps an empty value apart from none: "ab" is written as =6162, an empty
        // string as a bare = and a null pointer as -.
        out << item.class_name << " " << item.instance_name << " " << item.change_policy << " "
            << (item.value != nullptr ? "=" + hex(item.value) : std::string("-")) << "\n";
    }
    delete entry;
    return 0;
}

int read(const char* path, bool dirty) {
    std::ifstream in(path);
    // These vectors own the text and the items further down only point into it. They must be
    // complete before the first pointer is taken, since growth can move the strings, and must
    // outlive deserialize.
    std::vector<std::string> names, instances, values;
    std::vector<int> policies;
    std::vector<bool> present;
    for (std::string line; std::getline(in, line);) {
        std::istringstream fields(line);
        std::string name, instance, value;
        int policy = 0;
        // Fields are split at white space, so names and instances must be non-empty and free of
        // blanks; the hexadecimal form keeps the value in one piece.
        fields >> name >> instance >> policy >> value;
        names.push_back(name);
        instances.push_back(instance);
        policies.push_back(policy);
        present.push_back(value != "-");
        values.push_back(value != "-" ? unhex(value.substr(1)) : "");
    }
    std::vector<dv_vuruz_data_item_t> items(names.size());
    for (std::size_t i = 0; i < names.size(); ++i) {
        items[i] = {names[i].data(), instances[i].data(), policies[i], -1,
                    present[i] ? values[i].data() : nullptr};
    }
    dv_vuruz_data_t data{static_cast<int32_t>(items.size()), items.data()};
    auto* entry = new KXCredsCacheEntry();
    // Set before deserialize, so that the stored form arrives at an entry that already has a
    // pending change; the changed= line shows what became of it.
    if (dirty) entry->setRefreshFailover(1);  // a change not sent yet
    unsigned long st = 0;
    entry->deserialize(&data, &st);
    ZUTF8String_7_0_0 user;
    entry->getAznUserName(user);
    ZUTF8String_7_0_0 owner;
    // A failed deserialize is reported here and in no other way: the function still returns 0.
    std::printf("status=0x%lx\n", st);
    std::printf("user=%s\n", user.getChars());
    std::printf("authType=0x%x\n", entry->getAuthTypeUsed());
    std::printf("mpaType=%ld\n", entry->getMpaType());
    std::printf("lifetimeExtended=%u\n", entry->getLifetimeExtended());
    std::printf("changed=%d\n", entry->hasChanged() ? 1 : 0);
    // Fetched after changed= is printed, so nothing this call does to the entry can show in that
    // line.
    entry->getSessOwner(&owner);
    std::printf("owner=%s\n", owner.getChars());
    delete entry;
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::cerr << "usage: credscache_session_peer write|read AZN_CONF ...\n";
        return 1;
    }
    webmsg_init("credscache_session_peer");
    unsigned long st = 0;
    KXCacheEntry::setup(&st);
    KXCredsCacheEntry::setup(&st);
    if (!startAzn(argv[2])) {
        std::cerr << "authorization runtime did not start\n";
        return 1;
    }
    // Stays 1 for an unknown command and for a write with the wrong number of arguments. The
    // runtime has been started by then, so those cases pass through azn_shutdown as well.
    int rc = 1;
    if (std::strcmp(argv[1], "write") == 0 && argc == 6) {
        rc = write(argv[3], argv[4], argv[5]);
    } else if (std::strcmp(argv[1], "read") == 0 && argc >= 4) {
        rc = read(argv[3], argc > 4 && std::strcmp(argv[4], "--dirty") == 0);
    }
    azn_shutdown();
    return rc;
}
