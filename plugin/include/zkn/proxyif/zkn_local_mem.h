/* A region in process memory with the shared-memory interface: a private
 * copy of a question kept for a later replay. */
#ifndef ZKN_LOCAL_MEM_H
#define ZKN_LOCAL_MEM_H

#include "zkn/proxyif/zkn_shared_mem.h"

class ZKNLocalMem : public ZKNSharedMem {
public:
    ~ZKNLocalMem() override { destroy(); }
    unsigned long create(const char* name, char letter, int32_t size) override;
    unsigned long attach(int32_t) override { return 0; }
    unsigned long attach(const char*, char) override { return 0; }
    unsigned long detach() override { return 0; }
    unsigned long destroy() override;
};

#endif
