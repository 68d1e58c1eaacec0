// The "use-select" switches the configuration load hands to the HTTP server
// runtime: the socket drain's and the listeners'. Both are kept for the
// setting only; every wait of the runtime uses poll().
#ifndef KX_HTTP_HTTP_STANDINS_H
#define KX_HTTP_HTTP_STANDINS_H

extern "C" void shutdown_socket_set_use_select(int on);
void kx_listener_set_use_select(int on);
int kx_listener_use_select();

#endif
