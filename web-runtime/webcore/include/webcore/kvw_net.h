/* Network helpers: syntax checks for host names, ports and textual
 * addresses (used on junction and listener configuration), resolution of a
 * host to its canonical name and first address, a TCP connect, and the
 * timed send/receive that the proxy's client sockets use. */
#ifndef WEBCORE_KVW_NET_H
#define WEBCORE_KVW_NET_H

#include <stddef.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

/* 1 if valid, else 0; the failing rule goes to the socket debug trace. */
int isHostName(const char* text); /* 1-255 chars of the registered-name grammar */
int isPort(const char* text);     /* 1-5 decimal digits, value 1-65535 */
/* family AF_INET (2) or AF_INET6 (10); a NULL text gives 1. */
int isIpAddress2(int family, const char* text);

/* Resolves host to its canonical name (*canonical, new text) and, when both
 * address pointers are given, its first address (*address, new copy, with
 * *address_length). *status is 0, or the resolve-failure status with every
 * output cleared. The outputs are freed with free(). `flags` are the
 * getnameinfo flags of the reverse look-up made for numeric hosts;
 * dvwinet_gethostbyname2 passes NI_NAMEREQD. */
void dvwinet_gethostbyname2(const char* host, char** canonical, struct sockaddr** address,
                            socklen_t* address_length, unsigned long* status);
void dvwinet_gethostbyname3(const char* host, char** canonical, struct sockaddr** address,
                            socklen_t* address_length, int flags, unsigned long* status);

/* A connected TCP socket (TCP_NODELAY set) in *socket_out: 0, or the
 * resolve-failure or could-not-connect status with *socket_out -1. */
unsigned long kvw_socket_connect(const char* host, int port, int* socket_out);

/* One timed receive, or a timed send of the whole buffer. `timeout` NULL
 * waits without limit; {0, 0} fails at once (-1, errno ECONNRESET). On
 * time-out *timed_out (may be NULL) is set, errno is ECONNRESET and the
 * result is 0 (also after part of a write went out). Returns the bytes
 * moved, 0 at end of data, or -1 with errno. Waits use poll(), so any
 * descriptor number works; a send to a closed peer fails with EPIPE rather
 * than raising SIGPIPE, and a send never blocks past the time-out. */
ssize_t kvw_timed_read(int socket, void* buffer, size_t length, int ignored,
                       const struct timeval* timeout, int* timed_out);
ssize_t kvw_timed_write(int socket, const void* buffer, size_t length, int ignored,
                        const struct timeval* timeout, int* timed_out);
/* The wait of kvw_timed_read / kvw_timed_write alone, for callers that
 * make their transfers themselves: until `socket` can be read (or, with
 * for_write, written) or `timeout` passes (NULL: no limit; {0, 0} fails at
 * once as those do). 1 ready; 0 timed out (*timed_out set, errno
 * ECONNRESET); -1 with errno when the wait failed. */
int kvw_timed_wait(int socket, int for_write, const struct timeval* timeout, int* timed_out);
/* Kept for the "use-select" setting: it is accepted, but waits stay on
 * poll(), which has no limit on descriptor numbers. */
void kvw_timed_io_use_select(void);

#ifdef __cplusplus
}
#endif
#endif
