#include "dvvuruz/DVWQLVReplicaMgr.h"

#include "dvqlv_log.h"
#include "dvvuruz/DVWQLVTrace.h"
#include "dvvuruz/dvqlv_status.h"
#include "dvwsoap/DVWSOAPCluster.h"
#include "kv/kv_msg.h"
#include "kv_uuid.h"

DVWQLVReplicaMgr::~DVWQLVReplicaMgr() { shutdown(); }

unsigned long DVWQLVReplicaMgr::initialize(const char* serverName, const char* replica, DVWQLVClient* client) {
    kv_uuid_t uuid;
    unsigned long status = 0;
    kv_uuid_create(&uuid, &status);
    char* text = nullptr;
    if (status == 0) kv_uuid_to_string(&uuid, &text, &status);
    if (status != 0) {
        unsigned char message[KV_MSG_ERROR_TEXT_SIZE] = {};
        int found = 0;
        kv_error_inq_text_utf8(status, message, &found);
        DVQLV_MSG(QNFDS0150E, reinterpret_cast<const char*>(message), static_cast<unsigned>(status));
        return dvqlv::kInitFailure;
    }
    instance_ = text;
    if (serverName != nullptr && *serverName != '\0') instance_ += std::string(":") + serverName;
    unsigned long ignored = 0;
    kv_uuid_string_free(&text, &ignored);
    const int rc = pthread_mutex_init(&mutex_, nullptr);
    if (rc != 0) {
        dvqlv::logThreadError(QNFYT0454E, rc);
        return dvqlv::kGeneralFailure;
    }
    name_ = replica != nullptr ? replica : "";
    client_ = client;
    initialized_ = true;
    return 0;
}

unsigned long DVWQLVReplicaMgr::registerCluster(DVWSOAPCluster* cluster) {
    if (!initialized_) return dvqlv::kGeneralFailure;
    int rc = pthread_mutex_lock(&mutex_);
    if (rc != 0) {
        dvqlv::logThreadError(QNFYT0456E, rc);
        return static_cast<unsigned long>(rc);
    }
    unsigned long status = 0;
    bool running = false;
    for (const auto& thread : threads_) running = running || thread->cluster() == cluster;
    if (!running) {
        auto thread = std::make_unique<DVWQLVBroadcastEventsThread>();
        status = thread->start(this, cluster);
        if (status == 0) {
            DVQLV_TRACE(4, "Creating broadcast events thread (replica %s, cluster %s)\n", name_.c_str(),
                        cluster->name());
            threads_.push_back(std::move(thread));
        }
    }
    rc = pthread_mutex_unlock(&mutex_);
    if (rc != 0) {
        dvqlv::logThreadError(QNFYT0457E, rc);
        return static_cast<unsigned long>(rc);
    }
    return status;
}

int DVWQLVReplicaMgr::threadCount() {
    if (!initialized_ || pthread_mutex_lock(&mutex_) != 0) return 0;
    const int n = static_cast<int>(threads_.size());
    pthread_mutex_unlock(&mutex_);
    return n;
}

void DVWQLVReplicaMgr::shutdown() {
    if (!initialized_) return;
    pthread_mutex_lock(&mutex_);
    for (auto& thread : threads_) thread->shutdown();
    threads_.clear();
    pthread_mutex_unlock(&mutex_);
    pthread_mutex_destroy(&mutex_);
    client_ = nullptr;
    initialized_ = false;
}
