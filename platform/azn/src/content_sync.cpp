/*
 * Follows a directory subtree over one LDAP connection with a content synchronization search that
 * stays open after its first refresh. ContentSync::run sends the search with the control from
 * requestControl, then polls for messages until it is told to stop or the search ends. Entries
 * pass through syncState to onChange, and intermediate messages pass through refreshEnds to
 * onRefreshDone. The helpers free the LDAP data they take out of a message, while run frees the
 * message itself.
 */
#include "content_sync.h"

#include <lber.h>
#include <ldap.h>

#include <vector>

namespace kvazn {
namespace {

// The 1 frees the element's buffer along with it.
struct BerFree {
    void operator()(BerElement* ber) const { ber_free(ber, 1); }
};

// The request control: SEQUENCE { mode ENUMERATED refreshAndPersist }.
// No cookie: each connection starts with a whole refresh, so a follower
// never depends on state the server may have dropped.
bool requestControl(berval& value) {
    std::unique_ptr<BerElement, BerFree> ber(ber_alloc_t(LBER_USE_DER));
    if (ber == nullptr || ber_printf(ber.get(), "{e}", static_cast<ber_int_t>(LDAP_SYNC_REFRESH_AND_PERSIST)) < 0)
        return false;
    // The last argument asks for a copy of the encoded bytes, so value outlives ber. run()
    // releases it with ber_memfree.
    return ber_flatten2(ber.get(), &value, 1) == 0;
}

// The Sync State control of an entry: SEQUENCE { state ENUMERATED,
// entryUUID OCTET STRING, cookie OCTET STRING OPTIONAL }.
bool syncState(LDAP* ld, LDAPMessage* entry, SyncChange& change) {
    // False means the entry carries no readable state, and run() then skips it.
    LDAPControl** controls = nullptr;
    if (ldap_get_entry_controls(ld, entry, &controls) != LDAP_SUCCESS || controls == nullptr) return false;
    bool found = false;
    for (LDAPControl** c = controls; *c != nullptr && !found; ++c) {
        if (std::string((*c)->ldctl_oid) != LDAP_CONTROL_SYNC_STATE) continue;
        std::unique_ptr<BerElement, BerFree> ber(ber_init(&(*c)->ldctl_value));
        ber_int_t state = 0;
        berval uuid{};
        if (ber != nullptr && ber_scanf(ber.get(), "{em", &state, &uuid) != LBER_ERROR) {
            change.kind = state == LDAP_SYNC_PRESENT  ? SyncChange::kPresent
                          : state == LDAP_SYNC_ADD    ? SyncChange::kAdd
                          : state == LDAP_SYNC_MODIFY ? SyncChange::kModify
                                                      : SyncChange::kDelete;
            // The "m" format returns a pointer into the control's memory, so the bytes are copied
            // before the controls are freed below.
            change.uuid.assign(uuid.bv_val, uuid.bv_len);
            // A state outside the known range has fallen to kDelete above; found stays false so
            // that it is not passed on as a deletion.
            found = state >= LDAP_SYNC_PRESENT && state <= LDAP_SYNC_DELETE;
        }
    }
    ldap_controls_free(controls);
    return found;
}

// A Sync Info message that ends the refresh: refreshDelete [1] or
// refreshPresent [2], each SEQUENCE { cookie OPTIONAL, refreshDone BOOLEAN
// DEFAULT TRUE }.
bool refreshEnds(LDAP* ld, LDAPMessage* message) {
    char* oid = nullptr;
    berval* data = nullptr;
    // The final 0 leaves the message alone, because run() still walks it and frees it later.
    if (ldap_parse_intermediate(ld, message, &oid, &data, nullptr, 0) != LDAP_SUCCESS) return false;
    bool done = false;
    if (oid != nullptr && std::string(oid) == LDAP_SYNC_INFO && data != nullptr) {
        std::unique_ptr<BerElement, BerFree> ber(ber_init(data));
        ber_len_t length = 0;
        const ber_tag_t tag = ber != nullptr ? ber_peek_tag(ber.get(), &length) : LBER_ERROR;
        if (tag == LDAP_TAG_SYNC_REFRESH_DELETE || tag == LDAP_TAG_SYNC_REFRESH_PRESENT) {
            done = true;
            // Steps into the SEQUENCE. The optional cookie has to be read past before the flag
            // behind it can be reached.
            ber_scanf(ber.get(), "{");
            if (ber_peek_tag(ber.get(), &length) == LDAP_TAG_SYNC_COOKIE) {
                berval cookie{};
                ber_scanf(ber.get(), "m", &cookie);
            }
            if (ber_peek_tag(ber.get(), &length) == LBER_BOOLEAN) {
                // An absent flag counts as true, while an explicit FALSE means that more of the
                // refresh is still to come.
                ber_int_t flag = 1;
                ber_scanf(ber.get(), "b", &flag);
                done = flag != 0;
            }
        }
    }
    ldap_memfree(oid);
    if (data != nullptr) ber_bvfree(data);
    return done;
}

}  // namespace

// Blocks until stop is set, which returns 0, or until the search fails or ends, which returns an
// LDAP code. The callbacks run on the calling thread between polls, so a slow one delays the next
// read.
unsigned long ContentSync::run(LDAP* ld, const std::string& base, const std::atomic<bool>& stop,
                               const OnChange& onChange, const OnRefreshDone& onRefreshDone,
                               const OnIdle& onIdle) {
    berval value{};
    if (!requestControl(value)) return LDAP_NO_MEMORY;
    char oid[] = LDAP_CONTROL_SYNC;
    // The 1 marks the control as critical: a server that does not support it must refuse the
    // search instead of answering it as a plain one.
    LDAPControl control{oid, value, 1};
    LDAPControl* controls[] = {&control, nullptr};
    // The creation time keeps objects in the order they were made.
    char all[] = "*";
    char created[] = "createTimestamp";
    // "*" asks for user attributes only, so the operational createTimestamp has to be named as
    // well.
    char* attributes[] = {all, created, nullptr};
    int msgid = 0;
    int rc = ldap_search_ext(ld, base.c_str(), LDAP_SCOPE_SUBTREE, "(objectClass=*)", attributes, 0, controls,
                             nullptr, nullptr, 0, &msgid);
    // The request has been encoded or has failed by now, so the control value is no longer needed
    // in either case.
    ber_memfree(value.bv_val);
    if (rc != LDAP_SUCCESS) return kvreg::classicLdapCode(rc);
    bool refreshed = false;
    while (!stop.load()) {
        // Waits at most 200 ms, which bounds how long a quiet connection delays the check of stop
        // and the call of onIdle.
        timeval wait{0, 200 * 1000};
        LDAPMessage* result = nullptr;
        rc = ldap_result(ld, msgid, LDAP_MSG_ONE, &wait, &result);
        onIdle();
        if (rc == 0) continue;  // nothing yet
        if (rc < 0) {
            int code = LDAP_SERVER_DOWN;
            ldap_get_option(ld, LDAP_OPT_RESULT_CODE, &code);
            // The wait has failed, so a result code of success is replaced by LDAP_SERVER_DOWN
            // before it is translated.
            return kvreg::classicLdapCode(code != LDAP_SUCCESS ? code : LDAP_SERVER_DOWN);
        }
        unsigned long ended = 0;
        bool finished = false;
        for (LDAPMessage* m = ldap_first_message(ld, result); m != nullptr; m = ldap_next_message(ld, m)) {
            const int type = ldap_msgtype(m);
            if (type == LDAP_RES_SEARCH_ENTRY) {
                SyncChange change;
                if (!syncState(ld, m, change)) continue;
                change.entry = kvreg::ldapEntryOf(ld, m);
                onChange(change);
            } else if (type == LDAP_RES_INTERMEDIATE) {
                // After the first end of refresh, later intermediate messages are not examined, so
                // onRefreshDone runs at most once per call.
                if (!refreshed && refreshEnds(ld, m)) {
                    refreshed = true;
                    onRefreshDone();
                }
            } else if (type == LDAP_RES_SEARCH_RESULT) {
                // The server ended the search (it must send a full refresh
                // again, or it stops): the caller starts over.
                int code = LDAP_OTHER;
                ldap_parse_result(ld, m, &code, nullptr, nullptr, nullptr, nullptr, 0);
                // Even a successful end becomes LDAP_OTHER, since this search is meant to stay
                // open and 0 is the result for a requested stop.
                ended = kvreg::classicLdapCode(code == LDAP_SUCCESS ? LDAP_OTHER : code);
                finished = true;
            }
        }
        ldap_msgfree(result);
        if (finished) return ended;
    }
    // Reached only through stop: the search is still open on the server and is given up here.
    ldap_abandon_ext(ld, msgid, nullptr, nullptr);
    return 0;
}

}  // namespace kvazn
