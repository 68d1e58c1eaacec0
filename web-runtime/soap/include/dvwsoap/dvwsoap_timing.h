// The two waits of the SOAP client library: a member's poll thread pings
// every 60 seconds, and the call queue waits 30 seconds before it tries
// calls that reached no server again. Tests shorten both here; nothing else
// changes them.
#ifndef DVWSOAP_DVWSOAP_TIMING_H
#define DVWSOAP_DVWSOAP_TIMING_H

namespace dvwsoap_timing {

int pollIntervalMilliseconds();
int retryWaitMilliseconds();
// For tests only; 0 or less puts a wait back to its fixed length.
void setForTests(int pollIntervalMilliseconds, int retryWaitMilliseconds);

}  // namespace dvwsoap_timing

#endif
