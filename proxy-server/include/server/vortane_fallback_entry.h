// The answer of the daemon's workers while no request road is installed:
// each request head is read and answered "503 Service Unavailable", so a
// client learns that the server is up but cannot serve yet.
#ifndef KX_SERVER_VORTANE_FALLBACK_ENTRY_H
#define KX_SERVER_VORTANE_FALLBACK_ENTRY_H

struct h_s_t;

void vortane_fallback_entry(h_s_t* h);

#endif
