/* Command sockets of the appliance: UNIX-domain datagram sockets named after
 * the program that listens on them ("<directory>/<name>.sock"), through
 * which the appliance's processes send each other small commands. Every
 * send is one datagram and every receive takes one; what a datagram holds
 * is the business of the two programs.
 *
 * A socket is created 0600, so only its owner's processes can send to it,
 * in the socket directory: "/var/run" below the installation root unless
 * TarnelCmdSetDirectory names another.
 *
 * Results are a count or 0 on success, or the negated errno on failure. */
#ifndef TARNEL_TARNEL_CMD_H
#define TARNEL_TARNEL_CMD_H

#include <signal.h>
#include <stddef.h>
#include <stdint.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <sys/un.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct TarnelCmdContext {
    int sockfd;      /* the socket, -1 when none */
    char path[108];  /* the bound socket's file name */
    int async;       /* nonzero: non-blocking, SIGIO on arrival */
} TarnelCmdContext_t;

typedef struct TarnelCmdAddr {
    struct sockaddr_un addr;
    socklen_t len;
} TarnelCmdAddr_t;

/* The directory sockets are made in from now on (NULL or "": the default).
 * Sockets bound before keep their place. */
void TarnelCmdSetDirectory(const char* directory);
/* The socket directory in force (never NULL). */
const char* TarnelCmdDirectory(void);
/* The socket file name of a program or service, cut to 107 characters;
 * returns the address length (the path's length + 3). */
socklen_t TarnelCmdSocketName(const char* name, struct sockaddr_un* addr);

int TarnelCmdInitEx(const char* program, int async, TarnelCmdContext_t* ctx);
int TarnelCmdInit(const char* program, int async);
int TarnelCmdSendEx(TarnelCmdContext_t* ctx, const void* buf, size_t len, const char* to_name);
int TarnelCmdSend(const void* buf, size_t len, const char* to_name);
int TarnelCmdRespEx(TarnelCmdContext_t* ctx, const void* buf, size_t len, TarnelCmdAddr_t* to);
int TarnelCmdResp(const void* buf, size_t len, TarnelCmdAddr_t* to);
int TarnelCmdRecvEx(TarnelCmdContext_t* ctx, void* buf, size_t len, TarnelCmdAddr_t* from);
int TarnelCmdRecv(void* buf, size_t len, TarnelCmdAddr_t* from);
/* One command datagram: a 32-bit number in native order. 1 and the number
 * for a datagram of exactly 4 bytes; 0 for a datagram of any other length
 * (no command: it is consumed and ignored); in async mode also 0 when
 * nothing is waiting; the negated errno on failure. */
int TarnelCmdRecvNumber(TarnelCmdContext_t* ctx, uint32_t* number, TarnelCmdAddr_t* from);
/* With SIGIO blocked: whether a SIGIO arrived since the last call. */
int TarnelCmdPending(void);
int TarnelCmdPerm(const char* path, mode_t permissions);
/* Removes the bound socket file and closes the socket; 0. */
int TarnelCmdFiniEx(TarnelCmdContext_t* ctx);
int TarnelCmdFini(void);
int TarnelCmdFdEx(TarnelCmdContext_t* ctx);
int TarnelCmdFd(void);
/* 0 when the datagram came from the named program's socket. */
int TarnelCmdCompare(TarnelCmdAddr_t* from, const char* to);
const char* TarnelCmdError(int n);

#ifdef __cplusplus
}
#endif
#endif
