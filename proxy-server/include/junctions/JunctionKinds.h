// The table of junction kinds. Each kind registers itself from its own
// source file (a static JunctionKindRegistration); the framework builds its
// compound factory, the root junction and the kinds' set-up and shut-down
// from this table and names no kind itself.
#ifndef JUNCTIONS_JUNCTIONKINDS_H
#define JUNCTIONS_JUNCTIONKINDS_H

#include <cstdint>
#include <vector>

class Junction;
class JunctionFactory;

struct JunctionKind {
    // The type code the kind handles; factories are asked in ascending order.
    uint32_t type = 0;
    // A new factory of the kind, owned by the caller.
    JunctionFactory* (*makeFactory)() = nullptr;
    // Optional: run once by jct_setup before any table opens (a failure
    // stops the set-up), and by jct_close after the tables are gone.
    unsigned long (*setUp)() = nullptr;
    void (*shutDown)() = nullptr;
    // Optional: the junction "/" of the regular table (nullptr: none).
    // At most one kind offers it.
    Junction* (*makeRootJunction)() = nullptr;
};

// Adds a kind to the table; a second kind with the same type code replaces
// the first (a test's own kind may stand in for a real one).
void jct_register_kind(const JunctionKind& kind);
// Takes the kind of that type code out of the table again.
void jct_unregister_kind(uint32_t type);
// The registered kinds, by ascending type code.
std::vector<JunctionKind> jct_registered_kinds();

// Registers a kind while static objects are made: one per kind's source.
struct JunctionKindRegistration {
    explicit JunctionKindRegistration(const JunctionKind& kind) { jct_register_kind(kind); }
};

#endif
