// Response-time measurement through an ARM 4.0 library: see KxArm.h.
#include "http/server/KxArm.h"

#include <dlfcn.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>

#include "dvweb/runtime_msg.h"
#include "kv/kv_svc.h"
#include "server/config/kx_config.h"
#include "wns_msgs.h"

namespace {

// The transactions registered at start-up, in registration order.
enum Tran { kWebRequest, kAuthenticate, kJunctionRequest, kJunctionPing, kEmptyRequest, kICAPRequest, kTranCount };
// Indexed by Tran, so the order must match the enum. The same strings are registered with the
// library and name the transaction in warnings.
const char* const kTranNames[kTranCount] = {"WebRequest",   "Authenticate", "JunctionRequest",
                                            "JunctionPing", "EmptyRequest", "ICAPRequest"};

// The loaded library and its entry points. After a successful setup every pointer is set;
// closeLibrary puts all of them back to null, so callers test on() before they call through one.
struct Library {
    void* handle = nullptr;
    arm_register_application_fn registerApplication = nullptr;
    arm_destroy_application_fn destroyApplication = nullptr;
    arm_register_transaction_fn registerTransaction = nullptr;
    arm_start_application_fn startApplication = nullptr;
    arm_stop_application_fn stopApplication = nullptr;
    arm_start_transaction_fn startTransaction = nullptr;
    arm_stop_transaction_fn stopTransaction = nullptr;
    arm_get_arrival_time_fn getArrivalTime = nullptr;
    arm_get_error_message_fn getErrorMessage = nullptr;
    arm_get_correlator_length_fn getCorrelatorLength = nullptr;
};

// Written by setup and cleanup while no worker runs; only read in between.
Library arm;
arm_id_t applicationId{};
arm_app_start_handle_t applicationHandle = 0;
// Filled by setup, one identifier for each Tran value, and passed by address to each start call.
arm_id_t transactionIds[kTranCount]{};
// Set as the last step of setup, once every transaction is registered and the application started.
// While it is zero, no request method calls into the library.
std::atomic<int32_t> enabled{0};
// Switched by the administration commands while workers read it.
std::atomic<int32_t> reporting{0};

bool on() { return enabled.load(std::memory_order_relaxed) != 0; }

// Gives an empty string when the entry point was not found or the library has no text for the
// code. The last byte is forced to zero so that a text filling the whole buffer still ends.
std::string errorText(arm_error_t code) {
    arm_message_buffer_t text{};
    if (arm.getErrorMessage == nullptr || arm.getErrorMessage(ARM_CHARSET_UTF8, code, text) != 0) return "";
    text[sizeof text - 1] = '\0';
    return text;
}

// For messages with three inserts: a name, the error code and the library's text for it. It has to
// run before closeLibrary, which takes the text lookup away.
void warnNamed(unsigned long message, const char* name, arm_error_t code) {
    KV_SVC_MSG(nsupper_svc_handle, wns_s_arm, svc_c_sev_warning, message, name, static_cast<int>(code),
               errorText(code).c_str());
}

void warn(unsigned long message, arm_error_t code) {
    KV_SVC_MSG(nsupper_svc_handle, wns_s_arm, svc_c_sev_warning, message, static_cast<int>(code),
               errorText(code).c_str());
}

// The flags go off before the library is unloaded, and the pointers are reset afterwards because
// they would point into unmapped code. It also serves a load that failed, where the handle is null
// and there is nothing to unload.
void closeLibrary() {
    enabled.store(0, std::memory_order_relaxed);
    reporting.store(0, std::memory_order_relaxed);
    if (arm.handle != nullptr) dlclose(arm.handle);
    arm = Library{};
}

// Looks the ten entry points up in order; false (and the name) at the first
// one missing.
bool lookUp(const char** missing) {
    // Each target is the address of a member of arm, seen as void**, so the result of dlsym is
    // stored straight into the typed pointer.
    struct Entry {
        const char* name;
        void** target;
    } const entries[] = {
        {"arm_register_application", reinterpret_cast<void**>(&arm.registerApplication)},
        {"arm_destroy_application", reinterpret_cast<void**>(&arm.destroyApplication)},
        {"arm_register_transaction", reinterpret_cast<void**>(&arm.registerTransaction)},
        {"arm_start_application", reinterpret_cast<void**>(&arm.startApplication)},
        {"arm_stop_application", reinterpret_cast<void**>(&arm.stopApplication)},
        {"arm_start_transaction", reinterpret_cast<void**>(&arm.startTransaction)},
        {"arm_stop_transaction", reinterpret_cast<void**>(&arm.stopTransaction)},
        {"arm_get_arrival_time", reinterpret_cast<void**>(&arm.getArrivalTime)},
        {"arm_get_error_message", reinterpret_cast<void**>(&arm.getErrorMessage)},
        {"arm_get_correlator_length", reinterpret_cast<void**>(&arm.getCorrelatorLength)},
    };
    for (const Entry& e : entries) {
        *e.target = dlsym(arm.handle, e.name);
        // Pointers found before the missing one stay set; setup then calls closeLibrary, which
        // resets them together.
        if (*e.target == nullptr) {
            *missing = e.name;
            return false;
        }
    }
    return true;
}

std::string uriOf(const char* scheme, const char* host, const char* path) {
    std::string uri = scheme;
    if (host != nullptr) uri += host;
    if (path != nullptr) uri += path;
    return uri;
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// A caller's correlator: hexadecimal digits only, an even number of them,
// at least four, and no more than the buffer holds.
bool decodeCorrelator(const char* text, arm_correlator_t* out) {
    const std::size_t n = std::strlen(text);
    // The length is checked before any byte is written, so the loop can neither read half a pair
    // nor run past the buffer.
    if (n < 4 || n % 2 != 0 || n / 2 > sizeof out->opaque) return false;
    for (std::size_t i = 0; i < n; i += 2) {
        const int high = hexDigit(text[i]);
        const int low = hexDigit(text[i + 1]);
        if (high < 0 || low < 0) return false;
        // Two digits make one byte: '1' and 'F' give 1 << 4 | 15, which is 31. The text "0a1F"
        // thus becomes the bytes 0x0a and 0x1f.
        out->opaque[i / 2] = static_cast<char>(high << 4 | low);
    }
    // Bytes past the decoded ones are zeroed, so the correlator does not depend on what the buffer
    // held before.
    std::memset(out->opaque + n / 2, 0, sizeof out->opaque - n / 2);
    return true;
}

// A buffer of sub-buffers, filled by the callers on their stack.
struct Buffer {
    // Room for three, which add does not check; the fullest use is an authentication with context,
    // arrival time and user. The buffer member points at this object's own array, so a copy would
    // still point at the first object's items. Only pointers are held: the sub-buffers must live
    // until the library call returns.
    arm_subbuffer_t* items[3];
    arm_buffer4_t buffer{0, items};
    void add(arm_subbuffer_t* item) { items[buffer.count++] = item; }
};

}  // namespace

// Steps run in order: load, look up, register the application, register the transactions, start
// the application. A failure at any of them logs a warning, undoes the steps before it and leaves
// measurement off, while the server goes on without it.
void KxArm::setup() {
    if (kxcfg.arm_enable_arm == 0 && kxcfg.arm_enable == 0) return;
    const char* name = kxcfg.arm_library != nullptr && *kxcfg.arm_library != '\0' ? kxcfg.arm_library : "libarm4.so";
    arm = Library{};
    // RTLD_NOW makes unresolved symbols fail here, at start-up, rather than during a request.
    // RTLD_LOCAL keeps the library's symbols from being used to resolve those of libraries loaded
    // later.
    arm.handle = dlopen(name, RTLD_NOW | RTLD_LOCAL);
    if (arm.handle == nullptr) {
        const char* why = dlerror();
        KV_SVC_MSG(nsupper_svc_handle, wns_s_arm, svc_c_sev_warning, QNFNS1367W, name, -1,
                   why != nullptr ? why : "");
        closeLibrary();
        return;
    }
    const char* missing = nullptr;
    if (!lookUp(&missing)) {
        // Read before closeLibrary, since its dlclose may replace the pending error text.
        const char* why = dlerror();
        KV_SVC_MSG(nsupper_svc_handle, wns_s_arm, svc_c_sev_warning, QNFNS1351W, missing, -1,
                   why != nullptr ? why : "");
        closeLibrary();
        return;
    }

    applicationId = arm_id_t{};
    arm_error_t rc = arm.registerApplication("Davrel Vortane 7.0.0", nullptr, 0, nullptr, &applicationId);
    if (rc != 0) {
        warn(QNFNS1352W, rc);
        closeLibrary();
        return;
    }

    // Context names are declared once here, and the values follow at each start in the same order.
    // A change here needs the same change to the values array in startJunctionRequestTransaction.
    const char* junctionContext[] = {"JunctionName"};
    arm_subbuffer_tran_identity_t junctionIdentity{{ARM_SUBBUFFER_TRAN_IDENTITY}, 0, nullptr, 1, junctionContext, nullptr};
    // Matched by position with the values in startICAPRequestTransaction: resource name first,
    // method second.
    const char* icapContext[] = {"ICAPResourceName", "ICAPMethod"};
    arm_subbuffer_tran_identity_t icapIdentity{{ARM_SUBBUFFER_TRAN_IDENTITY}, 0, nullptr, 2, icapContext, nullptr};
    for (int t = 0; t < kTranCount; ++t) {
        Buffer b;
        if (t == kJunctionRequest) b.add(&junctionIdentity.header);
        if (t == kICAPRequest) b.add(&icapIdentity.header);
        transactionIds[t] = arm_id_t{};
        // Only the junction and ICAP requests carry an identity sub-buffer; the other four types
        // pass a null buffer instead of an empty one.
        rc = arm.registerTransaction(&applicationId, kTranNames[t], nullptr, 0, b.buffer.count > 0 ? &b.buffer : nullptr,
                                     &transactionIds[t]);
        if (rc != 0) {
            warnNamed(QNFNS1353W, kTranNames[t], rc);
            // Destroying the application comes before closeLibrary, which clears the pointer this
            // call goes through.
            arm.destroyApplication(&applicationId, 0, nullptr);
            closeLibrary();
            return;
        }
    }

    rc = arm.startApplication(&applicationId, kxcfg.arm_app_group, kxcfg.arm_app_instance, 0, nullptr,
                              &applicationHandle);
    if (rc != 0) {
        warn(QNFNS1354W, rc);
        arm.destroyApplication(&applicationId, 0, nullptr);
        closeLibrary();
        return;
    }
    enabled.store(1, std::memory_order_relaxed);
    reporting.store(kxcfg.arm_report_transactions != 0 ? 1 : 0, std::memory_order_relaxed);
    KV_SVC_MSG(nsupper_svc_handle, wns_s_arm, svc_c_sev_notice, QNFNS1355I);
}

// Undoes setup in reverse: stop the application, destroy it, unload. A failing step is only warned
// about, so the library is unloaded in every case.
void KxArm::cleanup() {
    reporting.store(0, std::memory_order_relaxed);
    if (!on() || arm.handle == nullptr) {
        closeLibrary();
        return;
    }
    arm_error_t rc = arm.stopApplication(applicationHandle, 0, nullptr);
    if (rc != 0) warn(QNFNS1356W, rc);
    rc = arm.destroyApplication(&applicationId, 0, nullptr);
    if (rc != 0) warn(QNFNS1357W, rc);
    closeLibrary();
}

bool KxArm::measurementEnabled() { return on(); }

// The compare-and-exchange makes check and switch one step: of two commands arriving together, one
// gets 0 and the other is told that reporting already runs.
unsigned long KxArm::startTransactionReporting() {
    if (!on()) return QNFNS1368W;
    int32_t off = 0;
    if (!reporting.compare_exchange_strong(off, 1, std::memory_order_relaxed)) return QNFNS1365W;
    return 0;
}

// Needs no test of on(): closeLibrary clears reporting too, so with measurement off this answers
// that nothing was running.
unsigned long KxArm::stopTransactionReporting() {
    int32_t running = 1;
    if (!reporting.compare_exchange_strong(running, 0, std::memory_order_relaxed)) return QNFNS1366W;
    return 0;
}

// Reporting is tested here and in setWebRequestArrivalTime, not at the later steps. Switching it
// off therefore keeps new web requests from being measured, while those already started still run
// to their stop. The result is 1 only when the time was obtained.
int KxArm::getWebRequestArrivalTime(int64_t* arrival) {
    if (!on() || reporting.load(std::memory_order_relaxed) == 0 || arrival == nullptr) return 0;
    const arm_error_t rc = arm.getArrivalTime(arrival);
    if (rc != 0) {
        warnNamed(QNFNS1358W, kTranNames[kWebRequest], rc);
        return 0;
    }
    return 1;
}

void KxArm::setWebRequestArrivalTime(bool obtained, int64_t arrival) {
    arrivalObtained_ = on() && obtained && reporting.load(std::memory_order_relaxed) != 0;
    arrivalTime_ = arrivalObtained_ ? arrival : 0;
}

bool KxArm::webRequestArrivalObtained() const { return on() && arrivalObtained_; }
bool KxArm::webRequestTranStarted() const { return on() && webRequest_.running; }
bool KxArm::junctionRequestTranStarted() const { return on() && junctionRequest_.running; }
bool KxArm::icapRequestTranStarted() const { return on() && icapRequest_.running; }
bool KxArm::authenticateTranStarted() const { return on() && authRunning_; }

// Runs only after setWebRequestArrivalTime has recorded an arrival. The handle it stores is needed
// for the stop, and the correlator becomes the parent of the authentication, junction and ICAP
// transactions.
void KxArm::startWebRequestTransaction(bool https, const char* host, const char* path, const char* correlatorText) {
    if (!webRequestArrivalObtained()) {
        webRequest_.running = false;
        return;
    }
    // An arrival time serves one start; the next request has to record its own.
    arrivalObtained_ = false;
    const std::string uri = uriOf(https ? "HTTPS://" : "HTTP://", host, path);
    arm_correlator_t parent{};
    bool hasParent = false;
    if (correlatorText != nullptr) {
        // A malformed correlator costs only the link to the caller's transaction: it is logged,
        // and the transaction starts without a parent.
        hasParent = decodeCorrelator(correlatorText, &parent);
        if (!hasParent) {
            KV_SVC_MSG(nsupper_svc_handle, wns_s_arm, svc_c_sev_warning, QNFNS1360W, correlatorText);
        }
    }
    arm_subbuffer_tran_context_t context{{ARM_SUBBUFFER_TRAN_CONTEXT}, 0, nullptr, 0, nullptr, uri.c_str()};
    // Tells the library when the request arrived, so time spent before this call counts in the
    // measured response time.
    arm_subbuffer_arrival_time_t arrival{{ARM_SUBBUFFER_ARRIVAL_TIME}, arrivalTime_};
    Buffer b;
    b.add(&context.header);
    b.add(&arrival.header);
    const arm_error_t rc = arm.startTransaction(applicationHandle, &transactionIds[kWebRequest],
                                                hasParent ? &parent : nullptr, 0, &b.buffer, &webRequest_.handle,
                                                &webRequest_.correlator);
    webRequest_.running = rc == 0;
    if (rc != 0) warnNamed(QNFNS1361W, kTranNames[kWebRequest], rc);
}

// Shares webRequest_ with real web requests, so stopWebRequestTransaction ends it as well. It has
// no URI to report and asks for no correlator.
void KxArm::startEmptyRequestTransaction() {
    if (!webRequestArrivalObtained()) return;
    arrivalObtained_ = false;
    arm_subbuffer_arrival_time_t arrival{{ARM_SUBBUFFER_ARRIVAL_TIME}, arrivalTime_};
    Buffer b;
    b.add(&arrival.header);
    // Stopped by the worker like a web request.
    const arm_error_t rc = arm.startTransaction(applicationHandle, &transactionIds[kEmptyRequest], nullptr, 0,
                                                &b.buffer, &webRequest_.handle, nullptr);
    webRequest_.running = rc == 0;
    if (rc != 0) warnNamed(QNFNS1361W, kTranNames[kWebRequest], rc);
}

// The mark is cleared first, so a second stop does nothing, even when the library refused the
// first. After cleanup the pointers are null, hence the test of on() before the call.
void KxArm::stop(Running& transaction, int32_t status, const char* name) {
    if (!transaction.running) return;
    transaction.running = false;
    if (!on()) return;
    const arm_error_t rc = arm.stopTransaction(transaction.handle, status, 0, nullptr);
    if (rc != 0) warnNamed(QNFNS1362W, name, rc);
}

void KxArm::stopWebRequestTransaction() { stop(webRequest_, ARM_STATUS_GOOD, kTranNames[kWebRequest]); }

// Starts nothing in the library; it only notes the time. The transaction is reported by
// stopAuthenticateTransaction, when the user and the outcome of skip are known.
void KxArm::startAuthenticateTransaction() {
    if (!webRequestTranStarted()) return;
    const arm_error_t rc = arm.getArrivalTime(&authArrivalTime_);
    authRunning_ = rc == 0;
    if (rc != 0) warnNamed(QNFNS1358W, kTranNames[kAuthenticate], rc);
}

// Starts and stops the library's transaction back to back. The arrival time saved by
// startAuthenticateTransaction makes it cover the whole authentication, and with skip set nothing
// is reported at all.
void KxArm::stopAuthenticateTransaction(bool skip, bool https, const char* user, const char* host,
                                        const char* path) {
    if (!authenticateTranStarted()) return;
    authRunning_ = false;
    if (skip) return;
    const std::string uri = uriOf(https ? "HTTPS://" : "HTTP://", host, path);
    arm_subbuffer_tran_context_t context{{ARM_SUBBUFFER_TRAN_CONTEXT}, 0, nullptr, 0, nullptr, uri.c_str()};
    arm_subbuffer_arrival_time_t arrival{{ARM_SUBBUFFER_ARRIVAL_TIME}, authArrivalTime_};
    arm_subbuffer_user_t userBuffer{{ARM_SUBBUFFER_USER}, user, 0, {}};
    Buffer b;
    b.add(&context.header);
    b.add(&arrival.header);
    if (user != nullptr) b.add(&userBuffer.header);
    arm_tran_start_handle_t handle = 0;
    arm_error_t rc = arm.startTransaction(applicationHandle, &transactionIds[kAuthenticate], &webRequest_.correlator,
                                          0, &b.buffer, &handle, nullptr);
    if (rc != 0) {
        warnNamed(QNFNS1361W, kTranNames[kAuthenticate], rc);
        return;
    }
    rc = arm.stopTransaction(handle, ARM_STATUS_GOOD, 0, nullptr);
    if (rc != 0) warnNamed(QNFNS1362W, kTranNames[kAuthenticate], rc);
}

void KxArm::startJunctionRequestTransaction(const char* junctionName, bool https, bool local, const char* user,
                                            const char* host, const char* path) {
    if (!webRequestTranStarted()) {
        junctionRequest_.running = false;
        return;
    }
    // A retry on another server ends the attempt before it as failed.
    stop(junctionRequest_, ARM_STATUS_FAILED, kTranNames[kJunctionRequest]);
    const std::string uri = uriOf(local ? "FILE://" : https ? "HTTPS://" : "HTTP://", host, path);
    // A null name becomes an empty string, so that there is still one value for the one registered
    // context name.
    const char* values[] = {junctionName != nullptr ? junctionName : ""};
    arm_subbuffer_tran_context_t context{{ARM_SUBBUFFER_TRAN_CONTEXT}, 0, nullptr, 1, values, uri.c_str()};
    arm_subbuffer_user_t userBuffer{{ARM_SUBBUFFER_USER}, user, 0, {}};
    Buffer b;
    b.add(&context.header);
    if (user != nullptr) b.add(&userBuffer.header);
    const arm_error_t rc = arm.startTransaction(applicationHandle, &transactionIds[kJunctionRequest],
                                                &webRequest_.correlator, 0, &b.buffer, &junctionRequest_.handle,
                                                &junctionRequest_.correlator);
    junctionRequest_.running = rc == 0;
    if (rc != 0) warnNamed(QNFNS1361W, kTranNames[kJunctionRequest], rc);
}

void KxArm::stopJunctionRequestTransaction(int32_t status) {
    stop(junctionRequest_, status, kTranNames[kJunctionRequest]);
}

void KxArm::startICAPRequestTransaction(const char* resourceName, const char* uri, const char* method) {
    if (!webRequestTranStarted()) {
        icapRequest_.running = false;
        return;
    }
    // As with junctions, a start while one is running first ends the earlier transaction as
    // failed, because a single handle is kept for each kind.
    stop(icapRequest_, ARM_STATUS_FAILED, kTranNames[kICAPRequest]);
    const char* values[] = {resourceName != nullptr ? resourceName : "", method != nullptr ? method : ""};
    // The URI goes in as the caller gives it; unlike the other transactions, no scheme is put in
    // front.
    arm_subbuffer_tran_context_t context{{ARM_SUBBUFFER_TRAN_CONTEXT}, 0, nullptr, 2, values, uri};
    Buffer b;
    b.add(&context.header);
    const arm_error_t rc = arm.startTransaction(applicationHandle, &transactionIds[kICAPRequest],
                                                &webRequest_.correlator, 0, &b.buffer, &icapRequest_.handle,
                                                &icapRequest_.correlator);
    icapRequest_.running = rc == 0;
    if (rc != 0) warnNamed(QNFNS1361W, kTranNames[kICAPRequest], rc);
}

void KxArm::stopICAPRequestTransaction(int32_t status) { stop(icapRequest_, status, kTranNames[kICAPRequest]); }

// Gives null when nothing is running or on any failure, so callers must allow for it. Otherwise
// the text comes from malloc and is the caller's to free.
char* KxArm::correlatorText(const Running& transaction) {
    if (!on() || !transaction.running) return nullptr;
    arm_correlator_length_t length = 0;
    const arm_error_t rc = arm.getCorrelatorLength(&transaction.correlator, &length);
    if (rc != 0) {
        warn(QNFNS1359W, rc);
        return nullptr;
    }
    // A length the buffer cannot hold is the library's fault: no text.
    if (length < 0 || static_cast<std::size_t>(length) > sizeof transaction.correlator.opaque) return nullptr;
    // Two digits for each byte and a final zero: a correlator of 2 bytes, 0x0a and 0xff, takes 5
    // bytes and reads "0aff".
    char* text = static_cast<char*>(std::malloc(2 * static_cast<std::size_t>(length) + 1));
    if (text == nullptr) return nullptr;
    static const char kDigits[] = "0123456789abcdef";
    for (int i = 0; i < length; ++i) {
        // Without the unsigned cast, a byte of 0x80 or more could be negative where char is
        // signed, and the shift would give a negative index into the digits.
        const auto byte = static_cast<unsigned char>(transaction.correlator.opaque[i]);
        text[2 * i] = kDigits[byte >> 4];
        text[2 * i + 1] = kDigits[byte & 0xf];
    }
    text[2 * length] = '\0';
    return text;
}

char* KxArm::getJunctionRequestCorrelatorAsString() const { return correlatorText(junctionRequest_); }

char* KxArm::getICAPRequestCorrelatorAsString() const { return correlatorText(icapRequest_); }
