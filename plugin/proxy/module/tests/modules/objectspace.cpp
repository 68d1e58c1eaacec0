// A second source of objects for the object-space tests: a transaction
// module (it leaves every request as it is) whose library holds an
// object-space handler. Below "/KVSarnik/protected/" it reports
// "index.html" as a container (where the document tree has a file) and a
// "virtual" object of its own; a path with "broken" in it fails.
#include "test_module_util.h"
#include "zkn/admin/zkn_objectspace_task_manager.h"
#include "zkn/module/zkn_transaction_module.h"

using namespace zkntest_module;

namespace {

const char kBranch[] = "/KVSarnik/protected";

class PassTransactionKind : public ZKNTransactionModule {
public:
    uint32_t initialize() override { return 0; }
    uint32_t shutdown() override { return 0; }
    uint32_t handleTransaction(ZKNProxyTransaction*, ZKNSessionRef*) override { return 0; }
};

class TestObjectSource : public ZKNObjectspaceTaskHandler {
public:
    TestObjectSource() : ZKNObjectspaceTaskHandler(ZKNStringRef("Test object source")) {}
    unsigned long objectShow(const ZKNStringRef& path, ZKNObjectspaceEntry& entry) override {
        const std::string p(path.getData(), static_cast<size_t>(path.getLen()));
        if (p.find("broken") != std::string::npos) return DVZIC0054E;
        if (p != std::string(kBranch) + "/index.html") return DVZIC0002E;
        return entry.set(path, ZKNStringRef("A container here"), ZKNObjectspaceEntry::zkn_container, true, m_name);
    }
    unsigned long objectList(const ZKNStringRef& path, ZKNObjectspaceTable& table) override {
        const std::string p(path.getData(), static_cast<size_t>(path.getLen()));
        if (p.find("broken") != std::string::npos) return DVZIC0054E;
        if (p != std::string(kBranch) + "/") return DVZIC0002E;
        for (const auto& [name, type] : {std::pair<std::string, ZKNObjectspaceEntry::objectTypes>{
                                             "index.html", ZKNObjectspaceEntry::zkn_container},
                                         {"virtual", ZKNObjectspaceEntry::zkn_leaf}}) {
            const std::string full = p + name;
            const ZKNStringRef fullRef(full.data(), static_cast<int>(full.size()));
            if (ZKNObjectspaceEntry* known = table.find(fullRef)) {
                known->set(fullRef, ZKNStringRef("From the test source"), type, true, m_name);
                continue;
            }
            auto* entry = new ZKNObjectspaceEntry(fullRef, ZKNStringRef("From the test source"), type, true, m_name);
            ZKNStringRef own;
            entry->getName(own);
            table.add(new (static_cast<ZKNAllocator*>(nullptr)) ZKNStringRef(own), entry);
        }
        return 0;
    }
};

TestObjectSource g_testObjectSource;

}  // namespace

ZKN_MODULE_VERSION_DATA()
ZKN_MODULE_FACTORY(zkn_transaction_module_create, ZKNTransactionModule, PassTransactionKind)
