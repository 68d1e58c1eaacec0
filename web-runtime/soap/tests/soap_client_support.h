// What the SOAP client library's tests share: a service factory over the
// engine's test stub that counts the stubs it makes and destroys, a call of
// the test operation, the ping call, configuration files read through the
// qualified configuration interface, and a fixture with the message capture
// and a manager.
#ifndef DVWSOAP_TESTS_SOAP_CLIENT_SUPPORT_H
#define DVWSOAP_TESTS_SOAP_CLIENT_SUPPORT_H

#include <unistd.h>

#include <atomic>
#include <cstdarg>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "dvwsoap/DVWSOAPCall.h"
#include "dvwsoap/DVWSOAPCluster.h"
#include "dvwsoap/DVWSOAPClusterMember.h"
#include "dvwsoap/DVWSOAPClusterMgr.h"
#include "dvwsoap/DVWSOAPServiceFactory.h"
#include "dvwsoap/DVWSOAPTrace.h"
#include "dvwsoap/dvwsoap_timing.h"
#include "kvtest/msg_capture.h"
#include "runtime/kvweb_cfgif.h"
#include "soap_test_pki.h"
#include "soap_test_service.h"
#include "soap_test_stub.h"

namespace soapclient {

inline constexpr const char* kStanza = "soap-test-cluster";
// A result of the test operation that asks for a recovery.
inline constexpr unsigned long kRecoverResult = 0x38c5812e;

class TestFactory;

class CountedStub : public soaptest::TestStub {
public:
    explicit CountedStub(std::atomic<int>* destroyed) : destroyed_(destroyed) {}
    ~CountedStub() override { ++*destroyed_; }

private:
    std::atomic<int>* destroyed_;
};

// The ping: the test service's "ping" operation on the bound member.
class PingCall : public DVWSOAPCall {
public:
    PingCall(DVWSOAPClusterMember* member, DVWSOAPTrace* trace) : DVWSOAPCall("ping", false, member, trace) {}
    unsigned long soapCall(DVWSOAPHandle* handle, const char*, va_list) override {
        return static_cast<unsigned long>(static_cast<soaptest::TestStub*>(handle->axisHandle())->ping());
    }
};

// The test operation; its result (the service's testOpReturn) is the
// server's result code. With `recovery` set it waits for and may start the
// cluster's recovery (kRecoverResult). Takes an optional int argument that
// is sent as the count.
class OpCall : public DVWSOAPCall {
public:
    OpCall(DVWSOAPTrace* trace, bool recovery = false, DVWSOAPClusterMember* bound = nullptr,
           const char* name = "testOp")
        : DVWSOAPCall(name, recovery, bound, trace) {}
    unsigned long soapCall(DVWSOAPHandle* handle, const char*, va_list args) override {
        const int count = va_arg(args, int);
        ++sent;
        return static_cast<unsigned long>(
            static_cast<soaptest::TestStub*>(handle->axisHandle())->testOp(count, "x", false, {}));
    }
    bool hasRecovered(unsigned long result) override { return result == kRecoverResult; }
    int sent = 0;
};

class TestFactory : public DVWSOAPServiceFactory {
public:
    bexsec_axiscpp::Stub* makeStub() override {
        ++stubsMade;
        return new CountedStub(&stubsDestroyed);
    }
    DVWSOAPCall* makePingCall(DVWSOAPClusterMember* member) override {
        ++pingCalls;
        return makePing ? makePing(member) : new PingCall(member, trace);
    }
    DVWSOAPCluster* makeCluster() override { return makeClusterObject ? makeClusterObject() : new DVWSOAPCluster(); }
    void SetSecure(bexsec_axiscpp::Stub* stub, const char* environment) override {
        static_cast<soaptest::TestStub*>(stub)->SetSecure(environment);
    }
    const char* getStanzaName() override { return kStanza; }

    DVWSOAPTrace* trace = nullptr;
    std::function<DVWSOAPCall*(DVWSOAPClusterMember*)> makePing;
    std::function<DVWSOAPCluster*()> makeClusterObject;
    std::atomic<int> stubsMade{0};
    std::atomic<int> stubsDestroyed{0};
    std::atomic<int> pingCalls{0};
};

// A configuration file of its own, read through the qualified interface.
class ConfigFile {
public:
    explicit ConfigFile(const std::string& text) {
        char dir[] = "/tmp/kv_soap_cfg.XXXXXX";
        dir_ = mkdtemp(dir) != nullptr ? dir : "/tmp";
        path_ = dir_ + "/soap.conf";
        std::ofstream(path_) << text;
        config_ = {kvweb_get_qualified_config_interface(), path_.c_str()};
    }
    ~ConfigFile() { (void)std::system(("rm -rf '" + dir_ + "'").c_str()); }
    ConfigFile(const ConfigFile&) = delete;
    ConfigFile& operator=(const ConfigFile&) = delete;
    const dvw_soap_config_interface_t* config() const { return &config_; }
    const std::string& path() const { return path_; }

private:
    std::string dir_, path_;
    dvw_soap_config_interface_t config_;
};

// The member settings every test cluster needs, in the plain stanza.
inline std::string memberSettings(int poolSize = 1, int timeout = 5, int idle = 300) {
    return std::string("[") + kStanza + "]\nhandle-pool-size = " + std::to_string(poolSize) +
           "\ntimeout = " + std::to_string(timeout) + "\nhandle-idle-timeout = " + std::to_string(idle) + "\n";
}

// One call of the test operation on the cluster; its status.
inline unsigned long callOnce(DVWSOAPCluster* cluster, DVWSOAPTrace* trace, bool* answered = nullptr,
                              bool recovery = false, int* sent = nullptr) {
    OpCall call(trace, recovery);
    DVWSOAPHandleMgr::HandleRef ref;
    const unsigned long status = call.execute(cluster, &ref, answered, 1);
    ref.release();
    if (sent != nullptr) *sent = call.sent;
    return status;
}

// Whether `condition` holds within the time (checked every 20 ms).
template <typename Condition>
bool eventually(Condition condition, int milliseconds = 30000) {
    for (int waited = 0; waited < milliseconds; waited += 20) {
        if (condition()) return true;
        usleep(20 * 1000);
    }
    return condition();
}

// The secure member settings of the test key database in one stanza.
inline std::string keyDatabaseSettings(const std::string& stanza) {
    const soaptest::SoapPki& pki = soaptest::SoapPki::get();
    return "[" + stanza + "]\nssl-keyfile = " + pki.db() + "\nssl-keyfile-stash = " + pki.stash() +
           "\nssl-keyfile-label = client\n";
}

// A TLS member of the test service signed by the test CA.
inline soaptest::MemberSpec tlsMember(bool clientCertificate = false) {
    const soaptest::SoapPki& pki = soaptest::SoapPki::get();
    return {pki.path("server.pem"), pki.path("server.key"), clientCertificate ? pki.path("ca.pem") : "", false};
}

class SoapClientTest : public ::testing::Test {
protected:
    void SetUp() override {
        capture_ = &kvtest::MessageCapture::get();
        capture_->route({"NOTICE"});
        capture_->clear();
        ASSERT_EQ(trace_.initialize(traceName()), 0u);
        factory_.trace = &trace_;
        ASSERT_EQ(manager_.initialize(&factory_, &trace_), 0u);
    }
    void TearDown() override {
        manager_.shutdown();
        dvwsoap_timing::setForTests(0, 0);
    }
    virtual const char* traceName() const { return "kvweb.soap.test"; }

    // Adds the cluster "c1" of the configuration.
    unsigned long addCluster(const ConfigFile& file, DVWSOAPCluster** cluster, const char* name = "c1") {
        return manager_.addCluster(name, true, file.config(), cluster);
    }
    int countOf(unsigned long code) {
        int n = 0;
        for (unsigned long c : capture_->codes())
            if (c == code) ++n;
        return n;
    }

    kvtest::MessageCapture* capture_ = nullptr;
    DVWSOAPTrace trace_;
    TestFactory factory_;
    DVWSOAPClusterMgr manager_;
};

}  // namespace soapclient

#endif
