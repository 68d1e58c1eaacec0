/* Operational mode of a back-end server: an administrator can take a server
 * out of service (offline), let it finish what it has (throttled) or put it
 * back (online). */
#ifndef JUNCTIONS_SERVER_OP_H
#define JUNCTIONS_SERVER_OP_H

typedef enum server_op {
    SERVER_OP_OFFLINE = 0,
    SERVER_OP_THROTTLED = 1,
    SERVER_OP_ONLINE = 2
} server_op_t;

#endif
