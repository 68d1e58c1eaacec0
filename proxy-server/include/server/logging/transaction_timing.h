// Numbered timing points of a request, recorded to the transaction trace
// "kv.vortane" so that the time spent between the points can be studied.
#ifndef KX_SERVER_LOGGING_TRANSACTION_TIMING_H
#define KX_SERVER_LOGGING_TRANSACTION_TIMING_H

// Registers the timing trace component; called before any worker runs.
void timing_trace_init();
// Deregisters it, if it was registered.
void timing_trace_close();
// Records timing point n for the current thread's transaction; nothing
// happens while the component is not registered. Callable from any thread.
void set_timing_point(int n);

#endif
