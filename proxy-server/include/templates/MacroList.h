// The page macros that templates and management-page headers may name, and
// the map between macro names and their ids (0 to 28; id 0 has no name).
#ifndef KX_TEMPLATES_MACROLIST_H
#define KX_TEMPLATES_MACROLIST_H

class MacroList {
public:
    static constexpr int kMacroCount = 29;

    // Builds the name-to-id map once; later calls do nothing. Always sets
    // *status to 0.
    static void init(unsigned long* status);
    // The id of the name, 0 when it is not a macro name.
    static int nameToId(const char* name);
    // The name of the id, NULL outside 1 to 28.
    static const char* IdToName(int id);
};

#endif
