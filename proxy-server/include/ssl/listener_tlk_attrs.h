// The extra toolkit attributes of the HTTPS listeners: [ssl] "tlk-attr-name"
// entries, refused when they name an attribute the listener sets itself.
#ifndef KX_SSL_LISTENER_TLK_ATTRS_H
#define KX_SSL_LISTENER_TLK_ATTRS_H

#include <cstdint>

#include "tlk/tlk.h"

// Loads the entries and applies them to the environment; 0, or a status
// with the failed call's name in *failedCall.
int listener_tlk_attrs_apply(tlk_env_handle environment, const char** failedCall);
// The attributes the listeners refuse, ended by -1.
const int32_t* listener_tlk_attrs_refused();

#endif
