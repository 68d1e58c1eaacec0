/* Sub-component indexes of the plug-in's "pic" handle that this library
 * writes under. */
#ifndef ZKN_MEMORY_TYPES_H
#define ZKN_MEMORY_TYPES_H

enum {
    ZKN_SVC_COMMON = 0,
    ZKN_SVC_HTTP_PARSER = 1,
    ZKN_SVC_CONFIG_MGR = 3,
    ZKN_SVC_THREAD = 5,
    ZKN_SVC_MEMORY_TYPES = 14
};

#endif
