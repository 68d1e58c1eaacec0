/* The name under which the daemon takes administration tasks: the
 * configured [aznapi-configuration] "azn-server-name", else "kvsarnikd-"
 * and the host name up to its first dot ("kvsarnikd" when the host has no
 * name). The task channel registers the server under it and "help" tells
 * administrators to address it, so the two always agree. */
#ifndef ZKN_ADMIN_SERVER_NAME_H
#define ZKN_ADMIN_SERVER_NAME_H

#include <string>

std::string zkn_admin_server_name();

#endif
