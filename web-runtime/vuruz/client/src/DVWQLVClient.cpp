#include "dvvuruz/DVWQLVClient.h"

#include <mutex>
#include <new>

#include "dvqlv_log.h"
#include "dvvuruz/DVWQLVCalls.h"
#include "dvvuruz/DVWQLVCluster.h"
#include "dvvuruz/DVWQLVReplicaMgr.h"
#include "dvvuruz/DVWQLVReplicaSetClient.h"
#include "dvvuruz/DVWQLVServiceFactory.h"
#include "dvvuruz/DVWQLVTrace.h"
#include "dvvuruz/dvqlv_status.h"
#include "dvwsoap/DVWSOAPHandleMgr.h"

namespace {

constexpr const char* kTraceComponent = "kvweb.vuruz.client";

// The library's one trace object; bound by the first client.
DVWSOAPTrace* processTrace() {
    static auto* trace = new DVWSOAPTrace();
    return trace;
}

// The server name that makes instance identifiers tell servers apart.
std::string serverName(const dv_vuruz_config_interface_t* config) {
    if (config == nullptr || config->functions == nullptr) return "";
    char** values = nullptr;
    std::string name;
    if (config->functions->load_entry(config->context, "aznapi-configuration", nullptr, "azn-server-name", &values,
                                      0) &&
        values != nullptr && values[0] != nullptr)
        name = values[0];
    if (values != nullptr) config->functions->release_entry_data(values);
    return name;
}

}  // namespace

DVWQLVClient::DVWQLVClient() = default;

DVWQLVClient::~DVWQLVClient() { shutdown(); }

unsigned long DVWQLVClient::initialize() {
    if (initialized_) return 0;
    DVWSOAPTrace* trace = processTrace();
    unsigned long status = trace->initialize(kTraceComponent);
    if (status != 0) return status;
    // Published once: other clients' threads read it from then on.
    static std::once_flag published;
    std::call_once(published, [trace] { vuruzTrace = trace; });
    int rc = pthread_rwlock_init(&lock_, nullptr);
    if (rc != 0) {
        dvqlv::logThreadError(QNFYT0471E, rc);
        return dvqlv::kInitFailure;
    }
    rc = pthread_mutex_init(&mutex_, nullptr);
    if (rc != 0) {
        dvqlv::logThreadError(QNFYT0454E, rc);
        pthread_rwlock_destroy(&lock_);
        return dvqlv::kInitFailure;
    }
    status = clusters_.initialize(DVWQLVServiceFactory::instance(), vuruzTrace);
    if (status != 0) {
        pthread_mutex_destroy(&mutex_);
        pthread_rwlock_destroy(&lock_);
        return status;
    }
    initialized_ = true;
    return 0;
}

unsigned long DVWQLVClient::joinReplicaSet(const char* replica, const char* replicaSet,
                                           const dv_vuruz_config_interface_t* config,
                                           const dv_vuruz_callbacks_t* callbacks, int keyTime,
                                           DVWQLVReplicaSetClient** out) {
    if (out != nullptr) *out = nullptr;
    if (!initialized_ || replica == nullptr || replicaSet == nullptr || config == nullptr) return dvqlv::kInitFailure;
    int rc = pthread_mutex_lock(&mutex_);
    if (rc != 0) {
        dvqlv::logThreadError(QNFYT0456E, rc);
        return dvqlv::kGeneralFailure;
    }
    auto finish = [&](unsigned long status) {
        const int unlocked = pthread_mutex_unlock(&mutex_);
        if (unlocked != 0) {
            dvqlv::logThreadError(QNFYT0457E, unlocked);
            return dvqlv::kGeneralFailure;
        }
        return status;
    };

    std::unique_ptr<DVWQLVReplicaMgr> made;
    DVWQLVReplicaMgr* manager = nullptr;
    if (auto found = managers_.find(replica); found != managers_.end()) {
        manager = found->second.get();
    } else {
        made = std::make_unique<DVWQLVReplicaMgr>();
        const unsigned long status = made->initialize(serverName(config).c_str(), replica, this);
        if (status != 0) return finish(status);
        manager = made.get();
    }

    const std::string key = std::string(replica) + ":" + replicaSet;
    rc = pthread_rwlock_rdlock(&lock_);
    if (rc != 0) {
        dvqlv::logThreadError(QNFYT0456E, rc);
        return finish(dvqlv::kGeneralFailure);
    }
    const bool twice = clients_.count(key) != 0;
    pthread_rwlock_unlock(&lock_);
    if (twice) {
        DVQLV_MSG(QNFDS0319E, replicaSet, replica);
        return finish(dvqlv::kGeneralFailure);
    }

    auto client = std::unique_ptr<DVWQLVReplicaSetClient>(new (std::nothrow) DVWQLVReplicaSetClient());
    if (client == nullptr) {
        dvqlv::logNoMemory();
        return finish(dvqlv::kNoMemory);
    }
    unsigned long status = client->initialize(replica, manager->getInstance(), replicaSet, config, callbacks, keyTime);
    if (status != 0) return finish(status);
    DVWSOAPCluster* cluster = nullptr;
    const dvw_soap_config_interface_t soapConfig{config->functions, config->context};
    status = clusters_.addCluster(client->getClusterName(), true, &soapConfig, &cluster);
    if (status != 0) return finish(status);
    client->setCluster(cluster);
    status = client->start();
    if (status != 0) return finish(status);

    rc = pthread_rwlock_wrlock(&lock_);
    if (rc != 0) {
        dvqlv::logThreadError(QNFYT0456E, rc);
        return finish(dvqlv::kGeneralFailure);
    }
    DVWQLVReplicaSetClient* joined = client.get();
    clients_[key] = std::move(client);
    pthread_rwlock_unlock(&lock_);

    // A set whose broadcast thread cannot start works without broadcasts.
    manager->registerCluster(cluster);
    if (made != nullptr) managers_[replica] = std::move(made);
    if (out != nullptr) *out = joined;
    return finish(0);
}

unsigned long DVWQLVClient::leaveReplicaSet(DVWQLVReplicaSetClient** client) {
    if (client == nullptr || *client == nullptr) return 0;
    const int rc = pthread_rwlock_wrlock(&lock_);
    if (rc != 0) {
        dvqlv::logThreadError(QNFYT0456E, rc);
        return dvqlv::kGeneralFailure;
    }
    std::unique_ptr<DVWQLVReplicaSetClient> leaving;
    for (auto it = clients_.begin(); it != clients_.end(); ++it) {
        if (it->second.get() != *client) continue;
        leaving = std::move(it->second);
        clients_.erase(it);
        break;
    }
    leaving.reset();
    pthread_rwlock_unlock(&lock_);
    *client = nullptr;
    return 0;
}

unsigned long DVWQLVClient::getUpdatesFromCluster(DVWSOAPCluster* cluster, const char* replica, const char* instance,
                                                  unsigned long* callStatus) {
    auto* qlvCluster = dynamic_cast<DVWQLVCluster*>(cluster);
    const int responseBy = qlvCluster != nullptr ? qlvCluster->responseBy() : 0;
    GetUpdatesResponse* reply = nullptr;
    DVWQLVGetUpdates call;
    DVWSOAPHandleMgr::HandleRef ref;
    *callStatus = call.execute(cluster, &ref, nullptr, replica, instance, static_cast<const char*>(nullptr),
                               responseBy, &reply);
    ref.release();
    if (*callStatus != 0 || reply == nullptr) {
        if (*callStatus == 0) *callStatus = dvqlv::kNoReply;
        VUruz_Release(reply);
        return 0;
    }
    const int rc = pthread_rwlock_rdlock(&lock_);
    if (rc != 0) {
        dvqlv::logThreadError(QNFYT0456E, rc);
        VUruz_Release(reply);
        return static_cast<unsigned long>(rc);
    }
    for (auto& entry : clients_) entry.second->processBroadcastEvents(reply);
    pthread_rwlock_unlock(&lock_);
    VUruz_Release(reply);
    return 0;
}

DVWQLVReplicaMgr* DVWQLVClient::replicaManager(const char* replica) {
    if (!initialized_ || replica == nullptr || pthread_mutex_lock(&mutex_) != 0) return nullptr;
    auto found = managers_.find(replica);
    DVWQLVReplicaMgr* manager = found != managers_.end() ? found->second.get() : nullptr;
    pthread_mutex_unlock(&mutex_);
    return manager;
}

unsigned long DVWQLVClient::shutdown() {
    if (!initialized_) return 0;
    initialized_ = false;
    // The broadcast threads go first: each tells the server its replica
    // shuts down, while the replica-set clients still take their replies.
    pthread_mutex_lock(&mutex_);
    managers_.clear();
    pthread_mutex_unlock(&mutex_);
    pthread_rwlock_wrlock(&lock_);
    clients_.clear();
    pthread_rwlock_unlock(&lock_);
    pthread_mutex_destroy(&mutex_);
    pthread_rwlock_destroy(&lock_);
    clusters_.shutdown();
    return 0;
}
