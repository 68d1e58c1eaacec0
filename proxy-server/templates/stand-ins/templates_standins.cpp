// Stand-ins: see templates/templates_standins.h.
#include "templates/templates_standins.h"

ICAPServerTable* ICAPServerTable::theTable_ = nullptr;
HTTPTransformationEngine* HTTPTransformationEngine::theEngine_ = nullptr;

unsigned long ICAPServerTable::initialize(const char*) {
    static ICAPServerTable table;
    theTable_ = &table;
    return 0;
}

unsigned long HTTPTransformationEngine::initialize(const kvlist_s_t*) {
    static HTTPTransformationEngine engine;
    theEngine_ = &engine;
    return 0;
}

void compressInit(const kvlist_s_t*, const kvlist_s_t*) {}
