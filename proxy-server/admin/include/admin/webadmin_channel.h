// The task channel of this server: its Unix socket beside the PID file
// ("<server-name>.admin.sock", 0600), entered in the server list of the
// policy store, through which administration clients send tasks. Each task
// logs its administrator in against the policy store and runs in the
// administration service of "/Vortane/<server-name>".
#ifndef KX_ADMIN_WEBADMIN_CHANNEL_H
#define KX_ADMIN_WEBADMIN_CHANNEL_H

#include <string>

// The socket's path for a server: the PID file's directory, the server's
// name and ".admin.sock".
std::string webadmin_channel_socket_path(const char* pidFile, const char* serverName);
// The policy store directory of a configuration file ("db-file" of stanza
// [aznapi-configuration], relative to the file's directory).
std::string webadmin_channel_store_directory(const char* configFile);

// Start-up, once the authorization runtime runs; a channel that cannot be
// opened is logged and the server runs without it. Always 0.
unsigned long webadmin_channel_start(const char* configFile, const char* serverName, const char* pidFile);
// Shutdown, before the rest stops: no new task starts, running ones end.
void webadmin_channel_stop();

#endif
