// policyctl's commands that go through the authorization runtime (access
// checks, exported credentials) and the credential key's export and import.
#include <unistd.h>

#include <cstdio>
#include <iostream>

#include "azn.h"
#include "exported_creds.h"
#include "kv/kv_registry.h"
#include "kv/kv_stanza_doc.h"
#include "policyctl.h"
#include "store_access.h"

namespace policyctl {
namespace {

std::string hexStatus(azn_status_t status) {
    char text[96];
    std::snprintf(text, sizeof text, "status=0x%lx major=%u minor=0x%x", status, azn_error_major(status),
                  azn_error_minor(status));
    return text;
}

// Initialises the runtime over the store. The key file may live outside the
// store: a small configuration in a temporary file names both, by absolute
// path, so nothing depends on where that file is.
void startRuntime(const Place& place) {
    // Fails here, with the store named, rather than as an unknown user later.
    loadStore(place);
    char path[] = "/tmp/policyctl-XXXXXX";
    int fd = ::mkstemp(path);
    if (fd < 0) fail("cannot create a temporary file");
    std::vector<kvreg::Stanza> stanzas = storeSource(place).selection();
    stanzas.front().entries.push_back({"credential-key-file", place.keyFile, 0});
    const std::string config = kvreg::formatStanzas(stanzas);
    bool written = ::write(fd, config.data(), config.size()) == static_cast<ssize_t>(config.size());
    ::close(fd);
    azn_attrlist_h_t init = 0, info = 0;
    azn_attrlist_create(&init);
    azn_attrlist_add_entry(init, azn_init_cfg_file, path);
    for (const char* name : {azn_perminfo_qop, azn_perminfo_qop_ulong, azn_perminfo_fail_reason,
                             azn_perminfo_stepup_level, azn_perminfo_pop_ext_attrs, "reauth"})
        azn_attrlist_add_entry(init, azn_init_set_perminfo_attrs, name);
    azn_status_t st = written ? azn_initialize(init, &info) : azn_util_errcode(AZN_S_FAILURE, 0);
    ::unlink(path);
    std::string detail;
    azn_string_t text = nullptr;
    if (st != 0 && azn_attrlist_get_entry_string_value(info, "azn_init_error", 0, &text) == 0) {
        detail = text;
        azn_release_string(&text);
    }
    azn_attrlist_delete(&init);
    if (info != 0) azn_attrlist_delete(&info);
    if (st != 0) fail("cannot start the authorization runtime: " + (detail.empty() ? hexStatus(st) : detail));
}

azn_creds_h_t makeCredential(const std::string& user) {
    azn_creds_h_t creds = 0;
    azn_creds_create(&creds);
    azn_authdefault2_t record{};
    std::string name = user;
    record.user = name.data();
    azn_buffer_desc identity{sizeof record, &record};
    const bool unauth = user == "unauthenticated";
    azn_status_t st = azn_id_get_creds2(nullptr, unauth ? YT_UNAUTH : nullptr, &identity, creds);
    if (st != 0) {
        azn_creds_delete(&creds);
        azn_shutdown();
        fail("no credential for '" + user + "': " + hexStatus(st));
    }
    return creds;
}

void printList(azn_attrlist_h_t list, const char* indent) {
    azn_string_t* names = nullptr;
    if (azn_attrlist_get_names(list, &names) != 0) return;
    for (azn_string_t* n = names; *n != nullptr; ++n) {
        unsigned count = 0;
        azn_attrlist_name_get_num(list, *n, &count);
        for (unsigned i = 0; i < count; ++i) {
            azn_string_t text = nullptr;
            unsigned long number = 0;
            if (azn_attrlist_get_entry_string_value(list, *n, i, &text) == 0) {
                std::cout << indent << *n << " = " << text << "\n";
                azn_release_string(&text);
            } else if (azn_attrlist_get_entry_ulong_value(list, *n, i, &number) == 0) {
                char hex[32];
                std::snprintf(hex, sizeof hex, "%lu (0x%lx)", number, number);
                std::cout << indent << *n << " = " << hex << "\n";
            }
        }
    }
    azn_release_strings(&names);
}

}  // namespace

int checkCommand(const Place& place, const std::vector<std::string>& words) {
    Words w("check", words, {{"level", true}, {"auth-time", true}, {"context", true}}, 3, 3);
    const std::string& user = w.at(0);
    const std::string& object = w.at(1);
    const std::string& perms = w.at(2);
    std::vector<std::pair<std::string, std::string>> context;
    for (const auto& item : w.all("context")) {
        const size_t eq = item.find('=');
        if (eq == std::string::npos || eq == 0) fail("a context item is written NAME=VALUE");
        context.emplace_back(item.substr(0, eq), item.substr(eq + 1));
    }
    startRuntime(place);
    azn_creds_h_t creds = makeCredential(user);
    if (w.has("level")) azn_creds_set_attr_value_string(creds, 0, "AUTHENTICATION_LEVEL", w.one("level").c_str());
    // The check asks about a login at the time given, or about none: the
    // made credential's own time stamp (now) is not the user's login.
    azn_creds_set_attr_value_string(creds, 0, "AUTHENTICATION_TIME",
                                    w.has("auth-time") ? w.one("auth-time").c_str() : "");
    azn_attrlist_h_t contextList = 0, perminfo = 0;
    azn_attrlist_create(&contextList);
    for (const auto& [n, v] : context) azn_attrlist_add_entry(contextList, n.c_str(), v.c_str());
    azn_attrlist_create(&perminfo);
    int permission = AZN_C_NOT_PERMITTED;
    azn_status_t st =
        azn_decision_access_allowed_ext(creds, object.c_str(), perms.c_str(), contextList, &permission, &perminfo);
    std::cout << (st == 0 && permission == AZN_C_PERMITTED ? "permitted" : "denied") << " " << hexStatus(st) << "\n";
    printList(perminfo, "  ");
    azn_attrlist_delete(&perminfo);
    azn_attrlist_delete(&contextList);
    azn_creds_delete(&creds);
    azn_shutdown();
    return st == 0 && permission == AZN_C_PERMITTED ? 0 : 1;
}

int credCommand(const Place& place, const std::string& what, const std::vector<std::string>& words) {
    if (what == "export") {
        Words w("cred export", words, {{"level", true}}, 1, 1);
        startRuntime(place);
        azn_creds_h_t creds = makeCredential(w.at(0));
        if (w.has("level")) azn_creds_set_attr_value_string(creds, 0, "AUTHENTICATION_LEVEL", w.one("level").c_str());
        azn_buffer_t pac = nullptr;
        azn_status_t st = azn_creds_get_pac(creds, nullptr, &pac);
        azn_creds_delete(&creds);
        if (st != 0) {
            azn_shutdown();
            fail("cannot export the credential: " + hexStatus(st));
        }
        std::cout << std::string(static_cast<const char*>(pac->value), pac->length) << "\n";
        azn_release_buffer(&pac);
        azn_shutdown();
        return 0;
    }
    if (what == "import") {
        Words w("cred import", words, {}, 1, 1);
        std::string text = w.at(0);
        if (text == "-") std::getline(std::cin, text);
        startRuntime(place);
        azn_buffer_desc pac{text.size(), text.data()};
        azn_creds_h_t creds = 0;
        azn_status_t st = azn_pac_get_creds(&pac, nullptr, &creds);
        if (st != 0) {
            azn_string_t reason = nullptr;
            azn_error_get_string(st, &reason);
            std::string message = std::string("refused: ") + reason + " (" + hexStatus(st) + ")";
            azn_release_string(&reason);
            azn_shutdown();
            std::cerr << "policyctl: " << message << "\n";
            return 1;
        }
        azn_attrlist_h_t list = 0;
        azn_creds_get_attrlist_for_subject(creds, 0, &list);
        std::cout << "credential\n";
        printList(list, "  ");
        azn_attrlist_delete(&list);
        azn_creds_delete(&creds);
        azn_shutdown();
        return 0;
    }
    fail("unknown command 'cred " + what + "' (see policyctl --help)");
}

int keyCommand(const Place& place, const std::string& what, const std::vector<std::string>& words) {
    if (what != "export" && what != "import") fail("unknown command 'key " + what + "' (see policyctl --help)");
    Words w("key " + what, words, {}, 1, 1);
    const std::string& file = w.at(0);
    const std::string& from = what == "export" ? place.keyFile : file;
    const std::string& to = what == "export" ? file : place.keyFile;
    kvazn::Bytes key;
    std::string error;
    if (!kvazn::readPacKey(from, key, error)) fail(error);
    std::string text;
    static const char* hex = "0123456789abcdef";
    for (unsigned char b : key) {
        text += hex[b >> 4];
        text += hex[b & 15];
    }
    text += "\n";
    if (!kvreg::writeFileAtomically(to, text, 0600, error)) fail(error);
    std::cout << (what == "export" ? "exported the credential key to " : "imported the credential key into ") << to
              << "\n";
    return 0;
}

}  // namespace policyctl
