// The junction command family: every command twice, for junctions by
// point and, under "virtualhost", for virtual host junctions by label.
#include <algorithm>
#include <vector>

#include "AddCmd.h"
#include "CreateCmd.h"
#include "ServerCmds.h"
#include "admin/KVWStdCmdParser.h"
#include "admin/OptCmdParser.h"
#include "admin/task_handler.h"
#include "server/config/kx_config.h"
#include "wad_msgs.h"
#include "wwm_msgs.h"

namespace jctcmd {

namespace {

// The option descriptions help prints, in printing order (zero-terminated).
const unsigned long kCreateDescs[] = {
    QNFWM1267I, QNFWM1257I, QNFWM4043I, QNFWM1269I, QNFWM1489I, QNFWM1431I, QNFWM4015I, QNFWM4030I, QNFAD0750I,
    QNFWM1258I, QNFWM1259I, QNFWM1260I, QNFWM1421I, QNFWM1422I, QNFWM1426I, QNFWM1261I, QNFWM1272I, QNFWM1273I,
    QNFWM1418I, QNFWM1262I, QNFWM1530I, QNFWM1263I, QNFWM1429I, QNFWM1519I, QNFWM1520I, QNFWM4022I, QNFWM4039I,
    QNFWM4027I, QNFWM4028I, QNFWM2092I, QNFWM1275I, QNFWM1433I, QNFWM1440I, QNFWM1441I, QNFWM1442I, QNFWM1443I,
    QNFWM1444I, QNFWM1503I, QNFWM1504I, QNFWM4038I, QNFWM1505I, QNFWM1506I, QNFWM1477I, QNFWM1478I, QNFWM1279I,
    QNFWM1479I, QNFWM1475I, QNFWM1508I, QNFWM1281I, 0};
const unsigned long kAddDescs[] = {QNFWM1257I, QNFWM1258I, QNFWM1259I, QNFWM1260I, QNFWM1421I, QNFWM1422I,
                                   QNFWM1426I, QNFWM1261I, QNFWM1418I, QNFWM1262I, QNFWM1530I, QNFWM1263I,
                                   QNFWM1429I, QNFWM1279I, QNFWM1281I, 0};
const unsigned long kVhostCreateDescs[] = {
    QNFWM2004I, QNFWM4043I, QNFWM1269I, QNFWM1489I, QNFWM1431I, QNFWM4015I, QNFWM1258I, QNFWM1259I, QNFWM2023I,
    QNFWM1421I, QNFWM1422I, QNFWM1426I, QNFWM1261I, QNFWM2005I, QNFWM1273I, QNFWM2006I, QNFWM1263I, QNFWM4022I,
    QNFWM4039I, QNFWM2035I, QNFWM2036I, QNFWM2007I, QNFWM2008I, QNFWM2009I, QNFWM2010I, QNFWM2011I, QNFWM2012I,
    QNFWM2013I, QNFWM2014I, QNFWM2037I, QNFWM4038I, QNFWM1505I, QNFWM1506I, QNFWM2015I, QNFWM2016I, QNFWM1279I,
    QNFWM1262I, QNFWM2017I, QNFWM2018I, QNFWM2019I, QNFWM2021I, QNFWM2022I, QNFWM2020I, 0};
const unsigned long kVhostAddDescs[] = {QNFWM2004I, QNFWM1258I, QNFWM1259I, QNFWM2023I, QNFWM1421I, QNFWM1422I,
                                        QNFWM1426I, QNFWM1261I, QNFWM2006I, QNFWM1263I, QNFWM1279I, QNFWM2020I, 0};
const unsigned long kRemoveDescs[] = {QNFWM1290I, 0};
const unsigned long kThrottleDescs[] = {QNFAD0760I, 0};
const unsigned long kOfflineDescs[] = {QNFAD0763I, 0};
const unsigned long kOnlineDescs[] = {QNFAD0766I, 0};
const unsigned long kVhostRemoveDescs[] = {QNFWM2038I, 0};
const unsigned long kVhostThrottleDescs[] = {QNFAD0769I, 0};
const unsigned long kVhostOfflineDescs[] = {QNFAD0772I, 0};
const unsigned long kVhostOnlineDescs[] = {QNFAD0775I, 0};

// Where the local-junction directory is fixed by the configuration, the
// lines about local junctions are left out of help.
std::vector<unsigned long> withoutLocalLines(const unsigned long* codes) {
    std::vector<unsigned long> out;
    const bool fixedPath =
        kxcfg.junction_local_junction_file_path != nullptr && *kxcfg.junction_local_junction_file_path != '\0';
    for (const unsigned long* c = codes; *c != 0; ++c) {
        if (fixedPath && (*c == QNFWM1477I || *c == QNFWM1478I || *c == QNFWM2015I || *c == QNFWM2016I)) continue;
        out.push_back(*c);
    }
    out.push_back(0);
    return out;
}

template <typename Command>
std::unique_ptr<CommandFactory> factory() {
    return std::make_unique<SimpleCommandFactory<Command>>();
}

unsigned long junctionCmdSetup(commandHandler* handler) {
    const std::vector<unsigned long> createDescs = withoutLocalLines(kCreateDescs);
    const std::vector<unsigned long> vhostCreateDescs = withoutLocalLines(kVhostCreateDescs);
    auto opt = [&](const char* words, const char* options, const char* syntax, unsigned long usage,
                   unsigned long desc, const unsigned long* descs, std::unique_ptr<CommandFactory> f) {
        handler->addParser(std::make_unique<OptCmdParser>(words, options, syntax, usage, desc, descs, std::move(f),
                                                          false));
    };
    auto std_ = [&](const char* syntax, unsigned long usage, unsigned long desc, std::unique_ptr<CommandFactory> f,
                    bool hidden) {
        handler->addParser(std::make_unique<KVWStdCmdParser>(syntax, usage, desc, std::move(f), hidden));
    };
    opt("create", "fb:c:Crd:D:ih:H:p:P:q:st:T:v:wu:jJ:K:BU:W:l:L:kAF:Z:S:RnIe:x2Ya:V:",
        "create <options> <junction-point>", QNFWM1267I, QNFWM1268I, createDescs.data(), factory<CreateCmd>());
    opt("add", "D:ih:H:p:P:q:v:wu:V:a:", "add <options> <junction-point>", QNFWM1255I, QNFWM1256I, kAddDescs,
        factory<AddCmd>());
    opt("remove", "i:", "remove <options> <junction-point>", QNFWM1288I, QNFWM1289I, kRemoveDescs,
        factory<RemoveCmd>());
    std_("delete <junction-point>", QNFWM1282I, QNFWM1283I, factory<DeleteCmd>(), false);
    std_("list", QNFWM1480I, QNFWM1287I, factory<ListCmd>(), false);
    std_("listremote", QNFWM1480I, QNFWM1287I, factory<ListCmd>(), true);
    std_("show <junction-point>", QNFWM1291I, QNFWM1292I, factory<ShowCmd>(), false);
    opt("throttle", "i:", "throttle <options> <junction-point>", QNFAD0758I, QNFAD0759I, kThrottleDescs,
        factory<ThrottleCmd>());
    opt("offline", "i:", "offline <options> <junction-point>", QNFAD0761I, QNFAD0762I, kOfflineDescs,
        factory<OfflineCmd>());
    opt("online", "i:", "online <options> <junction-point>", QNFAD0764I, QNFAD0765I, kOnlineDescs,
        factory<OnlineCmd>());
    opt("virtualhost create", "g:z:fb:c:Crd:D:ih:H:p:P:q:st:T:v:wu:K:BU:W:l:L:kAF:Z:S:Re:2Ya:",
        "virtualhost create <options> <virtual-host-label>", QNFWM2003I, QNFWM2024I, vhostCreateDescs.data(),
        factory<CreateCmd>());
    opt("virtualhost add", "D:ih:H:p:P:q:wu:a:", "virtualhost add <options> <virtual-host-label>", QNFWM2025I,
        QNFWM2026I, kVhostAddDescs, factory<AddCmd>());
    opt("virtualhost remove", "i:", "virtualhost remove <options> <virtual-host-label>", QNFWM2027I, QNFWM2028I,
        kVhostRemoveDescs, factory<RemoveCmd>());
    std_("virtualhost delete <virtual-host-label>", QNFWM2029I, QNFWM2030I, factory<DeleteCmd>(), false);
    std_("virtualhost list", QNFWM2031I, QNFWM2032I, factory<ListCmd>(), false);
    std_("virtualhost listremote", QNFWM2031I, QNFWM2032I, factory<ListCmd>(), false);
    std_("virtualhost show <virtual-host-label>", QNFWM2033I, QNFWM2034I, factory<ShowCmd>(), false);
    opt("virtualhost throttle", "i:", "virtualhost throttle <options> <virtual-host-label>", QNFAD0767I, QNFAD0768I,
        kVhostThrottleDescs, factory<ThrottleCmd>());
    opt("virtualhost offline", "i:", "virtualhost offline <options> <virtual-host-label>", QNFAD0770I, QNFAD0771I,
        kVhostOfflineDescs, factory<OfflineCmd>());
    opt("virtualhost online", "i:", "virtualhost online <options> <virtual-host-label>", QNFAD0773I, QNFAD0774I,
        kVhostOnlineDescs, factory<OnlineCmd>());
    return 0;
}

const CommandFamilyRegistration registration(kJunctionCmdFamily, "junction", junctionCmdSetup);

}  // namespace

}  // namespace jctcmd
