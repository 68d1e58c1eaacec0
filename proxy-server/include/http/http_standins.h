// Stand-ins for calls of the configuration load into the HTTP server runtime
// that is not built yet: the select() switches of the socket drain and the
// listeners.
#ifndef KX_HTTP_HTTP_STANDINS_H
#define KX_HTTP_HTTP_STANDINS_H

void shutdown_socket_set_use_select(int on);
void kx_listener_set_use_select(int on);
int kx_listener_use_select();

#endif
