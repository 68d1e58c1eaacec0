/*
 * Keeps one web service endpoint of a cluster: its settings, its pool of SOAP handles and a flag
 * telling whether it can be used. initialize() reads the configuration, fills the pool and starts
 * a thread that pings the endpoint through the cluster. Both that thread and failureNotify(),
 * which reports a failed call, change the flag under the member's mutex and tell the cluster about
 * the change after releasing it. shutdown() stops the thread before it takes down the pool and
 * mutex that the thread may be using.
 */
#include "dvwsoap/DVWSOAPClusterMember.h"

#include <strings.h>

#include <climits>
#include <cstdlib>

#include "dvwsoap/DVWSOAPCluster.h"
#include "dvwsoap/DVWSOAPServiceFactory.h"
#include "dvwsoap/DVWSOAPTrace.h"
#include "dvwsoap/dvwsoap_timing.h"
#include "soap_config.h"
#include "soap_sync.h"
#include "webcore/DVWTLKAttr.h"
#include "webcore/dvwnbr.h"
#include "webcore/dvwthread.h"
#include "webcore/kvw_config.h"
#include "webcore/webmsg.h"
#include "wwa_msgs.h"
#include "wyt_msgs.h"

namespace {

// Toolkit attributes configuration may not set on a member: the key
// database, its stash file and label, the SSL 2 switch, the SSL 3 cipher
// list and FIPS mode.
const int32_t kForbiddenAttributes[] = {201, 204, 203, 403, 206, 415, -1};

}  // namespace

DVWSOAPClusterMember::~DVWSOAPClusterMember() { shutdown(); }

// The steps build on one another: the mutex exists before anything can lock it, the stanza name is
// known before the settings are read, and the pool is ready before the poll thread can ping. A
// failing step returns at once without undoing earlier ones; shutdown(), which the destructor also
// calls, releases whatever the flags show was made.
unsigned long DVWSOAPClusterMember::initialize(DVWSOAPTrace* trace, const char* url, int priority, bool secure,
                                               bool pollAlways, DVWSOAPCluster* cluster, const char* clusterName,
                                               const dvw_soap_config_interface_t* config) {
    trace_ = trace;
    DVWSOAP_TRACE(trace_, 7, "Initializing cluster member: URL %s, Pri %d, Cluster %s\n", url, priority, clusterName);
    if (dvwsoap_sync::makeMutex(&mutex_) != 0) return QNFWA2850E;
    mutexMade_ = true;
    url_ = url != nullptr ? url : "";
    pollAlways_ = pollAlways;
    // Clamped to 0 through 9: -3 becomes 0, 12 becomes 9 and 5 stays 5.
    priority_ = priority < 0 ? 0 : priority > 9 ? 9 : priority;
    secure_ = secure;
    // A new member counts as available before any ping, so without pollAlways it is first pinged
    // after failureNotify() has marked it down.
    available_ = 1;
    cluster_ = cluster;
    stanza_ = cluster->factory()->getStanzaName();

    unsigned long status = readSettings(config, clusterName);
    if (status != 0) return status;

    const kvw_config_interface_data_t where = {config->functions, config->context, stanza_.c_str(), "tlk-attr-name",
                                               clusterName};
    DVWTLKAttr* attributes = nullptr;
    status = DVWTLKAttr_initialize(&where, kForbiddenAttributes, &attributes);
    if (status != 0) return status;
    // These pointers borrow the strings in validDNs_, and the null marks the end of the list. The
    // pool copies the names, so the vector may go away when this method returns.
    std::vector<const char*> dns;
    for (const std::string& dn : validDNs_) dns.push_back(dn.c_str());
    dns.push_back(nullptr);
    // The key file, stash file and label are still empty for a member that is not secure, since
    // readSettings() returns before reading them.
    status = pool_.initialize(keyFile_.c_str(), stashFile_.c_str(), label_.c_str(), dns.data(), user_.c_str(),
                              password_.c_str(), fips_, poolSize_, timeout_, idleTimeout_, cluster->factory(), trace_,
                              secure_ ? attributes : nullptr);
    // The pool applies the attributes only while it initializes, so they can be released here,
    // before the status is tested, and neither outcome leaks them.
    DVWTLKAttr_shutdown(&attributes);
    if (status != 0) return status;
    if (!secure_ && !password_.empty())
        KV_SVC_MSG(trv_svc_handle, wwa_s_soap, svc_c_sev_warning, QNFWA2857W, url_.c_str(), clusterName);

    started_ = true;
    const int rc = dvwthread_create(&pollThread_, nullptr, pollEntry, this);
    if (rc != 0) {
        started_ = false;
        KV_SVC_MSG(webcore_svc_handle, wyt_s_pthread, svc_c_sev_error, QNFYT0450E, rc);
        return QNFWA2850E;
    }
    // Set only once the thread exists, because shutdown() joins pollThread_ on the strength of
    // this flag.
    threadRunning_ = true;
    return 0;
}

// Pool size and both timeouts are mandatory, the basic authentication entries are optional, and
// the SSL entries are read only for a secure member. Optional values that are absent leave their
// fields as they were.
unsigned long DVWSOAPClusterMember::readSettings(const dvw_soap_config_interface_t* config, const char* clusterName) {
    const char* stanza = stanza_.c_str();
    std::vector<std::string> values;
    // Accepts 1 through INT32_MAX and writes to out only on success. For example, "30" is stored,
    // while "0", "-5" and "3000000000" are reported and refused.
    auto number = [&](const char* key, int* out) -> unsigned long {
        // Missing: the interface has said so.
        if (!dvwsoap_config::load(config, stanza, clusterName, key, false, &values)) return QNFWA2853E;
        if (values[0].empty()) {
            KV_SVC_MSG(webcore_svc_handle, wyt_s_general, svc_c_sev_error, QNFYT0156E, stanza, key);
            return QNFWA2853E;
        }
        int ok = 0;
        const int64_t n = config_item_parse_long(values[0].c_str(), &ok);
        if (!ok || n <= 0 || n > INT32_MAX) {
            KV_SVC_MSG(trv_svc_handle, wwa_s_soap, svc_c_sev_error, QNFWA2058E, values[0].c_str(), key, stanza);
            return QNFWA2853E;
        }
        *out = static_cast<int>(n);
        return 0;
    };
    // The first failure skips the remaining reads, so its status is the one returned.
    unsigned long status = number("handle-pool-size", &poolSize_);
    if (status == 0) status = number("timeout", &timeout_);
    if (status == 0) status = number("handle-idle-timeout", &idleTimeout_);
    if (status != 0) return status;
    if (dvwsoap_config::load(config, stanza, clusterName, "basic-auth-user", true, &values)) user_ = values[0];

    // The password is a protected value first; only without one is it read
    // as a plain entry.
    const std::string qualified = stanza_ + ":" + clusterName;
    char* protectedPassword = nullptr;
    config_item_t item = {CONFIG_TYPE_PROTECTED, qualified.c_str(), "basic-auth-passwd", &protectedPassword, 1, 0};
    // Without a context there is nothing to load from, so the pointer stays null and the plain
    // entry is tried.
    if (config->context != nullptr) config_item_load(config->context, &item, 1);
    if (protectedPassword != nullptr && *protectedPassword != '\0')
        password_ = protectedPassword;
    else if (dvwsoap_config::load(config, stanza, clusterName, "basic-auth-passwd", true, &values))
        password_ = values[0];
    // password_ holds its own copy by now, and free() accepts the null left when no protected
    // value was found.
    std::free(protectedPassword);

    if (!secure_) return 0;
    // Stanza and qualifier change together, so that the stash file and label come from the same
    // place as the key file and a member's own key database is not paired with the shared stash.
    std::string keyStanza = stanza_;
    const char* keyQualifier = clusterName;
    // Only a missing entry falls back to the "ssl" stanza. An entry that is present but empty is
    // kept and ends in the error below.
    if (!dvwsoap_config::load(config, stanza, clusterName, "ssl-keyfile", true, &values)) {
        keyStanza = "ssl";
        keyQualifier = nullptr;
        if (!dvwsoap_config::load(config, "ssl", nullptr, "ssl-keyfile", true, &values)) {
            KV_SVC_MSG(webcore_svc_handle, wyt_s_general, svc_c_sev_error, QNFYT0156E, stanza, "ssl-keyfile");
            return QNFWA2853E;
        }
    }
    if (values[0].empty()) {
        KV_SVC_MSG(webcore_svc_handle, wyt_s_general, svc_c_sev_error, QNFYT0156E, keyStanza.c_str(), "ssl-keyfile");
        return QNFWA2853E;
    }
    keyFile_ = values[0];
    if (!dvwsoap_config::load(config, keyStanza.c_str(), keyQualifier, "ssl-keyfile-stash", false, &values))
        return QNFWA2853E;
    if (values[0].empty()) {
        KV_SVC_MSG(webcore_svc_handle, wyt_s_general, svc_c_sev_error, QNFYT0156E, keyStanza.c_str(),
                   "ssl-keyfile-stash");
        return QNFWA2853E;
    }
    stashFile_ = values[0];
    if (dvwsoap_config::load(config, keyStanza.c_str(), keyQualifier, "ssl-keyfile-label", true, &values))
        label_ = values[0];
    // A present entry decides alone: "TRUE" or "Yes" turns FIPS on, and other text such as "1" or
    // "on" turns it off. Without an entry the process setting applies, and a failure to load that
    // counts as off.
    if (dvwsoap_config::load(config, stanza, clusterName, "ssl-fips-enabled", true, &values)) {
        fips_ = strcasecmp(values[0].c_str(), "true") == 0 || strcasecmp(values[0].c_str(), "yes") == 0;
    } else {
        int processFips = 0;
        fips_ = DVWNBRLoadFIPSMode(&processFips) == 0 && processFips != 0;
    }
    if (dvwsoap_config::load(config, stanza, clusterName, "ssl-valid-server-dn", true, &values)) {
        for (const std::string& dn : values)
            if (!dn.empty()) validDNs_.push_back(dn);
    }
    return 0;
}

// Turns the nonzero results of the mutex helper into the status code used by this class; unlock()
// does the same.
unsigned long DVWSOAPClusterMember::lock() {
    return dvwsoap_sync::lock(&mutex_) == 0 ? 0 : QNFWA2850E;
}

unsigned long DVWSOAPClusterMember::unlock() {
    return dvwsoap_sync::unlock(&mutex_) == 0 ? 0 : QNFWA2850E;
}

// A lock that cannot be taken is reported as unavailable, so callers do not pick a member whose
// state is unknown.
bool DVWSOAPClusterMember::isAvailable() {
    if (lock() != 0) return false;
    const bool available = available_ == 1;
    unlock();
    return available;
}

// Only the call that finds the member available reports the change. If several requests fail
// together, the first clears the flag and the rest return, giving one message and one notice to
// the cluster.
void DVWSOAPClusterMember::failureNotify() {
    if (lock() != 0) return;
    if (available_ != 1) {
        unlock();
        return;
    }
    DVWSOAP_TRACE(trace_, 2, "Cluster member unavailable: URL %s, Pri %d, Cluster %s\n", url_.c_str(), priority_,
                  cluster_->name());
    KV_SVC_MSG(trv_svc_handle, wwa_s_soap, svc_c_sev_notice, QNFWA2855I, url_.c_str(), priority_, cluster_->name());
    available_ = 0;
    // Released before the cluster is called, so cluster code can ask isAvailable() without waiting
    // on a mutex this thread still holds.
    unlock();
    cluster_->memberUnavailable(this);
}

// pthreads needs a plain function taking one pointer, so this static method turns the pointer back
// into the member.
void* DVWSOAPClusterMember::pollEntry(void* self) {
    static_cast<DVWSOAPClusterMember*>(self)->poll();
    return nullptr;
}

// Runs on the poll thread until the cluster's syncStart() or pollThreadSleep() returns false, or a
// lock, unlock or cluster notice fails. The cluster controls both waits, which is how stopMember()
// can end the loop.
void DVWSOAPClusterMember::poll() {
    DVWSOAP_TRACE(trace_, 7, "Cluster member poll thread: Started: URL %s\n", url_.c_str());
    if (!cluster_->syncStart(this)) return;
    for (;;) {
        if (!cluster_->pollThreadSleep(dvwsoap_timing::pollIntervalMilliseconds(), this)) return;
        DVWSOAP_TRACE(trace_, 9, "Cluster member poll thread: Pinging member: URL %s\n", url_.c_str());
        // Without pollAlways only a member marked down is pinged, to find out when it recovers.
        if (!pollAlways_ && isAvailable()) continue;
        // The ping runs without the mutex, so a slow endpoint does not block isAvailable().
        // failureNotify() may change the flag meanwhile, which is why it is compared again under
        // the lock below.
        const unsigned long status = cluster_->pingMember(this);
        if (lock() != 0) return;
        // Only a change is reported. A good ping of a member that is down marks it up, a bad ping
        // of one that is up marks it down, and the two remaining cases merely unlock.
        if (status == 0 && available_ != 1) {
            DVWSOAP_TRACE(trace_, 2, "Cluster member recovered: URL %s, Pri %d, Cluster %s\n", url_.c_str(), priority_,
                          cluster_->name());
            KV_SVC_MSG(trv_svc_handle, wwa_s_soap, svc_c_sev_notice, QNFWA2854I, url_.c_str(), priority_,
                       cluster_->name());
            available_ = 1;
            if (unlock() != 0 || cluster_->memberAvailable(this) != 0) return;
        } else if (status != 0 && available_ == 1) {
            DVWSOAP_TRACE(trace_, 2, "Cluster member unavailable: URL %s, Pri %d, Cluster %s\n", url_.c_str(),
                          priority_, cluster_->name());
            KV_SVC_MSG(trv_svc_handle, wwa_s_soap, svc_c_sev_notice, QNFWA2855I, url_.c_str(), priority_,
                       cluster_->name());
            available_ = 0;
            if (unlock() != 0 || cluster_->memberUnavailable(this) != 0) return;
        } else if (unlock() != 0) {
            return;
        }
    }
}

// May be called repeatedly, and after an initialize() that stopped partway, since each resource is
// released according to its own state. It must not run on the poll thread, which would then be
// joining itself.
void DVWSOAPClusterMember::shutdown() {
    if (started_) {
        DVWSOAP_TRACE(trace_, 7, "Shutting down cluster member: URL %s, Pri %d, Cluster %s\n", url_.c_str(), priority_,
                      cluster_->name());
    }
    // Stopped through its flag and a wake-up, never cancelled: it may hold
    // a lock.
    if (threadRunning_) {
        cluster_->stopMember(this);
        // Waits until poll() has returned, including any ping still under way, so the pool and
        // mutex have no user left on that thread.
        pthread_join(pollThread_, nullptr);
        threadRunning_ = false;
    }
    pool_.shutdown();
    if (mutexMade_) {
        pthread_mutex_destroy(&mutex_);
        mutexMade_ = false;
    }
    started_ = false;
}
