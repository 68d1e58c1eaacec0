// One back-end server of a remote junction. It keeps the server's
// operational mode, health, query-contents state and request counters, runs
// every exchange with the server (requests and pings alike) through
// dispatchRequest so that each outcome updates the health, judges response
// statuses by the junction's response-code rules, and runs one monitor
// thread that pings the server while its junction is active.
//
// Locks: a reader/writer lock held for reading around every exchange,
// listing, conversion and alias read (and for writing only to start and stop
// the monitor), and a state mutex held for a few assignments, never across
// network input or output.
#ifndef JUNCTIONS_REMOTE_JUNCTIONSERVER_H
#define JUNCTIONS_REMOTE_JUNCTIONSERVER_H

#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

#include "junctions/server_op.h"
#include "junctions/tarv_jct.h"
#include "kv_uuid.h"

class HTTPRequest;
class HTTPResponse;
class JunctionConfig;
struct h_s_t;
struct tarv_dirlist_s_t;

// A snapshot of a server's state, taken under its state mutex.
struct JunctionServerState {
    int32_t op;              // server_op_t
    int32_t health;          // HEALTH_*
    int32_t qcState;         // QC_*
    int32_t activeRequests;  // exchanges now inside dispatchRequest
    int64_t throttleTime;    // seconds since the epoch when throttled, else 0
};

// Health of a server; higher is better and server choice compares them as
// numbers.
enum : int32_t { HEALTH_NOT_RUNNING = 0, HEALTH_UNKNOWN = 1, HEALTH_NOT_HTTP = 2, HEALTH_RUNNING = 3 };

// Whether the server's query-contents program answers listings.
enum : int32_t { QC_UNKNOWN = 0, QC_NOT_WORKING = 1, QC_NOT_FOUND = 2, QC_WORKING = 3 };

class JunctionServer {
  public:
    // The user-agent every ping carries.
    static constexpr const char* kPingUserAgent = "Vortane/7.0.0.0 (Build 121024)";

    explicit JunctionServer(const kv_uuid_t& uuid);
    JunctionServer(const JunctionServer&) = delete;
    JunctionServer& operator=(const JunctionServer&) = delete;
    // Stops the monitor first. A ping uses the kind's members, so every kind
    // with members of its own also calls stopMonitor in its destructor
    // (ThirdPartyServer does for its own).
    virtual ~JunctionServer();

    // --- the kind's operations ----------------------------------------------
    // The server kind: the junction type codes (1 TCP, 2 SSL, ...).
    virtual uint32_t getType() const = 0;
    virtual const std::string& getFQHostName() const = 0;
    // The name sent as "host".
    virtual std::string getVirtualHostName(HTTPRequest* request) const = 0;
    // That name without its ":port".
    virtual const std::string& getVirtualHost() const = 0;
    // Base: clears the message, 0.
    virtual unsigned long testConnection(std::string* message);
    // Keeps the settings, takes the operational mode from the record and
    // parses the junction's response-code rules.
    virtual unsigned long buildFrom(const char* junctionPoint, const tarv_jct_server_s_t* record,
                                    const JunctionConfig* settings);
    // Base: wrong kind 0x38cf04b7, same identifier 0x38cf04b8, else 0.
    virtual unsigned long checkConflicts(JunctionServer* other);
    virtual void getURLInfo(std::string* scheme, uint16_t* defaultPort) const = 0;
    // Base: dispatchRequest.
    virtual unsigned long doPing(HTTPRequest* request, HTTPResponse* response);
    virtual unsigned long doConvert(tarv_jct_server_s_t* record) = 0;
    // One exchange with the back end.
    virtual unsigned long doDispatchRequest(HTTPRequest* request, HTTPResponse* response) = 0;
    // Base: an empty listing for "/", 0x38cf04b2 for anything else.
    virtual unsigned long doListDir(const char* path, tarv_dirlist_s_t* listing);

    // --- operations -------------------------------------------------------------
    // One exchange with health bookkeeping; every request and every ping
    // goes through it.
    unsigned long dispatchRequest(HTTPRequest* request, HTTPResponse* response);
    void getState(JunctionServerState* state) const;
    // Online, offline or throttled (throttling records the time).
    void setServerOp(int32_t mode);
    void startMonitor();
    void stopMonitor();
    bool monitorRunning() const;
    // One ping: nothing when the server is offline, or running and pings of
    // running servers are off.
    void ping();
    unsigned long listDir(const char* path, tarv_dirlist_s_t* listing);
    // Fills a cleared server entry (texts new, freed with the record).
    unsigned long convert(tarv_jct_server_s_t* record);
    // Lower-cased, once.
    void addAlias(const char* name);
    // The names by which absolute URLs reach this server through scheme,
    // host and port; isDefaultPort when the port is the scheme's default.
    void addAlias(const char* scheme, const char* host, uint16_t port, bool isDefaultPort);
    // Appends copies of every alias.
    void getAliases(std::vector<std::string>* list) const;
    // Appends the [header-names] headers to a back-end request. Without a
    // request handle the client's address and port are left out; without a
    // client request the copied headers are.
    static void addRequestHeaders(h_s_t* h, HTTPRequest* clientRequest, HTTPRequest* backendRequest);

    const kv_uuid_t& uuid() const { return uuid_; }
    // The 36-character text form.
    const std::string& uuidText() const { return uuidText_; }
    // The owning junction's settings (not owned); null before buildFrom.
    const JunctionConfig* settings() const { return settings_; }
    bool isBuilt() const { return built_ != 0; }
    // False once a ping got 400 or 505: requests then go out as HTTP/1.0.
    bool http11() const;
    int32_t totalRequests() const;
    // Seconds of I/O time-out for this server (https-timeout for kind 2,
    // http-timeout otherwise; 0 means none).
    int32_t configuredTimeout() const;

  protected:
    // A response status judged by the rules: true for good (no rules, or
    // no rule matching, is good).
    bool judgeStatus(uint32_t status) const;
    bool hasResponseCodeRules() const { return !rules_.empty(); }

  private:
    struct ResponseCodeRule {
        std::string pattern;
        bool good;
    };

    // Whether a server whose health went from `before` to `after` is to be
    // pinged sooner than its monitor now waits.
    static bool pingsSooner(int32_t before, int32_t after);
    void wakeMonitor();
    static void* monitorThread(void* server);
    void runMonitorThread();
    unsigned long parseResponseCodeRules(const char* value);
    // The wait before the next ping, by health; 0 means until stopped.
    int32_t nextPingWait() const;

    kv_uuid_t uuid_;
    std::string uuidText_;
    const JunctionConfig* settings_ = nullptr;
    bool httpsTimeout_ = false;
    uint8_t built_ = 0;
    // Aliases grow when a server unresolved at build is first resolved by a
    // request, while others read them, so they have a mutex of their own.
    mutable std::mutex aliasMutex_;
    std::vector<std::string> aliases_;
    std::vector<ResponseCodeRule> rules_;

    // The monitor: its thread, running and stop flags and the condition
    // the thread waits on between pings (the stop flag and "exited" are
    // read and written under monitorMutex_). The thread is never cancelled:
    // stopping raises monitorAbort_, which ends the socket waits of a ping
    // under way (kvw_io_abort.h).
    // Serialises startMonitor and stopMonitor (one join per thread).
    std::mutex monitorControl_;
    pthread_t monitor_{};
    uint8_t monitorStop_ = 0;
    uint8_t monitorExited_ = 0;
    // The server's health fell from a state pinged every ping-time to one
    // pinged every recovery-ping-time: the monitor's wait starts afresh.
    uint8_t monitorWake_ = 0;
    mutable std::mutex monitorMutex_;
    std::condition_variable monitorCondition_;
    std::atomic<bool> monitorAbort_{false};

    // The six state values. Every request reads them to choose a server
    // and counts itself in and out: each is an atomic of its own, so that
    // the serving threads never take a lock of the server's in turn. The
    // operation and the time of its throttling change together, under
    // opMutex_, which a reader takes only to read a throttled server's.
    mutable std::mutex opMutex_;
    std::atomic<int32_t> op_{SERVER_OP_ONLINE};
    std::atomic<int64_t> throttleTime_{0};
    std::atomic<int32_t> health_{HEALTH_UNKNOWN};
    // Contact with the server: not known yet (0), had (1), lost (-1). Each
    // change between had and lost is logged once, however many requests
    // meet it at the same time (the one that exchanges the value).
    std::atomic<int8_t> contact_{0};
    std::atomic<int32_t> qcState_{QC_UNKNOWN};
    std::atomic<int32_t> activeRequests_{0};
    std::atomic<int32_t> totalRequests_{0};

    // Written by the monitor, read by every request.
    std::atomic<bool> http11_{true};
    // Written under monitorControl_; read by monitorRunning() without it.
    // Apart from the monitor's flags: a load the compiler widens over
    // those must not take this one in.
    std::atomic<uint8_t> monitorRunning_{0};
};

#endif
