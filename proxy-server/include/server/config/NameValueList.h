// Settings whose value is itself a list of "name = value" items separated by
// ";" (above all the listener interfaces, one stanza entry per interface):
// one pair, the pairs of one entry, and all entries of one stanza.
//
// Syntax errors and duplicate names are fatal configuration errors: they are
// reported and the process ends with exit status 1.
#ifndef KX_SERVER_CONFIG_NAMEVALUELIST_H
#define KX_SERVER_CONFIG_NAMEVALUELIST_H

#include <cstddef>

#include "server/config/kx_config.h"
#include "zfc/ZArrayList.h"
#include "zfc/ZObject.h"
#include "zfc/ZUTF8String.h"

class NameValue : public ZObject_7_0_0 {
public:
    NameValue(const char* name, const char* value) : name_(name), value_(value) {}
    NameValue(const NameValue&) = default;
    ~NameValue() override = default;

    // Pairs are equal when their names are: list look-ups go by name.
    int compare(const ZObject_7_0_0& other) const override;
    ZObject_7_0_0* clone() const override { return new NameValue(*this); }

    const ZUTF8String_7_0_0& name() const { return name_; }
    const ZUTF8String_7_0_0& value() const { return value_; }

private:
    ZUTF8String_7_0_0 name_;
    ZUTF8String_7_0_0 value_;
};

class NameValueList : public ZObject_7_0_0 {
public:
    NameValueList(const char* stanzaName, const char* entryName);
    NameValueList(const NameValueList& other);
    ~NameValueList() override = default;

    // Lists are equal when their entry names are: a stanza's list finds an
    // entry by name.
    int compare(const ZObject_7_0_0& other) const override;
    ZObject_7_0_0* clone() const override { return new NameValueList(*this); }

    // Appends a pair; a name already present is fatal.
    void addNameValue(const char* name, const char* value);
    // The value of the pair with that name, or NULL.
    const ZUTF8String_7_0_0* getValue(const char* name) const;
    long findElementIndex(const char* name) const;
    void removeNameValue(const char* name);
    // The first pair's name, or NULL for an empty list.
    const ZUTF8String_7_0_0* getFirstName() const;

    // Reads one token of `text` up to `delimiter` (or the end) into `out`
    // and returns the position where it ended.
    const char* getToken(const char* text, ZUTF8String_7_0_0& out, char delimiter) const;
    // Appends every "name = value" item of the text.
    void parseConfigString(const char* text);

    std::size_t size() const { return pairs_.size(); }
    const NameValue* at(std::size_t index) const {
        return static_cast<const NameValue*>(pairs_.get(index));
    }
    const ZUTF8String_7_0_0& stanzaName() const { return stanza_; }
    const ZUTF8String_7_0_0& entryName() const { return entry_; }

private:
    [[noreturn]] void syntaxError(unsigned long status) const;

    ZArrayList_7_0_0 pairs_;
    ZUTF8String_7_0_0 stanza_;
    ZUTF8String_7_0_0 entry_;
};

// The entries of one stanza, each parsed into a NameValueList, in file order.
class NameValueListArrayList : public ZArrayList_7_0_0 {
public:
    NameValueListArrayList() : ZArrayList_7_0_0(8, true) {}

    // Parses every entry of a whole-stanza variable; a repeated entry name is
    // fatal.
    void parseKvlist(const char* stanzaName, const kvlist_s_t* stanza);
    // Index of the entry with that name, or -1.
    long locate(const char* entryName) const;
    const NameValueList* at(std::size_t index) const {
        return static_cast<const NameValueList*>(get(index));
    }
    NameValueList* at(std::size_t index) { return static_cast<NameValueList*>(get(index)); }
};

// Joins first, the separator (none when 0) and second into `buffer`, or into
// new memory (xmalloc) that the caller frees when `buffer` is NULL.
char* glue_names(char* buffer, const char* first, char separator, const char* second);

// The process-wide list of interface definitions, filled by read_config.
extern NameValueListArrayList* kx_interface_list;

#endif
