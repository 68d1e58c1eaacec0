// Flow and response-time data: see KXFlowData.h.
#include "appliance/KXFlowData.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "dvweb/runtime_msg.h"
#include "http/filters/ClientOutputInfo.h"
#include "http/http_request.h"
#include "http/server/KxHost.h"
#include "http/server/h_s_t.h"
#include "junctions/Junction.h"
#include "junctions/jct_interface.h"
#include "kv/kv_base.h"
#include "kv/kv_svc.h"
#include "server/config/kx_config.h"
#include "wad_msgs.h"
#include "wcf_msgs.h"
#include "webcore/envtools.h"
#include "webcore/kvw_config.h"
#include "webcore/webmsg.h"
#include "webcore/wildmat.h"
#include "wwa_msgs.h"
#include "wyt_msgs.h"

namespace {

// Counts requests and response times and hands the totals to the statistics adapter. The hooks
// find the labels and append records to the producer queue under queueMutex_; the processing
// thread swaps the two queues, drains the one it took without that mutex and adds the records to
// the tables under batchMutex_. A request of a later interval makes it commit and empty the
// tables, while a command on the listening thread asks for a batch, waits for it and commits
// without emptying. The adapter must be ready before the threads start and is closed after both
// have ended.
void free_stanza(config_stanza_t& stanza) {
    for (uint32_t i = 0; i < stanza.count; ++i) {
        std::free(stanza.entries[i].name);
        std::free(stanza.entries[i].value);
    }
    std::free(stanza.entries);
    stanza = {};
}

}  // namespace

unsigned long KXFlowData::loadConfig() {
    unsigned char on = 0;
    config_item_t enabledRow = {CONFIG_TYPE_BOOL_BYTE, "flow-data", "flow-data-enabled", &on, 1, 0};
    // The switch is loaded alone first, so with flow data off none of the rows below is looked up.
    if (!config_item_load(configFile_.c_str(), &enabledRow, 1)) return QNFYT0156E;
    enabled_ = on != 0;
    if (!enabled_) return 0;

    char* path = nullptr;
    char* socketDir = nullptr;
    int32_t interval = 0, timeout = 0, queueSeconds = kDefaultQueueSeconds;
    config_stanza_t agents{};
    config_item_t rows[] = {
        {CONFIG_TYPE_STRING, "flow-data", "flow-data-db-path", &path, 0, 0},
        {CONFIG_TYPE_INT32, "flow-data", "flow-data-db-interval", &interval, 0, 0},
        {CONFIG_TYPE_INT32, "flow-data", "flow-data-db-timeout", &timeout, 1, 1},
        {CONFIG_TYPE_INT32, "flow-data", "flow-data-queue-interval", &queueSeconds, 1, 1},
        {CONFIG_TYPE_STANZA, "user-agents", nullptr, &agents, 1, 1},
        {CONFIG_TYPE_STRING, "server", "command-socket-directory", &socketDir, 1, 0},
    };
    const bool loaded = config_item_load(configFile_.c_str(), rows, sizeof rows / sizeof rows[0]);
    // A std::string must not be built from a null pointer, hence the fallback. The text is copied,
    // so the loaded buffers can be freed at once.
    databasePath_ = path != nullptr ? path : "";
    socketDirectory_ = socketDir != nullptr ? socketDir : "";
    std::free(path);
    std::free(socketDir);
    interval_ = interval;
    databaseTimeout_ = timeout;
    queueSeconds_ = queueSeconds;
    unsigned long status = loaded ? 0 : QNFYT0156E;
    if (status == 0 && (interval_ <= 0 || queueSeconds_ <= 0)) {
        // Intervals are aligned to multiples of their length: it must be
        // positive.
        const bool badInterval = interval_ <= 0;
        // One message is written even when both lengths are bad: with both at 0 it names
        // flow-data-db-interval, because badInterval decides.
        KV_SVC_MSG(trv_svc_handle, wwa_s_general, svc_c_sev_error, QNFWA2023E, "flow-data",
                   badInterval ? "flow-data-db-interval" : "flow-data-queue-interval",
                   std::to_string(badInterval ? interval_ : queueSeconds_).c_str());
        status = QNFCF0528W;
    }
    if (status == 0 && agents.count == 0) {
        KV_SVC_MSG(dvweb_cfg_svc_handle, wcf_s_common, svc_c_sev_error, QNFCF0533E);
        status = QNFCF0528W;
    }
    // An entry's name is the label and its value the pattern. The first entry whose value is
    // exactly "*" gives the label for requests without a User-Agent header.
    for (uint32_t i = 0; status == 0 && i < agents.count; ++i) {
        if (std::strcmp(agents.entries[i].value, "*") == 0) {
            defaultUserAgentLabel_ = agents.entries[i].name;
            break;
        }
    }
    // Reached on the failure paths too. The default label was copied into a string above, so it
    // outlives the entries.
    free_stanza(agents);
    return status;
}

// Returns 0 both when the threads run and when flow data is switched off; enabled() tells the two
// apart. A failure puts enabled_ back to false, which makes the hooks return at once.
unsigned long KXFlowData::initialize(const char* processName, const char* configFile) {
    configFile_ = configFile != nullptr ? configFile : "";
    unsigned long status = loadConfig();
    if (status != 0 || !enabled_) {
        enabled_ = false;
        return status;
    }
    channelName_ = std::string(processName != nullptr ? processName : "") + "-flowdata";
    if (!socketDirectory_.empty()) TarnelCmdSetDirectory(socketDirectory_.c_str());
    // Adapter and interval bounds must be set before the processing thread starts, since its first
    // flow record already compares against intervalEnd_ and may commit.
    status = loadSqlAdapter();
    if (status != 0) {
        enabled_ = false;
        return status;
    }
    {
        std::lock_guard<std::mutex> hold(queueMutex_);
        // Must be true before the thread exists: with it false, processingRun would handle one
        // batch and return.
        running_ = true;
        producer_ = &queues_[0];
    }
    processing_ = std::thread([this] { processingRun(); });
    if (TarnelCmdInitEx(channelName_.c_str(), 0, &context_) != 0) {
        // The listener ends at its first receive; the intervals go on.
        if (context_.sockfd >= 0) close(context_.sockfd);
        context_.sockfd = -1;
        context_.path[0] = '\0';
    }
    listening_ = std::thread([this] { listeningRun(); });
    return 0;
}

unsigned long KXFlowData::loadSqlAdapter() {
    if (const unsigned long st = adapter_.load(); st != 0) return st;
    const int64_t now = static_cast<int64_t>(std::time(nullptr));
    // With an interval of 300 and a start at second 1000 the bounds become 900 and 1200, so the
    // first interval is counted for 200 seconds only.
    intervalStart_ = qpxstats_bucket_start(now, interval_);
    intervalEnd_ = intervalStart_ + interval_;
    return static_cast<unsigned long>(
        adapter_.initialize(QPXSTATS_FLOW, databasePath_.c_str(), databaseTimeout_, interval_, intervalStart_));
}

// The first source that answers wins: the junction of h, the one noted in info, then a lookup by
// path. Only the lookup yields a hold that this method must pass on or release. Each of h, request
// and info may be null.
void KXFlowData::getJunctionLabel(h_s_t* h, HTTPRequest* request, ClientOutputInfo* info, std::string* label) {
    label->clear();
    if (h != nullptr && h->vhost_junction != nullptr && h->vhost_junction->junction != nullptr) {
        *label = h->vhost_junction->junction->point();
    } else if (info != nullptr && info->getResponseJunction() != nullptr) {
        *label = info->getResponseJunction()->point();
    } else if (request != nullptr) {
        Junction* junction = nullptr;
        unsigned long status = 0;
        jct_lookup(request->url.decodedPath().c_str(), &junction, &status);
        if (junction != nullptr) {
            *label = junction->point();
            // The output information takes the hold over.
            if (info != nullptr) {
                info->setResponseJunction(junction, 1);
            } else {
                jct_release(junction);
            }
        }
    }
    if (label->empty()) *label = "Unknown";
}

void KXFlowData::getUserAgentLabel(HTTPRequest* request, std::string* label) const {
    const char* agent = request != nullptr ? request->headers.get("user-agent") : nullptr;
    if (agent == nullptr || *agent == '\0') {
        *label = defaultUserAgentLabel_;
        return;
    }
    std::string lower = agent;
    // tolower is undefined for negative values, which bytes above 127 give where char is signed.
    // Only the header is lowered here; the patterns are passed on as configured.
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const kvlist_s_t& classes = kxcfg.user_agents_stanza;
    for (uint32_t i = 0; i < classes.count; ++i) {
        // The first matching entry wins, so the order of the stanza decides when several patterns
        // fit the same agent.
        if (wildmat(lower.c_str(), classes.entries[i].value)) {
            *label = classes.entries[i].name;
            return;
        }
    }
    *label = "Unknown";
}

// Gives milliseconds, negative when later lies before earlier. For 5 s 100000 us minus 3 s 900000
// us, carry is 1 and earlier becomes 4 s -100000 us, which gives 1 * 1000 + 200000 / 1000 = 1200.
long KXFlowData::timeval_subtract(timeval later, timeval earlier) {
    if (later.tv_usec < earlier.tv_usec) {
        const long carry = (earlier.tv_usec - later.tv_usec) / 1000000 + 1;
        earlier.tv_usec -= 1000000 * carry;
        earlier.tv_sec += carry;
    }
    // Reached only when a tv_usec lies outside 0 to 999999; for normal values the difference is
    // already below one second here.
    if (later.tv_usec - earlier.tv_usec > 1000000) {
        const long carry = (later.tv_usec - earlier.tv_usec) / 1000000;
        earlier.tv_usec += 1000000 * carry;
        earlier.tv_sec -= carry;
    }
    return static_cast<long>((later.tv_sec - earlier.tv_sec) * 1000 + (later.tv_usec - earlier.tv_usec) / 1000);
}

void KXFlowData::queueFlow(const std::string& junction, const std::string& userAgent, int64_t requestTime) {
    // Allocated before the lock is taken, so the mutex covers only the append. The record then
    // belongs to the queue until processingRun dequeues and deletes it.
    auto* record = new FlowRecord(junction, userAgent, requestTime);
    std::lock_guard<std::mutex> hold(queueMutex_);
    producer_->queue(record);
}

void KXFlowData::queueRspTime(const std::string& junction, uint32_t milliseconds) {
    auto* record = new RspTimeRecord(junction, milliseconds);
    std::lock_guard<std::mutex> hold(queueMutex_);
    producer_->queue(record);
}

void KXFlowData::addToQueue(h_s_t* h, HTTPRequest* request, ClientOutputInfo* info) {
    if (!enabled_) return;
    std::string junction, agent;
    getJunctionLabel(h, request, info, &junction);
    getUserAgentLabel(request, &agent);
    queueFlow(junction, agent, h != nullptr ? h->request_time.time : static_cast<int64_t>(std::time(nullptr)));
}

void KXFlowData::addToRspTimeQueue(h_s_t* h, HTTPRequest* request, HTTPResponse*, ClientOutputInfo* info) {
    if (!enabled_ || request == nullptr || request->url.decodedPath().empty() || h == nullptr) return;
    timeval now{};
    if (gettimeofday(&now, nullptr) != 0) return;
    const timeval started{static_cast<time_t>(h->request_time.time), static_cast<suseconds_t>(h->request_time.usec)};
    const long ms = timeval_subtract(now, started);
    std::string junction;
    getJunctionLabel(h, request, info, &junction);
    // The wall clock can be set back during a request. Without the clamp, -5 would turn into
    // 4294967295 - 4 = 4294967291 milliseconds.
    queueRspTime(junction, static_cast<uint32_t>(ms > 0 ? ms : 0));
}

void KXFlowData::processFlowRecord(FlowRecord* record) {
    // With an interval of 600 and bounds 600 and 1200, a request at 1850 commits the totals under
    // 600 and moves the bounds to 1800 and 2400; the interval between gets no commit. A request
    // older than intervalStart_ is counted in the open interval, as are response times, which
    // carry no time of their own.
    if (record->requestTime >= intervalEnd_) {
        // The first request of a later interval ends the one counted so far.
        commitToDatabase(true);
        intervalStart_ = qpxstats_bucket_start(record->requestTime, interval_);
        intervalEnd_ = intervalStart_ + interval_;
    }
    const std::string key = record->junction + "," + record->userAgent;
    FlowDataRecord* total = flowTable_.find(key);
    if (total == nullptr) {
        total = new FlowDataRecord(record->junction, record->userAgent);
        flowTable_.put(key, total);
    }
    ++total->count;
}

void KXFlowData::processRspTimeRecord(RspTimeRecord* record) {
    FlowDataRspTimeRecord* total = rspTimeTable_.find(record->junction);
    if (total == nullptr) {
        total = new FlowDataRspTimeRecord(record->junction);
        rspTimeTable_.put(record->junction, total);
    }
    total->add(record->milliseconds);
}

// The caller holds batchMutex_, which keeps the tables from changing during the walk:
// processingRun has it while draining, listeningRun after its wait.
void KXFlowData::commitToDatabase(bool final) {
    if (adapter_.commitRecord == nullptr) return;
    int sum = 0;
    for (uint32_t i = 0; i < flowTable_.bucketCount; ++i) {
        for (auto* node = flowTable_.buckets[i]; node != nullptr; node = node->next) {
            const qpx_flow_record_t view = node->value->view();
            sum += adapter_.commitRecord(QPXSTATS_FLOW, &view, intervalStart_) != 0 ? 1 : 0;
        }
    }
    for (uint32_t i = 0; i < rspTimeTable_.bucketCount; ++i) {
        for (auto* node = rspTimeTable_.buckets[i]; node != nullptr; node = node->next) {
            const qpx_rsptime_record_t view = node->value->view();
            sum += adapter_.commitRecord(QPXSTATS_RSPTIME, &view, intervalStart_) != 0 ? 1 : 0;
        }
    }
    // On command the totals stay, so a later commit of the same interval passes the full counts
    // again under the same intervalStart_, not the increase since the last one.
    if (final) {
        flowTable_.clear(1);
        rspTimeTable_.clear(1);
    }
    if (adapter_.endCommit != nullptr && adapter_.endCommit(QPXSTATS_FLOW, intervalStart_) != 0) ++sum;
    // One message stands for the whole commit, however many calls failed.
    if (sum != 0) KV_SVC_MSG(adm_svc_handle, wad_s_general, svc_c_sev_error, QNFAD1053E);
}

void KXFlowData::processingRun() {
    for (;;) {
        KXQueue* taken = nullptr;
        bool running = false;
        {
            std::unique_lock<std::mutex> lock(queueMutex_);
            // A timeout with neither flag set is the ordinary batch. The predicate is tested
            // before the thread sleeps, so a flag set during the previous batch is not missed.
            queueCondition_.wait_for(lock, std::chrono::seconds(queueSeconds_),
                                     [&] { return wakeRequested_ || !running_; });
            wakeRequested_ = false;
            taken = producer_;
            // The queue now given to the hooks was emptied by the previous batch. The taken one is
            // out of their reach, so it can be drained while they go on queueing.
            producer_ = producer_ == &queues_[0] ? &queues_[1] : &queues_[0];
            // Read together with the swap, so after a stop request the queue just taken is still
            // processed before the thread returns.
            running = running_;
        }
        {
            std::lock_guard<std::mutex> batch(batchMutex_);
            while (KXQueue::Entry* entry = taken->dequeue()) {
                if (auto* flow = dynamic_cast<FlowRecord*>(entry)) {
                    processFlowRecord(flow);
                } else if (auto* rsp = dynamic_cast<RspTimeRecord*>(entry)) {
                    processRspTimeRecord(rsp);
                }
                delete entry;
            }
            // Empty batches count too; otherwise a command that finds nothing queued would wait
            // on.
            ++batches_;
        }
        batchCondition_.notify_all();
        if (!running) return;
    }
}

void KXFlowData::listeningRun() {
    for (;;) {
        uint32_t command = 0;
        TarnelCmdAddr_t from{};
        const int n = TarnelCmdRecvNumber(&context_, &command, &from);
        if (n < 0) return;
        if (n == 0) continue;  // anything but one 32-bit number is no command
        if (command == terminateCmd_) return;
        // The commit comes right after the next batch, with what was queued
        // before the command.
        std::unique_lock<std::mutex> batch(batchMutex_);
        // With batchMutex_ held the counter cannot move before the wait begins. This is the one
        // place that holds both mutexes, batch before queue; processingRun gives up queueMutex_
        // before it takes batchMutex_, and nesting them there could deadlock.
        const uint64_t seen = batches_;
        {
            std::lock_guard<std::mutex> queue(queueMutex_);
            wakeRequested_ = true;
        }
        queueCondition_.notify_all();
        // The wait releases batchMutex_ so the batch can run, and returns with it held for the
        // commit: with seen at 7, the end of batch 8 lets it go on.
        batchCondition_.wait(batch, [&] { return batches_ > seen; });
        commitToDatabase(false);
    }
}

void KXFlowData::stopListening() {
    if (!listening_.joinable()) return;
    const uint32_t command = terminateCmd_;
    if (TarnelCmdSendEx(&context_, &command, sizeof command, channelName_.c_str()) !=
            static_cast<int>(sizeof command) &&
        context_.sockfd >= 0) {
        ::shutdown(context_.sockfd, SHUT_RDWR);
    }
    // The listener receives on context_, so the context may be finished only after the join.
    listening_.join();
    TarnelCmdFiniEx(&context_);
}

void KXFlowData::stopProcessing() {
    {
        std::lock_guard<std::mutex> hold(queueMutex_);
        if (!running_) return;
        running_ = false;
    }
    queueCondition_.notify_all();
    if (processing_.joinable()) processing_.join();
}

void KXFlowData::shutdown() {
    // The listener has to end first: a command in progress waits for one more batch, which a
    // finished processing thread would never deliver.
    stopListening();
    stopProcessing();
    flowTable_.clear(1);
    rspTimeTable_.clear(1);
    adapter_.close();
    enabled_ = false;
}
