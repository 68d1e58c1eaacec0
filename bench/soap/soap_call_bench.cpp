// A SOAP call through the library against a plain libcurl POST of the same
// bytes: both keep one connection to the stand-in service, so the
// difference is what the library adds (member choice, the pooled handle,
// writing the envelope, reading the answer, statistics). The goal is a
// library rate of at least 0.8 of the plain one. The service is python: on
// a loaded machine both rates are bounded by it and the figures are rough.
#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include "dvwsoap/DVWSOAPCall.h"
#include "dvwsoap/DVWSOAPCluster.h"
#include "dvwsoap/DVWSOAPClusterMgr.h"
#include "dvwsoap/DVWSOAPServiceFactory.h"
#include "dvwsoap/DVWSOAPTrace.h"
#include "runtime/kvweb_cfgif.h"
#include "soap_test_service.h"
#include "soap_test_stub.h"
#include "webcore/webmsg.h"

namespace {

class Factory : public DVWSOAPServiceFactory {
public:
    bexsec_axiscpp::Stub* makeStub() override { return new soaptest::TestStub(); }
    DVWSOAPCall* makePingCall(DVWSOAPClusterMember*) override { return nullptr; }
    DVWSOAPCluster* makeCluster() override { return new DVWSOAPCluster(); }
    void SetSecure(bexsec_axiscpp::Stub*, const char*) override {}
    const char* getStanzaName() override { return "soap-bench-cluster"; }
};

class TestOp : public DVWSOAPCall {
public:
    explicit TestOp(DVWSOAPTrace* trace) : DVWSOAPCall("testOp", false, nullptr, trace) {}
    unsigned long soapCall(DVWSOAPHandle* handle, const char*, va_list) override {
        return static_cast<unsigned long>(
            static_cast<soaptest::TestStub*>(handle->axisHandle())->testOp(7, "bench", true, {}));
    }
};

// The service, a cluster of its one member and the request's bytes.
struct Setup {
    std::unique_ptr<soaptest::SoapTestService> service;
    DVWSOAPTrace trace;
    Factory factory;
    DVWSOAPClusterMgr manager;
    DVWSOAPCluster* cluster = nullptr;
    std::string config;
    std::string body;

    Setup() {
        setenv("KV_TEST_SOURCE_DIR", KV_SOURCE_DIR, 0);
        kvwrte_msg_init("bench_soap", nullptr);
        service = std::make_unique<soaptest::SoapTestService>(1);
        char dir[] = "/tmp/kv_soap_bench.XXXXXX";
        config = std::string(mkdtemp(dir) != nullptr ? dir : "/tmp") + "/soap.conf";
        std::ofstream(config) << "[soap-bench-cluster]\nhandle-pool-size = 2\ntimeout = 10\n"
                                 "handle-idle-timeout = 600\nserver = "
                              << service->url(0) << "\n";
        trace.initialize("kvweb.soap.bench");
        manager.initialize(&factory, &trace);
        const dvw_soap_config_interface_t cfg = {kvweb_get_qualified_config_interface(), config.c_str()};
        manager.addCluster("bench", true, &cfg, &cluster);
        // One call shows the bytes the library sends.
        TestOp op(&trace);
        DVWSOAPHandleMgr::HandleRef ref;
        op.execute(cluster, &ref, nullptr);
        ref.release();
        const auto sent = service->operations(0);
        if (!sent.empty()) body = sent.back().body;
    }
    static Setup& get() {
        static Setup* setup = new Setup();
        return *setup;
    }
};

void BM_LibraryCall(benchmark::State& state) {
    Setup& s = Setup::get();
    if (s.cluster == nullptr || s.body.empty()) {
        state.SkipWithError("the SOAP service or cluster did not start");
        return;
    }
    for (auto _ : state) {
        TestOp op(&s.trace);
        DVWSOAPHandleMgr::HandleRef ref;
        if (op.execute(s.cluster, &ref, nullptr) != 0) state.SkipWithError("a call failed");
        ref.release();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LibraryCall)->UseRealTime();

size_t collect(char* data, size_t size, size_t count, void* out) {
    static_cast<std::string*>(out)->append(data, size * count);
    return size * count;
}

void BM_PlainCurlPost(benchmark::State& state) {
    Setup& s = Setup::get();
    if (s.body.empty()) {
        state.SkipWithError("the SOAP service did not start");
        return;
    }
    CURL* curl = curl_easy_init();
    curl_slist* headers = curl_slist_append(nullptr, "Content-Type: text/xml; charset=utf-8");
    headers = curl_slist_append(headers, "SOAPAction: \"testOp\"");
    headers = curl_slist_append(headers, "Expect:");
    const std::string url = s.service->url(0);
    std::string answer;
    for (auto _ : state) {
        answer.clear();
        curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
        curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, s.body.data());
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(s.body.size()));
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer);
        curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
        if (curl_easy_perform(curl) != CURLE_OK) state.SkipWithError("a POST failed");
    }
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PlainCurlPost)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
