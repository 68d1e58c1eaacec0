/* Descriptor settings shared by everything that opens descriptors. */
#ifndef DVWEB_KVW_FD_CLOEXEC_H
#define DVWEB_KVW_FD_CLOEXEC_H

#ifdef __cplusplus
extern "C" {
#endif

/* Sets FD_CLOEXEC so child processes do not inherit the descriptor; a
 * failure is logged. */
void kvw_fd_close_on_exec(int fd);

/* The "use-select" setting. Waits always use poll(), which has no limit on
 * descriptor numbers; the flag is kept for the configuration. */
extern int kvw_fd_use_select;

#ifdef __cplusplus
}
#endif
#endif
