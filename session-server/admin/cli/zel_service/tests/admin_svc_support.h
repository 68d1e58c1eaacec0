// The administration-service plug-in as a hosting server runs it: an
// authorization runtime of the test process, whose configuration names the
// plug-in in [aznapi-admin-services], a client configuration file below a
// private installation root, and the stand-in server's administration
// service on 127.0.0.1.
#ifndef QLV_ADMIN_SVC_SUPPORT_H
#define QLV_ADMIN_SVC_SUPPORT_H

#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "azn.h"
#include "azn_test_support.h"
#include "dvqlv/dv_vuruz_admin_protocol.h"
#include "kv/kv_registry.h"
#include "policy_store.h"
#include "vuruz_server.h"

namespace qlvtest {

// Values are copied out of the output attribute list, so an answer stays usable after that list is
// deleted. A task that leaves no code attribute gives empty codes.
struct TaskAnswer {
    azn_status_t status = 0;
    std::vector<std::string> results;
    std::vector<unsigned long> codes;  // "kx-admin-errcode"
};

// The constructor starts the process's authorization runtime and the destructor shuts it down, and
// the client configuration sits at one shared path. Keep one object alive at a time, and let it go
// before creating the next.
class AdminService {
public:
    // The stand-in with the instances given, the plug-in started over a
    // client configuration for them.
    explicit AdminService(std::vector<std::string> instances = {"VUruz", "Second"},
                          std::vector<std::string> administrators = {"alice"}) {
        // The server comes first because the client configuration written below needs its
        // location. The sets span three realms, and realm1 is a prefix of realm1x, so a lookup
        // that compared only the beginning of a realm name would wrongly add rsx to realm1.
        server_ = std::make_unique<kvtest::VuruzServer>(
            DV_VURUZ_ADMIN_SERVICE_NS, std::vector<kvtest::VuruzServer::Member>{{}},
            std::vector<std::string>{"rs1=realm1", "rs2=realm1", "rs3=realm2", "rsx=realm1x"}, "/VUruz/services/VUruz",
            kvtest::VuruzServer::Admin{DV_VURUZ_ADMIN_SERVICE_NS, instances, administrators});
        // Joins the names with commas and no blanks: VUruz and Second become "VUruz,Second".
        std::string list;
        for (const std::string& i : instances) list += (list.empty() ? "" : ",") + i;
        // The plug-in's paths are fixed once per process: one root serves
        // every test of the program.
        const std::string etc = root().path() + "/opt/kvqlv/etc";
        std::filesystem::create_directories(etc);
        // The unnamed stream is destroyed at the end of this statement, which flushes and closes
        // the file before the runtime starts. Opening it truncates, so each object replaces the
        // configuration its predecessor left.
        std::ofstream(etc + "/kvqlvclicfg.conf") << "[qlv]\nlocation = " << server_->location(0)
                                                 << "\ninstances = " << list << "\ntimeout = 10\n";
        kvazn::PolicyStore store;
        std::string error;
        // Tasks run as alice whatever the administrators argument says; a list without her
        // therefore gives a caller the server refuses.
        kvreg::User alice;
        alice.name = "alice";
        store.registry.addUser(alice, error);
        store.save(store_.path(), error);
        store_.write("azn.conf", "[aznapi-configuration]\ndb-file = " + store_.path() +
                                     "\nazn-server-name = web1\n[aznapi-admin-services]\ndvqlv_admsvc = " +
                                     std::string(KV_TEST_QLV_ADMIN_SVC) + "\n");
        // The outcome is kept instead of thrown, so a test has to check started() before it relies
        // on any task.
        status_ = azntest::startRuntime(store_.file("azn.conf"), {}, &detail_);
        creds_ = azntest::credentialFor("alice");
    }
    ~AdminService() {
        // The credential is released while the runtime is still up. Members are destroyed after
        // this body, so the server and the store directory outlive the shutdown.
        azn_creds_delete(&creds_);
        azn_shutdown();
    }

    bool started() const { return server_->started() && status_ == 0; }
    const std::string& detail() const { return detail_; }
    kvtest::VuruzServer& server() { return *server_; }

    TaskAnswer task(const std::string& text, const char* locale = "C") {
        TaskAnswer a;
        azn_attrlist_h_t out = 0;
        azn_attrlist_create(&out);
        a.status = azn_admin_svc_perform_task(nullptr, creds_, locale, text.c_str(), 0, out);
        a.results = azntest::stringValues(out, azn_admin_svc_results);
        // Starts at zero so that a list without the attribute leaves the loop below with nothing
        // to read.
        unsigned int count = 0;
        azn_attrlist_name_get_num(out, "kx-admin-errcode", &count);
        for (unsigned int i = 0; i < count; ++i) {
            unsigned long code = 0;
            azn_attrlist_get_entry_ulong_value(out, "kx-admin-errcode", i, &code);
            a.codes.push_back(code);
        }
        azn_attrlist_delete(&out);
        return a;
    }
    std::vector<std::string> tasks() {
        azn_attrlist_h_t out = 0;
        azn_attrlist_create(&out);
        azn_admin_svc_get_tasklist(nullptr, creds_, "C", 0, out);
        std::vector<std::string> list = azntest::stringValues(out, azn_admin_svc_task);
        azn_attrlist_delete(&out);
        return list;
    }

    // Both statics are initialised once, in this order, at the first call. The constructor makes
    // that call before it starts the runtime, so KV_INSTALL_ROOT is already set when the plug-in
    // is loaded; the last setenv argument replaces an inherited value.
    static azntest::TempDir& root() {
        static azntest::TempDir dir;
        static const bool rooted = setenv("KV_INSTALL_ROOT", dir.path().c_str(), 1) == 0;
        (void)rooted;
        return dir;
    }

private:
    azntest::TempDir store_;
    std::unique_ptr<kvtest::VuruzServer> server_;
    // Nonzero until startRuntime has reported, so started() cannot be true by default.
    azn_status_t status_ = 1;
    std::string detail_;
    azn_creds_h_t creds_ = 0;
};

}  // namespace qlvtest

#endif
