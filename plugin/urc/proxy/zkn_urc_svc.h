/* The serviceability sub-component that the daemon's unprotected-resource
 * cache writes its messages under ("kvsarnik.urc"). */
#ifndef ZKN_URC_SVC_H
#define ZKN_URC_SVC_H

enum { ZKN_SVC_URC = 15 };

#endif
