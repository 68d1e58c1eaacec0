// Shared between the audit library's sources: log pools and agents, and the
// audit configuration.
#ifndef KV_AUDIT_INTERNAL_H
#define KV_AUDIT_INTERNAL_H

#include <cstdarg>
#include <cstddef>
#include <set>
#include <string>

#include "kv/kv_audit.h"
#include "kv/kv_log_text.h"

namespace kv_audit_detail {

// Hands text (whole lines) to every agent of the pool.
void pool_deliver(kv_log_pool_t* pool, const char* data, std::size_t length);
// The same for text that fill appends (see KVLogSinkWriteWith).
void pool_deliver_with(kv_log_pool_t* pool, void (*fill)(KVLogText& out, void* context), void* context);

// KVLogConfigureAgent; an audit agent (the audit configuration's [pools])
// counts and tells of a file it cannot open or write as a sink does.
kv_log_agent_t* configure_agent(const char* name, const char* spec, unsigned long* status, bool audit);

// The audit configuration, loaded when the first component sink attaches
// and dropped (its agents written out) when the last one detaches.
void config_acquire();
void config_release();
// The events a component sink records.
struct Wanted {
    bool all = false;
    std::set<int> events;
    bool wants(int event) const { return all || events.count(event) != 0; }
};
// What the configuration wants of the sink of that name (taken when the
// sink attaches).
Wanted config_wanted(const std::string& sinkName, const std::string& component);

// When a sink's file is rolled and how many rolled files it keeps
// ([files] "max-size" and "max-rolled-files" of the audit configuration,
// read as each sink attaches; 0 or less: never rolled, every rolled file
// kept). The defaults bound the disk an installation's audit takes.
struct FileLimits {
    long long maxSize = 2000000;
    long long rolledFiles = 10;
};
FileLimits config_file_limits();

// printf into a string, measured here (the caller's size is only a hint).
std::string vformat(const char* format, va_list args);

// The committed lines the calling thread keeps for its audit records.
std::size_t thread_lines_held();

// The directory of audit files (not made here).
std::string audit_directory();
// Makes each missing directory of the path (0750), from the top down: 0, or
// the error number of the first that could not be made.
int make_directories(const std::string& path);

// Where a sink of that name writes: the program's audit file when it named
// one, else "<audit directory>/<name>.log"; and how that file is rolled.
struct SinkFile {
    std::string path;
    FileLimits limits;
    bool named = false;  // the program's audit file
};
SinkFile sink_file(const std::string& sinkName);

// Lost records: counted, and told once per file to the program's reporter
// (until note_written_again for the file).
void note_unopened(const std::string& path, int error);
void note_unwritten(const std::string& path, int error, std::size_t records);
void note_written_again(const std::string& path);
// A new audit file setting: files that failed are told of again.
void forget_told();

}  // namespace kv_audit_detail

#endif
