/*
 * Lends out SOAP handles and keeps returned ones in an idle list, so that stubs can be reused
 * between calls. initialize() copies the settings, opens one TLS environment if the configuration
 * is secure, and fills the list. getHandle() takes an idle handle or makes a new one, and
 * HandleRef gives it back through returnHandle(). The mutex guards the list and its count, while
 * stubs are created and deleted outside it once the pool is running. The handles point into the
 * pool's configuration, so the pool must outlive them.
 */
#include "dvwsoap/DVWSOAPHandleMgr.h"

#include <pthread.h>

#include <cstdio>
#include <vector>

#include "dvwsoap/DVWSOAPTrace.h"
#include "dvwsoap/dvw_soap_tlk_io.h"
#include "soap_sync.h"
#include "webcore/DVWTLKAttr.h"
#include "webcore/DVWTime.h"
#include "webcore/webmsg.h"
#include "wwa_msgs.h"
#include "wyt_msgs.h"

// Clearing both pointers makes a second release do nothing.
void DVWSOAPHandleMgr::HandleRef::release() {
    if (handle != nullptr && pool != nullptr) pool->returnHandle(handle);
    handle = nullptr;
    pool = nullptr;
}

DVWSOAPHandleMgr::~DVWSOAPHandleMgr() { shutdown(); }

unsigned long DVWSOAPHandleMgr::makeEnvironment(const DVWTLKAttr* attributes) {
    // The steps stay in this order so that a failing one is named as such.
    // The toolkit never offers what the old switches and the cipher list
    // ask for: it speaks TLS 1.2 and later with its own suites and always
    // verifies the server against the key database's signers.
    io_ = {dvw_soap_tlk_read_callback, dvw_soap_tlk_write_callback, nullptr, nullptr, dvw_soap_tlk_wait_callback,
           nullptr};
    // Holds the text of the first step that failed, and rc holds its result; both go into the
    // message below.
    const char* failedStep = nullptr;
    int rc = TLK_OK;
    // Returns true while no step has failed. Later results cannot replace the first failure.
    auto step = [&](const char* text, int result) {
        if (failedStep == nullptr && result != TLK_OK) {
            failedStep = text;
            rc = result;
        }
        return failedStep == nullptr;
    };
    // The && chain stops at the first failing step, and the toolkit calls after it are not even
    // evaluated. An empty label skips its step and leaves the choice of certificate to the
    // toolkit.
    step("(tlk_environment_open(&m_tlkEnvironment))", tlk_environment_open(&environment_)) &&
        step("tlk_attribute_set_buffer( m_tlkEnvironment, TLK_KEYRING_FILE, m_handleConfig.keyDBFile(), 0)",
             tlk_attribute_set_buffer(environment_, TLK_KEYRING_FILE, config_.keyDBFile(), 0)) &&
        step("tlk_attribute_set_buffer( m_tlkEnvironment, TLK_KEYRING_STASH_FILE, m_handleConfig.stashFile(), 0)",
             tlk_attribute_set_buffer(environment_, TLK_KEYRING_STASH_FILE, config_.stashFile(), 0)) &&
        (*config_.certLabel() == '\0' ||
         step("tlk_attribute_set_buffer( m_tlkEnvironment, TLK_KEYRING_LABEL, m_handleConfig.certLabel(), 0)",
              tlk_attribute_set_buffer(environment_, TLK_KEYRING_LABEL, config_.certLabel(), 0))) &&
        step("tlk_attribute_set_enum( m_tlkEnvironment, TLK_CIPHER_V2, TLK_CIPHER_V2_DISABLED)",
             tlk_attribute_set_enum(environment_, TLK_PROTOCOL_SSLV2, TLK_PROTOCOL_SSLV2_OFF)) &&
        step("tlk_attribute_set_enum( m_tlkEnvironment, TLK_PROTOCOL_SSLV3, TLK_PROTOCOL_SSLV3_OFF)",
             tlk_attribute_set_enum(environment_, TLK_PROTOCOL_SSLV3, TLK_PROTOCOL_SSLV3_OFF)) &&
        step("tlk_attribute_set_buffer( m_tlkEnvironment, TLK_V3_CIPHER_SPECS, \"0A2F35\", 0)",
             tlk_attribute_set_buffer(environment_, TLK_V3_CIPHER_SPECS, "0A2F35", 0)) &&
        step("tlk_attribute_set_enum( m_tlkEnvironment, TLK_PROTOCOL_TLSV1, TLK_PROTOCOL_TLSV1_ON)",
             tlk_attribute_set_enum(environment_, TLK_PROTOCOL_TLSV1, TLK_PROTOCOL_TLSV1_ON)) &&
        step("tlk_attribute_set_enum( m_tlkEnvironment, TLK_SSL_FIPS_MODE_PROCESSING, m_handleConfig.enableFIPS() ? "
             "TLK_SSL_FIPS_MODE_PROCESSING_ON : TLK_SSL_FIPS_MODE_PROCESSING_OFF)",
             tlk_attribute_set_enum(environment_, TLK_SSL_FIPS_MODE_PROCESSING,
                                    config_.enableFIPS() ? TLK_FIPS_MODE_ON : TLK_FIPS_MODE_OFF)) &&
        step("tlk_attribute_set_numeric_value(m_tlkEnvironment, TLK_TLS_CBCPROTECTION_METHOD, "
             "TLK_TLS_CBCPROTECTION_METHOD_ONEBYTEFRAGMENT)",
             tlk_attribute_set_numeric_value(environment_, TLK_TLS_CBCPROTECTION_METHOD,
                                             TLK_TLS_CBCPROTECTION_METHOD_ONEBYTEFRAGMENT)) &&
        step("tlk_attribute_set_callback( m_tlkEnvironment, TLK_IO_CALLBACK, &m_localIO)",
             tlk_attribute_set_callback(environment_, TLK_IO_CALLBACK, &io_));
    // Configured attributes go on after the fixed ones and before tlk_environment_init(), because
    // they have to be in place when the environment is initialized.
    if (failedStep == nullptr && attributes != nullptr) {
        const unsigned long status = attributes->apply(environment_);
        if (status != 0) {
            // The environment is closed here because this path returns the status of apply()
            // directly, bypassing the error handling below.
            tlk_environment_close(&environment_);
            environment_ = nullptr;
            return status;
        }
    }
    if (failedStep == nullptr) step("tlk_environment_init(m_tlkEnvironment)", tlk_environment_init(environment_));
    if (failedStep != nullptr) {
        KV_SVC_MSG(webcore_svc_handle, wyt_s_ssl, svc_c_sev_error, QNFYT1219E, failedStep, tlk_strerror(rc));
        // The pointer may still be null if opening the environment was the step that failed.
        if (environment_ != nullptr) tlk_environment_close(&environment_);
        environment_ = nullptr;
        return QNFWA2850E;
    }
    // Handles pass the environment to the factory's SetSecure() as text, so its address is written
    // in hex. It is valid only until shutdown() closes the environment.
    char text[32];
    std::snprintf(text, sizeof text, "0x%lx", reinterpret_cast<unsigned long>(environment_));
    config_.environmentText_ = text;
    config_.environment_ = environment_;
    return 0;
}

// Writes to out only on success; a handle that fails to initialize is deleted here. The caller
// owns the result.
unsigned long DVWSOAPHandleMgr::newHandle(DVWSOAPHandle** out) {
    auto* handle = new DVWSOAPHandle();
    const unsigned long status = handle->initialize(&config_, factory_);
    if (status != 0) {
        delete handle;
        return status;
    }
    *out = handle;
    return 0;
}

// Null strings are stored as empty ones, and a null validDNs means no names. attributes is used
// only during this call, so the caller may release it afterwards.
unsigned long DVWSOAPHandleMgr::initialize(const char* keyDBFile, const char* stashFile, const char* label,
                                           const char* const* validDNs, const char* user, const char* password,
                                           bool fips, int poolSize, int timeout, int idleTimeout,
                                           DVWSOAPServiceFactory* factory, DVWSOAPTrace* trace,
                                           const DVWTLKAttr* attributes) {
    // Drops the handles and environment of an earlier initialization before config_ is replaced,
    // since those handles point into it.
    shutdown();
    idleTimeout_ = idleTimeout;
    factory_ = factory;
    trace_ = trace;
    config_ = DVWSOAPHandleConfig();
    config_.keyDBFile_ = keyDBFile != nullptr ? keyDBFile : "";
    config_.stashFile_ = stashFile != nullptr ? stashFile : "";
    config_.certLabel_ = label != nullptr ? label : "";
    config_.user_ = user != nullptr ? user : "";
    config_.password_ = password != nullptr ? password : "";
    config_.fips_ = fips;
    config_.timeout_ = timeout;
    for (const char* const* dn = validDNs; dn != nullptr && *dn != nullptr; ++dn) config_.dnCopies_.emplace_back(*dn);
    // Pointers are taken only after the last copy is stored, because a container that moves its
    // strings while growing would leave earlier pointers dangling.
    for (const std::string& dn : config_.dnCopies_) config_.validDNs_.push_back(dn.c_str());
    // Two names A and B become A, B, null. With no names the list stays empty, without even the
    // terminator.
    if (!config_.validDNs_.empty()) config_.validDNs_.push_back(nullptr);
    if (config_.secure()) {
        const unsigned long status = makeEnvironment(attributes);
        if (status != 0) return status;
    }
    count_ = 0;
    maximum_ = poolSize;
    if (dvwsoap_sync::makeMutex(&mutex_) != 0) {
        if (environment_ != nullptr) tlk_environment_close(&environment_);
        environment_ = nullptr;
        return QNFWA2850E;
    }
    // Filled at start so that the first calls need not make stubs; a
    // handle that cannot be made ends the filling quietly.
    for (int i = 0; i < poolSize; ++i) {
        // If the third of five handles cannot be made, the pool starts with two and getHandle()
        // makes more on demand.
        DVWSOAPHandle* handle = nullptr;
        if (newHandle(&handle) != 0) break;
        handle->lastUsed_ = DVWTime::now();
        handle->next_ = idle_;
        idle_ = handle;
        ++count_;
    }
    initialized_ = true;
    return 0;
}

// The idle list works as a stack, so the handle returned last is tried first. maximum_ plays no
// part here: when nothing usable is idle, a new handle is made however many are already lent out.
unsigned long DVWSOAPHandleMgr::getHandle(HandleRef* ref) {
    if (!initialized_) return QNFWA2850E;
    // Expired handles are gathered under the mutex but deleted after it is released, so tearing
    // down stubs does not hold up other threads.
    std::vector<DVWSOAPHandle*> expired;
    DVWSOAPHandle* chosen = nullptr;
    if (int rc = pthread_mutex_lock(&mutex_); rc != 0) {
        KV_SVC_MSG(webcore_svc_handle, wyt_s_pthread, svc_c_sev_error, QNFYT0456E, rc);
        return QNFYT0456E;
    }
    const std::time_t now = DVWTime::now();
    // Stops at the first handle that is still fresh. Older ones beneath it stay in the list until
    // a later call reaches them.
    while (idle_ != nullptr && chosen == nullptr) {
        DVWSOAPHandle* handle = idle_;
        idle_ = handle->next_;
        handle->next_ = nullptr;
        --count_;
        // A handle stays usable through the last second of the limit: with a limit of 60 and a
        // last use at 1000, it is reused at 1060 and dropped at 1061.
        if (handle->lastUsed_ + idleTimeout_ < now)
            expired.push_back(handle);
        else
            chosen = handle;
    }
    if (int rc = pthread_mutex_unlock(&mutex_); rc != 0) {
        KV_SVC_MSG(webcore_svc_handle, wyt_s_pthread, svc_c_sev_error, QNFYT0457E, rc);
        // These handles have already left the list, so nothing else would free them.
        for (DVWSOAPHandle* h : expired) delete h;
        delete chosen;
        return QNFYT0457E;
    }
    for (DVWSOAPHandle* h : expired) delete h;
    if (chosen == nullptr) {
        DVWSOAP_TRACE(trace_, 9, "Creating a new SOAP handle for thread: %p\n",
                      reinterpret_cast<void*>(pthread_self()));
        const unsigned long status = newHandle(&chosen);
        if (status != 0) return status;
    } else {
        DVWSOAP_TRACE(trace_, 9, "Located a SOAP handle for thread: %p\n", reinterpret_cast<void*>(pthread_self()));
    }
    // Whatever the reference held goes back to its own pool, which may be a different one. This
    // happens only after a new handle is secured, so a failed call leaves the reference unchanged.
    if (ref->handle != nullptr && ref->pool != nullptr) ref->pool->returnHandle(ref->handle);
    ref->handle = chosen;
    ref->pool = this;
    return 0;
}

// The caller gives up the handle and must not use it again. Null is accepted and ignored.
unsigned long DVWSOAPHandleMgr::returnHandle(DVWSOAPHandleContainer* handle) {
    if (handle == nullptr) return 0;
    handle->reset();
    // A failed handle is not reused. One that comes back after shutdown() is deleted as well,
    // because the mutex and the list are gone by then.
    if (handle->failed() || !initialized_) {
        delete handle;
        return 0;
    }
    // The idle time counts from the return, not from when the handle was lent out.
    handle->lastUsed_ = DVWTime::now();
    if (int rc = pthread_mutex_lock(&mutex_); rc != 0) {
        KV_SVC_MSG(webcore_svc_handle, wyt_s_pthread, svc_c_sev_error, QNFYT0456E, rc);
        delete handle;
        return QNFYT0456E;
    }
    bool keep = count_ <= maximum_;
    if (keep) {
        handle->next_ = idle_;
        idle_ = handle;
        ++count_;
    }
    if (int rc = pthread_mutex_unlock(&mutex_); rc != 0) {
        KV_SVC_MSG(webcore_svc_handle, wyt_s_pthread, svc_c_sev_error, QNFYT0457E, rc);
        return QNFYT0457E;
    }
    if (!keep) delete handle;
    return 0;
}

// Counts idle handles only, not those lent out. Gives 0 if the pool is not initialized or the lock
// fails.
int DVWSOAPHandleMgr::idleCount() {
    if (!initialized_ || pthread_mutex_lock(&mutex_) != 0) return 0;
    const int n = count_;
    pthread_mutex_unlock(&mutex_);
    return n;
}

// The list is walked without the mutex, so other threads must have finished with the pool.
// Repeated calls return at once.
void DVWSOAPHandleMgr::shutdown() {
    if (!initialized_) return;
    // Cleared first, so that handles still lent out are deleted on their return instead of being
    // put in the list.
    initialized_ = false;
    pthread_mutex_destroy(&mutex_);
    while (idle_ != nullptr) {
        DVWSOAPHandle* next = idle_->next_;
        delete idle_;
        idle_ = next;
    }
    count_ = 0;
    // No stub of the pool remains to use the environment.
    if (environment_ != nullptr) tlk_environment_close(&environment_);
    environment_ = nullptr;
    config_.environment_ = nullptr;
}
