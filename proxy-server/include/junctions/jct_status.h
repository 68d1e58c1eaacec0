// Status words of the junction framework that callers compare against; the
// texts live in the message sources.
#ifndef JUNCTIONS_JCT_STATUS_H
#define JUNCTIONS_JCT_STATUS_H

#include "wad_msgs.h"
#include "wns_msgs.h"
#include "wwa_msgs.h"
#include "wwm_msgs.h"
#include "wyt_msgs.h"

// Junction flag bits owned by the framework; the other bits belong to the kinds.
inline constexpr unsigned int JCT_FLAG_VIRTUAL_HOST = 0x1000000u;
inline constexpr unsigned int JCT_FLAG_TRANSPARENT_PATH = 0x2000000u;
inline constexpr unsigned int JCT_FLAG_LOCAL_VHOST_HTTP = 0x4000000u;
inline constexpr unsigned int JCT_FLAG_VHOST_PARTNERING = 0x8000000u;

// Access to an object denied (the "Forbidden" page).
inline constexpr unsigned long JCT_ACCESS_DENIED = QNFWA1063E;

#endif
