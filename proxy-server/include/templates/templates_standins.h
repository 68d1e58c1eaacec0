// Stand-ins for the response-pipeline subsystem's start-up calls that the
// configuration load makes (ICAP table, transformations). They keep the
// documented contracts - nothing configured, status
// 0 - until the subsystem itself replaces them.
#ifndef KX_TEMPLATES_TEMPLATES_STANDINS_H
#define KX_TEMPLATES_TEMPLATES_STANDINS_H

#include <cstddef>

#include "server/config/kx_config.h"

class ICAPServerTable {
public:
    // Reads the ICAP server stanzas once; 0 or a status.
    static unsigned long initialize(const char* configPath);
    static ICAPServerTable* theTable_;
    // The servers tests registered (icap_standin_set_server).
    std::size_t entryCount() const;
};

class HTTPTransformationEngine {
public:
    // Compiles the rules of the stanza once; 0 or a status.
    static unsigned long initialize(const kvlist_s_t* stanza);
    static void finalize() {}
    static HTTPTransformationEngine* theEngine_;
    // 1 while tests installed rules (httptrans_standin_set), else 0.
    std::size_t ruleCount() const;
};


#endif
