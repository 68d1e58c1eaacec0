// What the session client's tests share: the stand-in session management
// server, a configuration file for the client (the [vuruz] entries, the
// cluster's members and settings) read through the qualified interface,
// callbacks that record what the client reported, and a fixture with the
// message capture, short SOAP client waits and a client object.
#ifndef DVVURUZ_TESTS_DVDSESS_TEST_SUPPORT_H
#define DVVURUZ_TESTS_DVDSESS_TEST_SUPPORT_H

#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "dvvuruz/DVWQLVClient.h"
#include "dvvuruz/DVWQLVReplicaSetClient.h"
#include "dvvuruz/VUruz.h"
#include "dvvuruz/dv_vuruz.h"
#include "dvwsoap/dvwsoap_timing.h"
#include "kvtest/msg_capture.h"
#include "runtime/kvweb_cfgif.h"
#include "vuruz_server.h"

namespace dvdsess_test {

inline constexpr const char* kCluster = "qlv";

// Whether the condition holds within the time, checked every 10 ms.
template <typename Condition>
bool eventually(Condition condition, int milliseconds = 30000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    while (std::chrono::steady_clock::now() < end) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return condition();
}

// A configuration file of the client in a directory of its own.
class ClientConfig {
public:
    explicit ClientConfig(const std::string& text) {
        char dir[] = "/tmp/kv_dvdsess_cfg.XXXXXX";
        dir_ = mkdtemp(dir) != nullptr ? dir : "/tmp";
        path_ = dir_ + "/client.conf";
        std::ofstream(path_) << text;
        config_ = {kvweb_get_qualified_config_interface(), path_.c_str(), "vuruz", nullptr};
    }
    ~ClientConfig() { (void)std::system(("rm -rf '" + dir_ + "'").c_str()); }
    ClientConfig(const ClientConfig&) = delete;
    ClientConfig& operator=(const ClientConfig&) = delete;
    const dv_vuruz_config_interface_t* config() const { return &config_; }
    const std::string& path() const { return path_; }

private:
    std::string dir_, path_;
    dv_vuruz_config_interface_t config_;
};

// The usual file: pool size, cluster name, the members (URLs with their
// priorities, "9," when none) and the cluster's settings.
inline std::string configText(const std::vector<std::string>& servers, int poolSize = 4, int responseBy = 2,
                              const std::string& extraCluster = "", const std::string& extraVuruz = "",
                              const std::string& serverName = "test-server") {
    std::string text = serverName.empty() ? "" : "[aznapi-configuration]\nazn-server-name = " + serverName + "\n";
    text += "[vuruz]\nvuruz-sess-id-pool-size = " + std::to_string(poolSize) +
                       "\nvuruz-cluster-name = " + kCluster + "\n" + extraVuruz + "\n[vuruz-cluster:" + kCluster +
                       "]\n";
    for (const std::string& server : servers) text += "server = " + server + "\n";
    text += "response-by = " + std::to_string(responseBy) +
            "\nhandle-pool-size = 2\ntimeout = 5\nhandle-idle-timeout = 300\n" + extraCluster;
    return text;
}

// What the client reported through the callbacks.
class Recorder {
public:
    struct Change {
        std::string id;
        unsigned int version;
        int depth;
        std::vector<std::string> items;  // "class\tinstance\tvalue"
    };

    dv_vuruz_callbacks_t callbacks() { return {this, onLogout, onChanged, onAvailable}; }

    std::vector<std::string> logouts() {
        std::lock_guard<std::mutex> lock(mutex_);
        return logouts_;
    }
    std::vector<Change> changes() {
        std::lock_guard<std::mutex> lock(mutex_);
        return changes_;
    }
    std::vector<int> available() {
        std::lock_guard<std::mutex> lock(mutex_);
        return available_;
    }
    void clear() {
        std::lock_guard<std::mutex> lock(mutex_);
        logouts_.clear();
        changes_.clear();
        available_.clear();
    }

private:
    static void onLogout(void* self, const char* id) {
        auto* r = static_cast<Recorder*>(self);
        std::lock_guard<std::mutex> lock(r->mutex_);
        r->logouts_.push_back(id != nullptr ? id : "");
    }
    static void onChanged(void* self, const char* id, const dv_vuruz_data_t* data, unsigned int version, int depth) {
        auto* r = static_cast<Recorder*>(self);
        Change c{id != nullptr ? id : "", version, depth, {}};
        for (int i = 0; data != nullptr && i < data->count; ++i)
            c.items.push_back(std::string(data->items[i].class_name) + "\t" + data->items[i].instance_name + "\t" +
                              data->items[i].value);
        std::lock_guard<std::mutex> lock(r->mutex_);
        r->changes_.push_back(c);
    }
    static void onAvailable(void* self, int restarted) {
        auto* r = static_cast<Recorder*>(self);
        std::lock_guard<std::mutex> lock(r->mutex_);
        r->available_.push_back(restarted);
    }

    std::mutex mutex_;
    std::vector<std::string> logouts_;
    std::vector<Change> changes_;
    std::vector<int> available_;
};

// A session data list over owned texts.
class DataList {
public:
    DataList& add(const std::string& dataClass, const std::string& instance, const std::string& value,
                  int policy = 1) {
        texts_.push_back({dataClass, instance, value});
        policies_.push_back(policy);
        return *this;
    }
    dv_vuruz_data_t* list() {
        items_.clear();
        for (size_t i = 0; i < texts_.size(); ++i)
            items_.push_back({texts_[i][0].data(), texts_[i][1].data(), policies_[i], -1, texts_[i][2].data()});
        data_ = {static_cast<int32_t>(items_.size()), items_.empty() ? nullptr : items_.data()};
        return &data_;
    }

private:
    std::vector<std::vector<std::string>> texts_;
    std::vector<int> policies_;
    std::vector<dv_vuruz_data_item_t> items_;
    dv_vuruz_data_t data_{0, nullptr};
};

// The items that make a user's session count toward the limit.
inline DataList userSession(const std::string& user) {
    DataList list;
    list.add("com.bexolin.dv.qlv.concurrent-session-key-class", "qlv", "com.bexolin.dv.qx.user-name")
        .add("com.bexolin.dv.qlv.concurrent-session-key-instance", "qlv", "qlv")
        .add("com.bexolin.dv.qx.user-name", "qlv", user);
    return list;
}

class ClientTest : public ::testing::Test {
protected:
    void SetUp() override {
        capture_ = &kvtest::MessageCapture::get();
        // Polls, and retries of calls that reached no server, come fast.
        dvwsoap_timing::setForTests(100, 100);
    }
    void TearDown() override {
        for (dv_vuruz_client_t& c : clients_) dv_vuruz_shutdown(&c);
        dvwsoap_timing::setForTests(0, 0);
    }

    dv_vuruz_client_t newClient() {
        dv_vuruz_client_t client = nullptr;
        EXPECT_EQ(dv_vuruz_initialize(&client), 0u);
        clients_.push_back(client);
        return client;
    }
    static DVWQLVClient* object(dv_vuruz_client_t client) { return reinterpret_cast<DVWQLVClient*>(client); }
    static DVWQLVReplicaSetClient* object(dv_vuruz_rs_t rs) { return reinterpret_cast<DVWQLVReplicaSetClient*>(rs); }

    int countOf(unsigned long code) {
        int n = 0;
        for (unsigned long c : capture_->codes()) n += c == code ? 1 : 0;
        return n;
    }

    // The clients' broadcast threads call their recorders until TearDown
    // shuts the clients down, after the test's body has returned: the
    // fixture owns the recorders so that they outlive the clients.
    Recorder& newRecorder() { return recorders_.emplace_back(); }

    kvtest::MessageCapture* capture_ = nullptr;
    std::vector<dv_vuruz_client_t> clients_;
    std::deque<Recorder> recorders_;
};

}  // namespace dvdsess_test

#endif
