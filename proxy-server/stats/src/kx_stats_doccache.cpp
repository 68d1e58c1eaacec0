// The document-cache component: the cache's own figures, read through its
// get callback, and per-MIME-type records for the audit sink.
#include <cstdlib>
#include <cstring>

#include "kx_stats_internal.h"

// The records arrive as a plain array and are stepped through by index, so a different size would
// shift every record after the first. The check catches a changed size, not fields that merely
// swap places.
static_assert(sizeof(kx_stats_doccache_record) == 88, "the document cache hands over 88-byte records");

namespace {
constexpr const char* kName = "kvweb.doccache";
// Both callbacks are stored by the set-up and replaced at each call of it; there is no first-wins
// rule as for the queue.
std::atomic<kx_stats_ctx_fn> reset_fn{nullptr};
std::atomic<kx_stats_doccache_get_fn> get_fn{nullptr};
// Null until the set-up has succeeded and again after the cleanup.
kv_audit_sink_t* sink = nullptr;
}  // namespace

extern "C" {

unsigned long kx_stats_doccache_setup(int caches, kx_stats_ctx_fn resetFn, kx_stats_doccache_get_fn getFn,
                                      const char* instanceName) {
    // The callbacks are stored before the component is registered, so a report requested right
    // after registration already finds them.
    reset_fn = resetFn;
    get_fn = getFn;
    kv_trace_component_public* handle = nullptr;
    unsigned long status = kxstats::register_trace(kName, &handle);
    if (status != 0) return status;
    status = kxstats::register_stats(handle, nullptr, nullptr, nullptr, kx_stats_doccache_reset,
                                     kx_stats_doccache_get,
                                     static_cast<uintptr_t>(caches > 0 ? caches : 0) * 16 + 5,
                                     kx_stats_doccache_free);
    if (status != 0) return status;
    sink = kxstats::attach_sink("stats.kvweb.doccache", instanceName);
    return 0;
}

// Fetches all figures with one callback, turns them into report lines and writes audit records on
// the way, so each successful read of the report also produces audit output. The count is set to
// its final value only after all lines are written.
void kx_stats_doccache_get(void*, kv_stats_record_t* lines, int* count) {
    *count = 0;
    kx_stats_doccache_get_fn fn = get_fn.load();
    if (fn == nullptr) return;
    uint32_t summary[6] = {};
    int caches = 0;
    kx_stats_doccache_record* records = nullptr;
    unsigned long error = 0;
    fn(summary, &caches, &records, &error);
    // Any of these leaves the report empty. The array is released here too, since the callback may
    // have allocated it before reporting an error; free accepts null.
    if (error != 0 || caches <= 0 || records == nullptr) {
        std::free(records);
        return;
    }
    // Belongs to the cache as a whole and not to one MIME type, hence no resource name or type.
    kx_stats_audit(sink, "document-cache misses",
                   "The number of times a URL is looked up in the document cache and not found.", summary[5],
                   "misses", summary[5], 0, summary[5], "addition", nullptr, nullptr);
    int n = 0;
    kxstats::number_line(&lines[n++], "General Errors : %ld", summary[3]);
    kxstats::number_line(&lines[n++], "Uncachable     : %ld", summary[0]);
    kxstats::number_line(&lines[n++], "Pending Deletes: %ld", summary[2]);
    kxstats::number_line(&lines[n++], "Pending Size   : %ld", summary[1]);
    kxstats::number_line(&lines[n++], "Misses         : %ld", summary[4]);
    for (int i = 0; i < caches; ++i) {
        const kx_stats_doccache_record& r = records[i];
        kv_stats_record_t* line = &lines[n];
        line->kind = 2;
        line->format = "Cache MIME type  : %s";
        line->type = KV_STATS_VALUE_TEXT;
        // The line needs its own copy, because kx_stats_doccache_free later frees it separately
        // from the records. A missing type is copied as an empty string for the same reason: the
        // address of a literal must not reach free.
        line->value = static_cast<int64_t>(reinterpret_cast<intptr_t>(strdup(r.mimeType != nullptr ? r.mimeType : "")));
        ++n;
        // Fifteen number lines follow the type line, which makes the sixteen for each cache
        // counted in the set-up.
        kxstats::number_line(&lines[n++], "  Max size       : %ld", r.maxSize);
        kxstats::number_line(&lines[n++], "  Max entry size : %ld", r.maxEntrySize);
        kxstats::number_line(&lines[n++], "  Default max age : %ld", r.defaultMaxAge);
        kxstats::number_line(&lines[n++], "  Size           : %ld", r.size);
        kxstats::number_line(&lines[n++], "  Count          : %ld", r.count);
        kxstats::number_line(&lines[n++], "  Hits           : %ld", r.hits);
        kxstats::number_line(&lines[n++], "  Stale hits     : %ld", r.staleHits);
        kxstats::number_line(&lines[n++], "  Create waits   : %ld", r.createWaits);
        kxstats::number_line(&lines[n++], "  Cache no room  : %ld", r.noRoom);
        kxstats::number_line(&lines[n++], "  Additions      : %ld", r.additions);
        kxstats::number_line(&lines[n++], "  Aborts         : %ld", r.aborts);
        kxstats::number_line(&lines[n++], "  Deletes        : %ld", r.deletes);
        kxstats::number_line(&lines[n++], "  Updates        : %ld", r.updates);
        kxstats::number_line(&lines[n++], "  Too big errors : %ld", r.tooBig);
        kxstats::number_line(&lines[n++], "  MT errors      : %ld", r.mimeTypeErrors);
        // Has to run before the array is freed, as it reads the record in place.
        kx_stats_doccache_audit(&r);
    }
    *count = n;
    // The callback hands over ownership of the array, which must therefore come from malloc or a
    // relative. Only the array is released; the MIME type strings the records point to are not
    // touched.
    std::free(records);
}

void kx_stats_doccache_reset(void* context) {
    if (kx_stats_ctx_fn fn = reset_fn.load()) fn(context);
}

void kx_stats_doccache_free(void* context, char* text) { kxstats::free_text(context, text); }

// Writes three records for one cache from its SinceRead fields, while the report lines show other
// fields of the same record. They are marked as additions with a minimum of 0, and the figure
// itself serves as count, maximum and value. A null MIME type leaves the records without a
// resource name.
void kx_stats_doccache_audit(const kx_stats_doccache_record* r) {
    const char* type = r->mimeType;
    kx_stats_audit(sink, "document-cache hits",
                   "The number of successful lookups (documents successfully found in the cache)",
                   r->hitsSinceRead, "hits", r->hitsSinceRead, 0, r->hitsSinceRead, "addition", type,
                   "mime-type");
    kx_stats_audit(sink, "document-cache additions", "The number of successful new entries in the cache",
                   r->additionsSinceRead, "additions", r->additionsSinceRead, 0, r->additionsSinceRead,
                   "addition", type, "mime-type");
    kx_stats_audit(sink, "document-cache deletions",
                   "The number of cache entries deleted because the entry is stale (expired) or the "
                   "creation was aborted",
                   r->deletionsSinceRead, "deletions", r->deletionsSinceRead, 0, r->deletionsSinceRead,
                   "addition", type, "mime-type");
}

void kx_stats_doccache_cleanup(void) {
    // The component is unregistered before its sink is detached, because a report writes to that
    // sink. Here the trace component is removed as well.
    kxstats::unregister(kName, true);
    kxstats::detach_sink(&sink);
}

}  // extern "C"
