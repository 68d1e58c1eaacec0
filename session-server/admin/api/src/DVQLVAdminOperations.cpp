/*
 * Turns the arguments of each administration operation into request attributes and reads the
 * results back out of its answer. Input has to be in place before executeCommand(), which calls
 * buildRequest() ahead of adding the common attributes; the getters work on out_ and belong after
 * it. A getter first finds its attribute by request and attribute name, then takes the value from
 * that position. Iterating getters keep a Context between calls and use started_ to choose between
 * the first and the next match.
 */
#include "DVQLVAdminOperations.h"

#include "dvs/dvs_services.h"
#include "wsc_msgs.h"
#include "wsi_msgs.h"

namespace {

// A value that stands once in its attribute: the text, else 0x38c52131.
unsigned long single(DVQLVAdminOutAttrLists& out, DVQLVAdminOutAttrLists::Context* c, const char** value) {
    // Two values are as much an error as none. On failure *value is left untouched, and on success
    // it is the pointer getValues() gave, with no copy made here.
    char** values = nullptr;
    int count = 0;
    if (out.getValues(&values, &count, c) != 0 || count != 1 || values[0] == nullptr) return WMPSC0305E;
    *value = values[0];
    return 0;
}

}  // namespace

// --- server version, trace level -----------------------------------------------

DVQLVAdminGetServerVerOp::DVQLVAdminGetServerVerOp(DVQLVAdminHandle* handle)
    : DVQLVAdminOperation(handle, wsi_name_get_server_version) {}

unsigned long DVQLVAdminGetServerVerOp::getServerVersion(int* count, char*** values) {
    if (const unsigned long st = out_.findAttr(request_, name(wsi_name_version), false, true); st != 0) return st;
    return out_.getValues(values, count);
}

DVQLVAdminSetTraceLvlOp::DVQLVAdminSetTraceLvlOp(DVQLVAdminHandle* handle, long level)
    : DVQLVAdminOperation(handle, wsi_name_set_trace_level), level_(level) {}

unsigned long DVQLVAdminSetTraceLvlOp::buildRequest() {
    // The capacity has to grow before the first add, which sizes the array: executeCommand() has
    // just set it to 4, so this makes it 5.
    in_.incNumAttributes(1);
    // level_ is a long, so this picks the overload that sends hexadecimal text: level 9 travels as
    // "0x9".
    return in_.addAttribute(name(wsi_name_level), level_);
}

DVQLVAdminGetTraceLvlOp::DVQLVAdminGetTraceLvlOp(DVQLVAdminHandle* handle)
    : DVQLVAdminOperation(handle, wsi_name_get_trace_level) {}

unsigned long DVQLVAdminGetTraceLvlOp::getTraceLevel(int64_t* level) {
    if (const unsigned long st = out_.findAttr(request_, name(wsi_name_level), false, true); st != 0) return st;
    return out_.getValue(level);
}

// --- keys --------------------------------------------------------------------------

unsigned long DVQLVAdminKeyOp::getKeyId(const char** id) {
    if (const unsigned long st = out_.findAttr(request_, name(wsi_name_key_id), false, true); st != 0) return st;
    return single(out_, nullptr, id);
}

// The time is zeroed first, so a caller sees 0 when the attribute is not found.
unsigned long DVQLVAdminKeyOp::getKeyCreationTime(uint64_t* time) {
    *time = 0;
    if (const unsigned long st = out_.findAttr(request_, name(wsi_name_key_creation_time), false, true); st != 0)
        return st;
    return out_.getValue(time);
}

unsigned long DVQLVAdminKeyOp::getKeyExpiryTime(uint64_t* time) {
    *time = 0;
    if (const unsigned long st = out_.findAttr(request_, name(wsi_name_key_expiry_time), false, true); st != 0)
        return st;
    return out_.getValue(time);
}

DVQLVAdminGenerateNewKeyOp::DVQLVAdminGenerateNewKeyOp(DVQLVAdminHandle* handle)
    : DVQLVAdminKeyOp(handle, wsi_name_generate_new_key) {}

// --- cluster ---------------------------------------------------------------------------

DVQLVAdminGetClusterInfoOp::DVQLVAdminGetClusterInfoOp(DVQLVAdminHandle* handle)
    : DVQLVAdminKeyOp(handle, wsi_name_get_cluster_info) {}

// Counts by walking the matches with a context of its own, so realms_ is not touched. With three
// matches, findAttr() finds the first, findNextAttr() succeeds twice and then fails, and the
// result is 3. Clearing started_ makes the next getNextRealm() begin at the first realm again.
int DVQLVAdminGetClusterInfoOp::resetRealmIter() {
    started_ = false;
    DVQLVAdminOutAttrLists::Context count;
    int realms = 0;
    if (out_.findAttr(request_, name(wsi_name_session_realm), true, true, &count) != 0) return 0;
    do {
        ++realms;
    } while (out_.findNextAttr(&count) == 0);
    return realms;
}

// Any status other than 0 from the search is passed on, which is also how the end of the realms
// shows. started_ then stays as it was, so only resetRealmIter() takes a finished iteration back
// to its start.
unsigned long DVQLVAdminGetClusterInfoOp::getNextRealm(const char** realm, int* count, char*** replicaSets) {
    const unsigned long found = started_ ? out_.findNextAttr(&realms_)
                                         : out_.findAttr(request_, name(wsi_name_session_realm), false, true, &realms_);
    if (found != 0) return found;
    started_ = true;
    // started_ is already set here, so after a malformed realm the next call goes on to the one
    // that follows instead of meeting the same one again.
    if (const unsigned long st = single(out_, &realms_, realm); st != 0) {
        KV_SVC_MSG(dvqlv_client_svc_handle, DVQLV_SVC_ADMIN, svc_c_sev_error, WMPSC0304E, request_,
                   name(wsi_name_session_realm));
        return st;
    }
    *count = 0;
    *replicaSets = nullptr;
    // The search for replica sets moves the context it is given. It gets a copy, because realms_
    // must stay on the realm for the next findNextAttr().
    DVQLVAdminOutAttrLists::Context sets = realms_;
    const unsigned long st = out_.findAttr(request_, name(wsi_name_replica_set), true, false, &sets);
    // A realm without replica sets is a valid result: the caller gets 0 with a count of 0 and a
    // null array.
    if (st == WMPSC0152E) return 0;
    if (st != 0) return st;
    return out_.getValues(replicaSets, count, &sets);
}

// --- replica sets --------------------------------------------------------------------

DVQLVAdminGetRSetInfoOp::DVQLVAdminGetRSetInfoOp(DVQLVAdminHandle* handle, const char* replicaSet)
    : DVQLVAdminOperation(handle, wsi_name_get_replica_set_info), replicaSet_(replicaSet) {}

unsigned long DVQLVAdminGetRSetInfoOp::buildRequest() {
    in_.incNumAttributes(1);
    return in_.addAttribute(name(wsi_name_replica_set), replicaSet_);
}

// The number returned is that of the answer's lists, taken without walking the replicas.
int DVQLVAdminGetRSetInfoOp::resetReplicaIter() {
    counted_ = true;
    started_ = false;
    return out_.nLists();
}

// The first call performs the reset itself if the caller has not. A replica needs exactly one name
// and one join time; *joined is written only by the last step, so it must not be read after a
// failure.
unsigned long DVQLVAdminGetRSetInfoOp::getNextReplica(const char** replica, uint64_t* joined) {
    if (!counted_) resetReplicaIter();
    const unsigned long found = started_ ? out_.findNextAttr(&replicas_)
                                         : out_.findAttr(request_, name(wsi_name_replica), false, true, &replicas_);
    if (found != 0) return found;
    started_ = true;
    if (single(out_, &replicas_, replica) != 0) {
        KV_SVC_MSG(dvqlv_client_svc_handle, DVQLV_SVC_ADMIN, svc_c_sev_error, WMPSC0304E, request_,
                   name(wsi_name_replica));
        return WMPSC0305E;
    }
    // A copy again, so that looking up the join time leaves replicas_ on the replica's name.
    DVQLVAdminOutAttrLists::Context join = replicas_;
    if (const unsigned long st = out_.findAttr(request_, name(wsi_name_joined), false, false, &join); st != 0) return st;
    if (out_.nValues(&join) != 1) {
        KV_SVC_MSG(dvqlv_client_svc_handle, DVQLV_SVC_ADMIN, svc_c_sev_error, WMPSC0304E, request_,
                   name(wsi_name_joined));
        return WMPSC0305E;
    }
    return out_.getValue(joined, &join);
}

// --- sessions -------------------------------------------------------------------------

DVQLVAdminListSessionsOp::DVQLVAdminListSessionsOp(DVQLVAdminHandle* handle)
    : DVQLVAdminOperation(handle, wsi_name_list_sessions) {}

// Only the pointer is kept: the selector and its strings must live until executeCommand() has
// built the request, and buildRequest() reads it without a null check.
void DVQLVAdminListSessionsOp::setRequestData(const dv_vuruz_admin_session_ident_t* selector, int maxResults) {
    selector_ = selector;
    max_ = maxResults;
}

unsigned long DVQLVAdminListSessionsOp::buildRequest() {
    // Four fixed names plus one slot per value. The values share a single attribute, so this is an
    // upper bound for the names added here: with three values it adds 7 slots for 5 names.
    in_.incNumAttributes(selector_->value_count + 4);
    // Null selector texts are sent as empty strings by addAttribute(). Each later step runs only
    // while st is 0, so the first failure is the status returned.
    unsigned long st = in_.addAttribute(name(wsi_name_session_realm), selector_->realm);
    if (st == 0) st = in_.addAttribute(name(wsi_name_session_data_class), selector_->data_class);
    if (st == 0) st = in_.addAttribute(name(wsi_name_session_data_instance), selector_->data_instance);
    for (int i = 0; st == 0 && i < selector_->value_count; ++i)
        st = in_.addAttribute(name(wsi_name_session_data_value), selector_->values[i]);
    if (st == 0) st = in_.addAttribute(name(wsi_name_max_results), static_cast<long>(max_));
    return st;
}

unsigned long DVQLVAdminListSessionsOp::getNumResults(int64_t* count) {
    *count = 0;
    if (const unsigned long st = out_.findAttr(request_, name(wsi_name_num_results), false, true); st != 0) return st;
    return out_.getValue(count);
}

// The iteration goes back to its start only if the count could be read; after a failure
// getNextSession() carries on from where it was.
unsigned long DVQLVAdminListSessionsOp::resetSessionIter(int64_t* count) {
    *count = 0;
    if (const unsigned long st = out_.findAttr(request_, name(wsi_name_returned_results), false, true); st != 0)
        return st;
    const unsigned long st = out_.getValue(count);
    if (st == 0) started_ = false;
    return st;
}

// The index attribute is the anchor of each session: sessions_ stays on it, while name and
// creation time are looked up from a copy. *index may already be set when a later lookup fails, so
// the outputs count only with status 0.
unsigned long DVQLVAdminListSessionsOp::getNextSession(const char** index, const char** sessionName,
                                                       uint64_t* created) {
    const unsigned long found =
        started_ ? out_.findNextAttr(&sessions_)
                 : out_.findAttr(request_, name(wsi_name_session_index_attr), false, true, &sessions_);
    if (found != 0) return found;
    started_ = true;
    if (const unsigned long st = single(out_, &sessions_, index); st != 0) return st;
    DVQLVAdminOutAttrLists::Context item = sessions_;
    if (const unsigned long st = out_.findAttr(request_, name(wsi_name_session_name), false, false, &item); st != 0)
        return st;
    if (const unsigned long st = single(out_, &item, sessionName); st != 0) return st;
    // The copy was moved by the search for the name, so it is put back on the index before the
    // next search.
    item = sessions_;
    if (const unsigned long st = out_.findAttr(request_, name(wsi_name_session_creation), false, false, &item); st != 0)
        return st;
    return out_.getValue(created, &item);
}

DVQLVAdminSelectOp::DVQLVAdminSelectOp(DVQLVAdminHandle* handle, unsigned requestId, bool withNames)
    : DVQLVAdminOperation(handle, requestId), withNames_(withNames) {}

unsigned long DVQLVAdminSelectOp::buildRequest() {
    // With two values and three session names this adds 8 slots when names are sent and 5 when
    // they are not. Repeated values and names each share one attribute, so fewer may be filled.
    in_.incNumAttributes(selector_->value_count + (withNames_ ? selector_->session_name_count : 0) + 3);
    unsigned long st = in_.addAttribute(name(wsi_name_session_realm), selector_->realm);
    if (st == 0) st = in_.addAttribute(name(wsi_name_session_data_class), selector_->data_class);
    if (st == 0) st = in_.addAttribute(name(wsi_name_session_data_instance), selector_->data_instance);
    for (int i = 0; st == 0 && i < selector_->value_count; ++i)
        st = in_.addAttribute(name(wsi_name_session_data_value), selector_->values[i]);
    // Without withNames_ the selector's session names are left out silently, not refused.
    for (int i = 0; withNames_ && st == 0 && i < selector_->session_name_count; ++i)
        st = in_.addAttribute(name(wsi_name_session_name), selector_->session_names[i]);
    return st;
}

DVQLVAdminTerminateSessionsOp::DVQLVAdminTerminateSessionsOp(DVQLVAdminHandle* handle)
    : DVQLVAdminSelectOp(handle, wsi_name_terminate_sessions, true) {}

// Passes false, so a refresh selects by realm, class, instance and values only, whereas a
// termination also sends the session names.
DVQLVAdminRefreshSessionsOp::DVQLVAdminRefreshSessionsOp(DVQLVAdminHandle* handle)
    : DVQLVAdminSelectOp(handle, wsi_name_refresh_sessions, false) {}
