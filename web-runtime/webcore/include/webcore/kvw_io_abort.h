// Cooperative stop of a thread's socket waits. A thread that another thread
// may have to stop while it talks to a peer (a back-end server's monitor
// during a ping) names a flag; once the flag is raised, every socket wait of
// that thread ends at once as timed out. Its waits are cut into short
// slices, so a wait already under way notices within one slice. Threads
// that name no flag wait exactly as before.
#ifndef WEBCORE_KVW_IO_ABORT_H
#define WEBCORE_KVW_IO_ABORT_H

#include <atomic>

// The calling thread's flag (null: none).
void kvw_io_abort_watch(const std::atomic<bool>* flag);
// True when the calling thread names a flag.
bool kvw_io_abort_watched();
// True when the calling thread's flag is raised.
bool kvw_io_abort_raised();

// The longest single wait of a thread that names a flag, milliseconds.
constexpr int kKvwIoAbortSliceMs = 100;

#endif
