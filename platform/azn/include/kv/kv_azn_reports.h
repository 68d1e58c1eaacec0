/* What the authorization runtime tells while it runs about its policy
 * store: a policy directory that cannot be reached and then answers again,
 * a start from the kept snapshot, a snapshot that could not be kept, a
 * reload that failed, an object of the store refused. A server hands each
 * to its own message routing, through the reporter it installs before the
 * runtime starts, so that the line carries its time, severity and message
 * number like every other; without a reporter (the command-line tools)
 * each is a line of its own on standard error. */
#ifndef KV_AZN_REPORTS_H
#define KV_AZN_REPORTS_H

#ifdef __cplusplus
extern "C" {
#endif

typedef enum kv_azn_report_kind {
    /* number: the LDAP result code of the search that ended */
    kv_azn_report_directory_unreachable,
    /* subject: the directory server that answers */
    kv_azn_report_directory_answers,
    /* reason: why the directory could not be read; subject: the kept
     * snapshot's file; when: the time it was taken (UTC); number: its age
     * in seconds */
    kv_azn_report_started_from_snapshot,
    /* reason: why the snapshot could not be written */
    kv_azn_report_snapshot_not_kept,
    /* reason: why the store did not load */
    kv_azn_report_reload_failed,
    /* subject: where the object is (its DN, or file and line); reason: what
     * is wrong with it */
    kv_azn_report_object_refused
} kv_azn_report_kind_t;

/* Texts are never NULL ("" when they do not apply) and live for the call. */
typedef struct kv_azn_report {
    kv_azn_report_kind_t kind;
    const char* subject;
    const char* reason;
    const char* when;
    long number;
} kv_azn_report_t;

/* Called on whichever thread of the runtime meets the event (its start, a
 * reload, the thread that follows the directory), possibly holding the
 * runtime's own lock: it must not call the runtime. NULL: standard error
 * again. */
typedef void (*kv_azn_reporter_t)(const kv_azn_report_t* report);
void kv_azn_set_reporter(kv_azn_reporter_t reporter);

#ifdef __cplusplus
}
#endif
#endif
