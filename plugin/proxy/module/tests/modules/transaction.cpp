// A transaction module for the tests: every request it sees gets the
// header "X-Zkntest-Transaction" naming the instance; requests below
// "refuse-prefix" end the pass with 0x35f02034.
#include "test_module_util.h"
#include "zkn/module/zkn_transaction_module.h"

using namespace zkntest_module;

namespace {

class MarkTransactionKind : public ZKNTransactionModule {
public:
    uint32_t initialize() override {
        ZKNModuleConfig config(*this);
        const int refuse = config.add("refuse-prefix", ZKNModuleConfig::kString, nullptr);
        const uint32_t status = config.load();
        if (status == 0 && config.string(refuse) != nullptr) m_refuse = config.string(refuse);
        return status;
    }
    uint32_t shutdown() override { return 0; }
    uint32_t handleTransaction(ZKNProxyTransaction* transaction, ZKNSessionRef*) override {
        const std::string uri = uriOf(transaction);
        if (!m_refuse.empty() && uri.compare(0, m_refuse.size(), m_refuse) == 0) return DVZIC0052E;
        transaction->request()->setHeader(ZKNStringRef("X-Zkntest-Transaction"), ZKNStringRef(name().getData()));
        return 0;
    }

private:
    std::string m_refuse;
};

}  // namespace

ZKN_MODULE_VERSION_DATA()
ZKN_MODULE_FACTORY(zkn_transaction_module_create, ZKNTransactionModule, MarkTransactionKind)
