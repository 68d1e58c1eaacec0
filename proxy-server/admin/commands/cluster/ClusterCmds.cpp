// The cluster master's commands: "cluster restart [-ripple] [-status]"
// restarts the cluster (the members first copy the master, then restart;
// with -ripple one after the other), "cluster notify <server>" (hidden) is
// how a restarted member says it is back, "cluster last-modified" (hidden)
// gives the master's configuration version that members compare with
// theirs. None exists on a member or a server outside a cluster.
#include <string>

#include "admin/KVWStdCmdParser.h"
#include "admin/RootCommand.h"
#include "admin/cmd_output.h"
#include "admin/task_handler.h"
#include "server/KxClusterMgr.h"
#include "wad_msgs.h"
#include "webcore/dvw_marshal.h"

namespace {

bool hasOption(const KVWFoundOptionList& options, const char* name) {
    for (const KVWFoundOption& o : options)
        if (o.text() == name) return true;
    return false;
}

class ClusterRestartCmd : public RootCommand {
public:
    using RootCommand::RootCommand;
    unsigned long doHandleCommand(azn_creds_h_t, const char* locale, azn_attrlist_h_t, expbuf_s_t* buffer,
                                  azn_attrlist_h_t*) override {
        KxClusterMgr* cluster = KxClusterMgr::processManager();
        const bool ripple = hasOption(options_, "-ripple");
        const bool status = hasOption(options_, "-status");
        if (ripple && status) {
            add_output_code(QNFAD0446E, locale, buffer);
            return 0;
        }
        if (status) {
            add_output_line(cluster == nullptr || cluster->restartInProgress() ? QNFAD0443I : QNFAD0444I, locale,
                            buffer);
            return 0;
        }
        const unsigned long rc = cluster != nullptr ? cluster->restartCluster(ripple) : QNFAD0447E;
        if (rc != 0) {
            add_output_code(rc, locale, buffer);
            add_output_newline(buffer);
            return rc;
        }
        add_output_line(QNFAD0428I, locale, buffer);
        return 0;
    }
};

class ClusterNotifyCmd : public RootCommand {
public:
    using RootCommand::RootCommand;
    unsigned long doHandleCommand(azn_creds_h_t, const char* locale, azn_attrlist_h_t, expbuf_s_t* buffer,
                                  azn_attrlist_h_t*) override {
        KxClusterMgr* cluster = KxClusterMgr::processManager();
        const std::string server = arguments_.size() > 2 ? arguments_[2].text() : "";
        const unsigned long rc = cluster != nullptr ? cluster->handleNotify(server.c_str()) : QNFAD0447E;
        if (rc != 0) {
            add_output_code(rc, locale, buffer);
            add_output_newline(buffer);
        }
        return rc;
    }
};

class ClusterLastModifiedCmd : public RootCommand {
public:
    using RootCommand::RootCommand;
    unsigned long doHandleCommand(azn_creds_h_t, const char* locale, azn_attrlist_h_t, expbuf_s_t* buffer,
                                  azn_attrlist_h_t*) override {
        KxClusterMgr* cluster = KxClusterMgr::processManager();
        uint64_t version = 0;
        unsigned long rc = cluster != nullptr ? cluster->getMasterVersion(&version) : QNFAD0447E;
        if (rc == 0) {
            char text[512];
            size_t size = sizeof text;
            rc = dvw_util_marshal_ulong(static_cast<unsigned long>(version), &size, text);
            if (rc == 0) add_output_string(text, locale, buffer);
        }
        if (rc != 0) add_output_code(rc, locale, buffer);
        add_output_newline(buffer);
        return rc;
    }
};

unsigned long clusterCmdSetup(commandHandler* handler) {
    KxClusterMgr* cluster = KxClusterMgr::processManager();
    if (cluster == nullptr || !cluster->configured() || !cluster->isMaster()) return 0;
    handler->addParser(std::make_unique<KVWStdCmdParser>("cluster restart [-ripple] [-status]", QNFAD0422I, QNFAD0423I,
                                                         std::make_unique<SimpleCommandFactory<ClusterRestartCmd>>(),
                                                         false));
    handler->addParser(std::make_unique<KVWStdCmdParser>("cluster notify <server>", QNFAD0424I, QNFAD0425I,
                                                         std::make_unique<SimpleCommandFactory<ClusterNotifyCmd>>(),
                                                         true));
    handler->addParser(std::make_unique<KVWStdCmdParser>(
        "cluster last-modified", QNFAD0426I, QNFAD0427I, std::make_unique<SimpleCommandFactory<ClusterLastModifiedCmd>>(),
        true));
    return 0;
}

const CommandFamilyRegistration registration(kClusterCmdFamily, "cluster", clusterCmdSetup);

}  // namespace
