// Reports a failed system call of the synchronisation code and ends the
// process: a lock that cannot be trusted leaves no safe way on.
#ifndef WEBCORE_SYNC_FAIL_H
#define WEBCORE_SYNC_FAIL_H

namespace webcore_sync {

[[noreturn]] void fail(unsigned long message, int error);

}  // namespace webcore_sync

#endif
