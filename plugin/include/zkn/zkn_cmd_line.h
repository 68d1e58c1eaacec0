/* A program's arguments as a table of named options ("-name value"), with
 * the options of one stanza of a response file added, and afterwards the
 * options nobody used and the ones given twice with different values.
 * Every option is held in the local code page and in UTF-8, looked up by
 * the same name in either. */
#ifndef ZKN_CMD_LINE_H
#define ZKN_CMD_LINE_H

#include <stdint.h>

#include "zkn/zkn_hash_table.h"
#include "zkn/zkn_strings.h"

class ZKNCmdLine {
public:
    /* One option: its value (empty when it had none), whether somebody
     * marked it used, and the response file and stanza it came from
     * (empty for the command line). */
    template <class S>
    struct OptionT : ZKNAllocated {
        S value;
        bool validated = false;
        S sourceFile;
        S sourceStanza;
    };
    using Option = OptionT<ZKNLCPString>;
    using OptionUTF8 = OptionT<ZKNString>;
    using OptionTable = ZKNHashTable<ZKNLCPString, Option>;
    using OptionTableUTF8 = ZKNHashTable<ZKNString, OptionUTF8>;

    ZKNCmdLine();
    ~ZKNCmdLine();
    ZKNCmdLine(const ZKNCmdLine&) = delete;
    ZKNCmdLine& operator=(const ZKNCmdLine&) = delete;

    /* Parses the arguments once; a second call answers 0x35f0200f. */
    unsigned long initialize(int argc, char** argv);
    /* Adds the entries of one stanza of a response file (opened for reading
     * and writing, under its lock); a value already given wins. */
    unsigned long loadRspFile(const ZKNLCPStringRef& path, const ZKNLCPStringRef& stanza);
    unsigned long loadRspFile(const ZKNStringRef& path, const ZKNStringRef& stanza);

    /* 0 and the value (a reference into this object), 0x35f02002 when the
     * option was not given, 0x35f02010 before initialize. */
    unsigned long findOption(const ZKNString& name, ZKNStringRef& value) const;
    unsigned long findOption(const ZKNLCPString& name, ZKNLCPStringRef& value) const;

    /* The response file the option came from ("" for the command line);
     * the same statuses as findOption. */
    unsigned long findOptionSource(const ZKNString& name, ZKNStringRef& file) const;

    /* Marks the option of that name used, in both encodings. */
    void validated(const ZKNString& name);
    void validated(const ZKNLCPString& name);
    void validated(const ZKNStringRef& name);
    void validated(const ZKNLCPStringRef& name);

    /* The options nobody marked, each table built at its own first call. */
    const OptionTable& invalidOptions();
    const OptionTableUTF8& invalidOptionsUTF8();
    /* The records that lost against an option given before. */
    const OptionTable& duplicateOptions() const { return m_duplicates; }
    const OptionTableUTF8& duplicateOptionsUTF8() const { return m_duplicatesUTF8; }

    /* The number of distinct names, 0x35f02010 before initialize. */
    unsigned long getNumOptions() const;
    /* The first argument when it is not an option: 0x35f02002 when none. */
    unsigned long getCmdName(ZKNLCPStringRef& name) const;
    unsigned long getCmdName(ZKNStringRef& name) const;

private:
    unsigned long add(const char* name, int nameLength, const char* value, int valueLength, const char* file,
                      const char* stanza);
    void markLocal(const char* name, int length);
    void markUTF8(const char* name, int length);

    bool m_initialized;
    bool m_hasCmdName;
    ZKNLCPString m_cmdName;
    ZKNString m_cmdNameUTF8;
    OptionTable m_options;
    OptionTableUTF8 m_optionsUTF8;
    OptionTable m_duplicates;
    OptionTableUTF8 m_duplicatesUTF8;
    OptionTable m_invalid;
    OptionTableUTF8 m_invalidUTF8;
    bool m_invalidBuilt;
    bool m_invalidUTF8Built;
};

#endif
